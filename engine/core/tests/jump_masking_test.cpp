/*
 * Checks the masking of jump code and the comparison built on it. maskJumpCode copies code bytes
 * whose mask bit is set and zeroes the others; jumpBytesMatch then tests an entry's value and
 * check value against such a masked copy. The tests cover the masks bit by bit, the limits of the
 * readable bytes, and value and sum cases from a table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/calc_sum.h"
#include "core/jump_masking.h"
#include "core/signature_fields.h"

namespace {

// Fields not given stay zero.
std::vector<uint8_t> jumpEntry(uint8_t length, uint32_t mask1, uint32_t mask2, uint16_t value, uint32_t sum) {
    std::vector<uint8_t> entry(sig::jump::kSize, 0);
    entry[sig::jump::kLength] = length;
    writeU32(&entry[sig::jump::kMask1], mask1);
    writeU32(&entry[sig::jump::kMask2], mask2);
    writeU16(&entry[sig::jump::kValue], value);
    writeU32(&entry[sig::jump::kSum], sum);
    writeU16(&entry[sig::jump::kModule], sig::kNoModule);
    return entry;
}

TEST(JumpMasking, KeepsOnlyBytesWhoseMaskBitIsSet) {
    uint8_t code[70];
    // Runs from 0xA0 to 0xE5 without reaching 0, so a kept byte cannot be mistaken for a masked
    // one.
    for (size_t i = 0; i < sizeof code; ++i) code[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t out[70];
    // Bits 0 and 2 of mask 1, bit 1 of mask 2 (byte 33).
    ASSERT_TRUE(maskJumpCode(code, sizeof code, 70, 0x5, 0x2, out));
    for (size_t k = 0; k < 70; ++k) {
        bool kept = k == 0 || k == 2 || k == 33;
        EXPECT_EQ(out[k], kept ? code[k] : 0) << "byte " << k;
    }
}

// The two masks have 64 bits together, so byte 64 and later have no bit that could keep them. The
// code array ends there, and a read past it would be out of bounds.
TEST(JumpMasking, BytesBeyondSixtyFourAreAlwaysMaskedAndNeverRead) {
    uint8_t code[64];
    std::memset(code, 0xEE, sizeof code);
    uint8_t out[200];
    // Every mask bit set, 200 bytes asked for, only 64 readable.
    ASSERT_TRUE(maskJumpCode(code, sizeof code, 200, 0xFFFFFFFFu, 0xFFFFFFFFu, out));
    for (size_t k = 64; k < 200; ++k) ASSERT_EQ(out[k], 0);
}

TEST(JumpMasking, AKeptByteOutsideTheReadableBytesFailsTheEntry) {
    uint8_t code[4] = {1, 2, 3, 4};
    uint8_t out[8];
    EXPECT_FALSE(maskJumpCode(code, 4, 8, 0x10, 0, out));  // byte 4 kept, only 4 readable
    EXPECT_TRUE(maskJumpCode(code, 4, 8, 0x0F, 0, out));   // bytes 4..7 masked out
}

// sumRight false stores a check value one too high; matches is the expected answer.
struct JumpCase {
    const char* name;
    const char* what;
    uint8_t length;
    uint32_t mask1;
    uint16_t value;
    bool sumRight;
    bool matches;
};

class JumpBytes : public testing::TestWithParam<JumpCase> {};

// The sum is taken over the masked copy, not the code. Mask 0x5 over E9 34 12 gives E9 00 12,
// whose first word is 0x00E9, as the MaskedOutByte case expects.
TEST_P(JumpBytes, ComparesValueAndCheckValueOfTheMaskedCopy) {
    const JumpCase& c = GetParam();
    const uint8_t code[8] = {0xE9, 0x34, 0x12, 0x90, 0x90, 0xCC, 0xCC, 0xCC};
    uint8_t masked[8];
    ASSERT_TRUE(maskJumpCode(code, sizeof code, c.length, c.mask1, 0, masked));
    uint32_t sum = CalcSum(masked, c.length) + (c.sumRight ? 0 : 1);
    std::vector<uint8_t> entry = jumpEntry(c.length, c.mask1, 0, c.value, sum);
    EXPECT_EQ(jumpBytesMatch(entry.data(), code, sizeof code), c.matches) << c.what;
}

// With length 1 the single byte E9 counts as 0x00E9, so a value of 0x34E9 fails although its low
// byte is right.
INSTANTIATE_TEST_SUITE_P(
    Cases, JumpBytes,
    testing::Values(JumpCase{"MaskedWord", "word of the masked copy", 3, 0x7, 0x34E9, true, true},
                    JumpCase{"MaskedOutByte", "masked-out second byte", 3, 0x5, 0x00E9, true, true},
                    JumpCase{"WrongWord", "wrong word", 3, 0x7, 0x1234, true, false},
                    JumpCase{"ValueZero", "value 0 compares nothing", 3, 0x7, 0, true, true},
                    JumpCase{"LengthOne", "length 1 compares one byte", 1, 0x1, 0x00E9, true, true},
                    JumpCase{"LengthOneHighByte", "length 1 with a high byte", 1, 0x1, 0x34E9, true, false},
                    JumpCase{"WrongSum", "wrong check value", 3, 0x7, 0x34E9, false, false}),
    [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.name); });

// Neither the value nor the sum would fit, yet the entry matches: length 0 skips both, and the
// null code pointer is not read.
TEST(JumpBytesLength0, HasNoByteTest) {
    std::vector<uint8_t> entry = jumpEntry(0, 0, 0, 0x1234, 99);
    EXPECT_TRUE(jumpBytesMatch(entry.data(), nullptr, 0));
}

}  // namespace
