// Random nested values survive the trip through the writer and the reader.
#include <random>

#include <gtest/gtest.h>

#include "ipc/response.h"
#include "ipc_test_util.h"

using ipc::Value;

namespace {

class RandomValues {
public:
    explicit RandomValues(unsigned seed) : m_Rng(seed) {}

    Value make(int depth) {
        const int kinds = depth > 0 ? 10 : 8;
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
            else c = pick(16) == 0 ? '\n' : static_cast<char>(' ' + pick(95));
        }
        return s;
    }

    std::mt19937 m_Rng;
};

TEST(IpcRoundTrip, RandomNestedValuesComeBackEqual) {
    RandomValues random(20261217);
    for (int round = 0; round < 200; ++round) {
        Response sent(round % 3, "method_" + std::to_string(round), round % 2 ? "failed & <why>" : "");
        for (int i = round % 4; i > 0; --i) sent.values.push_back(random.make(3));

        const Response received(ipctest::xmlOf(sent));
        EXPECT_EQ(received.kind, sent.kind);
        EXPECT_EQ(received.name, sent.name);
        EXPECT_EQ(received.error, sent.error);
        ASSERT_EQ(received.values.size(), sent.values.size()) << ipctest::xmlOf(sent);
        for (size_t i = 0; i < sent.values.size(); ++i)
            EXPECT_TRUE(ipctest::sameValue(received.values[i], sent.values[i])) << ipctest::xmlOf(sent);
    }
}

}  // namespace

namespace {

// The XML library writes tab and carriage return as character references,
// so they survive instead of turning into blanks.
TEST(IpcRoundTrip, TabAndCarriageReturnInTexts) {
    Response sent(Response::KIND_ANSWER, "a\tb", "c\rd");
    sent.values.push_back(Value("e\tf\r\ng"));
    const Response received(ipctest::xmlOf(sent));
    EXPECT_EQ(received.name, "a\tb");
    EXPECT_EQ(received.error, "c\rd");
    EXPECT_EQ(received[0].as<std::string>(), "e\tf\r\ng");
}

}  // namespace
