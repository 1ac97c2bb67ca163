/*
 * Checks the first comparison of a signature entry and the sum test behind it. The fixture fills a
 * byte area with a fixed pattern, and the tests pass offsets, words and sums taken from it to
 * sig::firstCheck and sig::sumMatches. Together they pin what the kind selects, that offsets
 * running past the area fail, and that sums at page starts come from prepared tables when these
 * are given.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/calc_sum.h"
#include "core/signature_fields.h"

namespace {

// Below 0xFFFF, so the largest 16-bit offset lies past the end.
constexpr size_t kArea = 39000;

class FirstCheck : public testing::Test {
protected:
    FirstCheck() : area(kArea, 0) {
        // The cast keeps the low eight bits: area[100] is 703 mod 256, or 191.
        for (size_t i = 0; i < kArea; ++i) area[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    sig::Bytes bytes() const { return {area.data(), area.size()}; }
    std::vector<uint8_t> area;
};

TEST_F(FirstCheck, KindsCompareByteWordAndCheckValue) {
    uint16_t word = readU16(&area[100]);
    uint32_t sum5 = CalcSum(&area[100], 5);
    EXPECT_TRUE(sig::firstCheck(bytes(), 0, 60000, 0, 0, nullptr));  // no byte check at all
    EXPECT_TRUE(sig::firstCheck(bytes(), 1, 100, area[100], 0, nullptr));
    // Kind 1 compares one byte, so 0xAB in the high half must not matter.
    EXPECT_TRUE(sig::firstCheck(bytes(), 1, 100, static_cast<uint16_t>(0xAB00 | area[100]), 0, nullptr));
    EXPECT_TRUE(sig::firstCheck(bytes(), 2, 100, word, 0, nullptr));
    EXPECT_FALSE(sig::firstCheck(bytes(), 2, 100, static_cast<uint16_t>(word + 1), 0, nullptr));
    EXPECT_TRUE(sig::firstCheck(bytes(), 5, 100, word, sum5, nullptr));
    // The word still fits; only the sum, one bit off, can fail this.
    EXPECT_FALSE(sig::firstCheck(bytes(), 5, 100, word, sum5 ^ 1, nullptr));
}

TEST_F(FirstCheck, ChecksReachingPastTheAreaFailWithoutReading) {
    // The area is exactly as long as the vector, so the sanitizer build sees
    // any read past it.
    uint16_t lastWord = readU16(&area[kArea - 2]);
    EXPECT_TRUE(sig::firstCheck(bytes(), 2, kArea - 2, lastWord, 0, nullptr));
    EXPECT_FALSE(sig::firstCheck(bytes(), 2, kArea - 1, 0, 0, nullptr));
    EXPECT_FALSE(sig::firstCheck(bytes(), 1, kArea, 0, 0, nullptr));
    EXPECT_FALSE(sig::firstCheck(bytes(), 2, 0xFFFF, 0, 0, nullptr));
    uint16_t word = readU16(&area[kArea - 10]);
    EXPECT_TRUE(sig::firstCheck(bytes(), 10, kArea - 10, word, CalcSum(&area[kArea - 10], 10), nullptr));
    // Eleven bytes from 38990 end one past the area, so the sum of the ten that exist must not be
    // accepted.
    EXPECT_FALSE(sig::firstCheck(bytes(), 11, kArea - 10, word, CalcSum(&area[kArea - 10], 10), nullptr));
    EXPECT_FALSE(sig::sumMatches(bytes(), 38990, 255, 0, nullptr));
}

TEST_F(FirstCheck, PageStartsTakeTheirCheckValueFromThePrefixTables) {
    // The length is the index, so lengths 0 to 256 need 257 slots.
    std::vector<uint32_t> header(257, 0), pageA(257, 0), pageB(257, 0);
    for (uint32_t n = 0; n <= 256; ++n) {
        header[n] = 1000 + n;  // deliberately not CalcSum: the lookup must be used
        pageA[n] = 2000 + n;
        pageB[n] = 3000 + n;
    }
    sig::PrefixSums all{header.data(), pageA.data(), pageB.data()};
    EXPECT_TRUE(sig::sumMatches(bytes(), 0, 8, 1008, &all));
    EXPECT_TRUE(sig::sumMatches(bytes(), 1024, 9, 2009, &all));
    EXPECT_TRUE(sig::sumMatches(bytes(), 2048, 255, 3255, &all));
    // Other offsets, and pages without a table, compute the value.
    EXPECT_TRUE(sig::sumMatches(bytes(), 1, 8, CalcSum(&area[1], 8), &all));
    sig::PrefixSums onlyA{nullptr, pageA.data(), nullptr};
    EXPECT_TRUE(sig::sumMatches(bytes(), 0, 8, CalcSum(&area[0], 8), &onlyA));
}

}  // namespace
