/*
 * These tests fix the text form of binary data, in which each character carries six bits, along
 * with the library's memory copy. Encoding and decoding are checked for exact lengths, as inverses
 * of each other, and for output areas one unit too small, where they return 0. The alphabet is
 * checked against the block's marker and end tag, because the decoder stops at a foreign
 * character.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sign/sign.h"
#include "sign/sign_format.h"
#include "signed_files.h"

namespace {

using signtest::Bytes;

// The length is bytes * 8 / 6 rounded up: 4 bytes are 32 bits and need 6 characters, while 27
// bytes are 216 bits and fill 36 exactly.
TEST(SignText, EncodedLengthFollowsTheByteCount) {
    struct Case {
        int32_t bytes, chars;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 7}, {27, 36}, {228, 304}};
    for (const Case& c : cases) {
        Bytes data = signtest::patternData(size_t(c.bytes));
        std::vector<char> text(size_t(c.chars) + 1);
        EXPECT_EQ(Sign_encode_text(data.data(), c.bytes, text.data(), c.chars), c.chars) << c.bytes;
        // Zero bytes are left out, since one less than their length would be a negative capacity.
        if (c.chars > 0) {
            EXPECT_EQ(Sign_encode_text(data.data(), c.bytes, text.data(), c.chars - 1), 0);
        }
    }
}

TEST(SignText, DecodingInvertsEncoding) {
    for (int32_t n = 1; n <= 40; ++n) {
        Bytes data = signtest::patternData(size_t(n), uint32_t(n));
        // Enough for the largest case, as 40 bytes encode to 54 characters.
        char text[64];
        int32_t chars = Sign_encode_text(data.data(), n, text, sizeof(text));
        Bytes back(64);
        EXPECT_EQ(Sign_decode_text(text, chars, back.data(), int32_t(back.size())), n);
        back.resize(size_t(n));
        EXPECT_EQ(back, data);
    }
}

TEST(SignText, ThirtySixCharactersGiveTwentySevenBytesIntoNoLessThanTwentySeven) {
    std::string text(36, 'z');
    uint8_t out[27];
    EXPECT_EQ(Sign_decode_text(text.data(), 36, out, 27), 27);
    EXPECT_EQ(Sign_decode_text(text.data(), 36, out, 26), 0);
}

TEST(SignText, BitsArePackedLeastSignificantFirst) {
    // Values 1 and 2: bits 000001 then 000010 -> first byte 0x81, 4 bits left.
    char text[2] = {kSignAlphabet[1], kSignAlphabet[2]};
    uint8_t out[2] = {0, 0};
    // Two characters hold 12 bits, enough for one byte: 1 | (2 << 6) = 0x81. The 4 bits left over
    // produce no output.
    EXPECT_EQ(Sign_decode_text(text, 2, out, 2), 1);
    EXPECT_EQ(out[0], 0x81);
}

// The four characters before the semicolon carry 24 bits and give 3 bytes; the valid ones after it
// are ignored.
TEST(SignText, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    std::string text = "zzzz;zzzz";
    uint8_t out[16];
    EXPECT_EQ(Sign_decode_text(text.data(), int32_t(text.size()), out, sizeof(out)), 3);
}

TEST(SignText, EncoderRefusesItsInputAsOutputButHandlesOverlap) {
    Bytes data = signtest::patternData(30);
    std::vector<char> expected(40);
    ASSERT_EQ(Sign_encode_text(data.data(), 30, expected.data(), 40), 40);
    std::vector<char> buffer(60);
    std::memcpy(buffer.data(), data.data(), 30);
    // Input and output at the same address are refused. Ten bytes apart they still overlap, as 40
    // characters are written over input that starts at offset 10, yet the text must match the one
    // made from separate buffers.
    EXPECT_EQ(Sign_encode_text(buffer.data(), 30, buffer.data(), 60), 0);
    std::memcpy(buffer.data() + 10, data.data(), 30);
    EXPECT_EQ(Sign_encode_text(buffer.data() + 10, 30, buffer.data(), 60), 40);
    EXPECT_EQ(std::string(buffer.data(), 40), std::string(expected.data(), 40));
}

TEST(SignText, AlphabetHasSixtyFourDistinctCharactersNoneOfTheBlockFrame) {
    std::string alphabet(kSignAlphabet);
    ASSERT_EQ(alphabet.size(), 64u);
    // find returns the first occurrence, so getting i back for each position proves that no
    // character appears twice.
    for (size_t i = 0; i < alphabet.size(); ++i) EXPECT_EQ(alphabet.find(alphabet[i]), i);
    for (uint8_t c : kSignMarker) EXPECT_EQ(alphabet.find(char(c)), std::string::npos);
    for (uint8_t c : kSignEndTag) EXPECT_EQ(alphabet.find(char(c)), std::string::npos);
}

TEST(SignText, LibraryCopyCopiesWordsThenTheRest) {
    Bytes source = signtest::patternData(23);
    // The sizes cover nothing, less than a word, exactly one 4-byte word, and five words with 3
    // bytes over. The zeroed rest of the target shows that nothing is written past n.
    for (size_t n : {0u, 3u, 4u, 23u}) {
        Bytes target(23, 0);
        EXPECT_EQ(Sign_memcpy(target.data(), source.data(), n), target.data());
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + long(n), target.begin()));
        EXPECT_TRUE(std::all_of(target.begin() + long(n), target.end(), [](uint8_t b) { return b == 0; }));
    }
}

}  // namespace
