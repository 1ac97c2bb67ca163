// Compressible test data of several kinds, the same for a given seed.
#ifndef LYR_TREE_TESTS_STREAM_MIXED_DATA_H
#define LYR_TREE_TESTS_STREAM_MIXED_DATA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace streamdata {

// Compressible data of several kinds: text-like runs, repeats, zero runs and
// noise.
inline std::vector<uint8_t> mixedData(size_t size, uint32_t seed) {
    // The three shifts are a xorshift step, which stays at 0 once its state is 0. The added 1
    // gives seed 0 the state 1 instead.
    std::vector<uint8_t> data;
    data.reserve(size);
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char* words[] = {"scan ", "engine ", "record ", "base ", "signature ", "object ",
                                  "archive ", "the ", "of ", "file\n"};
    while (data.size() < size) {
        switch (next() % 4) {
        case 0:
            for (int i = 0; i < 40; ++i)
                for (const char* w = words[next() % 10]; *w; ++w) data.push_back(uint8_t(*w));
            break;
        case 1: {
            // While data is empty the modulus is 1, so back is 1 and the loop condition stops the
            // copy before it reads anything. When back is smaller than length the copy runs into
            // bytes it has just appended: back 3 repeats the last three bytes over and over.
            size_t back = 1 + next() % std::min<size_t>(data.size() + 1, 8000);
            size_t length = 16 + next() % 600;
            for (size_t i = 0; i < length && back <= data.size(); ++i) data.push_back(data[data.size() - back]);
            break;
        }
        case 2:
            data.insert(data.end(), 64 + next() % 512, 0);
            break;
        default:
            for (int i = 0, n = 32 + int(next() % 256); i < n; ++i) data.push_back(uint8_t(next()));
        }
    }
    // The last run usually overshoots, so the surplus is cut off here.
    data.resize(size);
    return data;
}

}  // namespace streamdata

#endif
