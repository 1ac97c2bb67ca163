/*
 * Pins CalcSum to fixed results for short inputs, for input with nothing to sum, and for the step
 * that each byte after the fourth adds.
 */
#include "core/calc_sum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SumCase {
    std::string data;
    uint32_t sum;
};

TEST(CalcSum, KnownValues) {
    const SumCase cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x00616260},
        {"abcd", 0x61030204},
        {"abcdefgh", 0x71332168},
    };
    for (const SumCase& c : cases)
        EXPECT_EQ(CalcSum(c.data.data(), int32_t(c.data.size())), c.sum) << '"' << c.data << '"';
}

TEST(CalcSum, NothingToSumGivesZero) {
    EXPECT_EQ(CalcSum(nullptr, 0), 0u);
    EXPECT_EQ(CalcSum("abc", -1), 0u);
}

TEST(CalcSum, LaterBytesAreSpreadByOneBit) {
    // After the fourth byte each byte enters as sum ^ (sum << 1) ^ byte.
    uint32_t four = CalcSum("abcd", 4);
    // 0x61030204 ^ 0xC2060408 ^ 0x65 = 0xA3050669. The shift is in 32 bits, so the top bit falls
    // away.
    EXPECT_EQ(CalcSum("abcde", 5), four ^ (four << 1) ^ uint32_t('e'));
}

}  // namespace
