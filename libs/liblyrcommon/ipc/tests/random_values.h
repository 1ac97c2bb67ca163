// Random nested message values for the message library's tests.
#ifndef LYR_IPC_TESTS_RANDOM_VALUES_H
#define LYR_IPC_TESTS_RANDOM_VALUES_H

#include <cmath>
#include <random>
#include <string>

#include "ipc/value.h"

namespace ipctest {

using ipc::Value;

class RandomValues {
public:
    // With allTextBytes, texts also carry tab, carriage return and bytes
    // outside printable ASCII, and containers hold empty values.
    explicit RandomValues(unsigned seed, bool allTextBytes = false) : m_Rng(seed), m_AllTextBytes(allTextBytes) {}

    Value make(int depth) {
        const int kinds = depth > 0 ? 10 : 8;
        if (m_AllTextBytes && pick(12) == 0) return Value();
        switch (pick(kinds)) {
        case 0: return Value(pick(2) == 1);
        case 1: return Value(static_cast<int>(m_Rng()));
        case 2: return Value(static_cast<long>(m_Rng()));
        case 3: return Value(static_cast<long long>((static_cast<unsigned long long>(m_Rng()) << 32) | m_Rng()));
        case 4: return Value(someDouble());
        case 5: return Value(ipc::Binary(text(true)));
        case 6: return Value(text(false));
        case 7: return Value(static_cast<int>(pick(3)) - 1);
        case 8: {
            Value a{ipc::Array()};
            for (int i = pick(5); i > 0; --i) a.append(make(depth - 1));
            return a;
        }
        default: {
            Value s{ipc::Struct()};
            for (int i = pick(5); i > 0; --i) s.insert(text(false), make(depth - 1));
            return s;
        }
        }
    }

private:
    int pick(int n) { return static_cast<int>(m_Rng() % static_cast<unsigned>(n)); }

    double someDouble() {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        return std::ldexp(mantissa(m_Rng), pick(600) - 300);
    }

    // Any bytes for binaries; for texts the printable characters and line
    // feeds that XML carries, markup characters included.
    std::string text(bool anyByte) {
        std::string s(static_cast<size_t>(pick(anyByte ? 200 : 12)), ' ');
        for (char& c : s) {
            if (anyByte) c = static_cast<char>(m_Rng());
            else if (m_AllTextBytes && pick(8) == 0) c = "\t\r\n\x7f\x80\xc3\x01"[pick(pick(50) == 0 ? 7 : 3)];
            else c = pick(16) == 0 ? '\n' : static_cast<char>(' ' + pick(95));
        }
        return s;
    }

    std::mt19937 m_Rng;
    bool m_AllTextBytes;
};

}  // namespace ipctest

#endif
