// Malformed and cut streams: the decoder must stop with the right answer,
// without reading or writing outside its buffers (checked under ASan).
#include <functional>

#include <gtest/gtest.h>

#include "deflate_fixtures.h"
#include "kit_inflate.h"

namespace inflatetest {
namespace {

// Runs the single-buffer decoder and checks on each call that neither count exceeds its buffer.
// Those checks do not end the test, so the decoder's answer is still returned for the caller to
// judge. The output has exactly the given capacity, so an overrun leaves the heap block.
int inflateInto(const Bytes& raw, size_t capacity, unsigned* written = nullptr) {
    Bytes in(raw);  // exact-size heap copy, so an over-read is caught
    Bytes out(capacity);
    unsigned used = 0, made = 0;
    int rc = kit_inflate(in.data(), unsigned(in.size()), out.data(), unsigned(out.size()), &used, &made);
    EXPECT_LE(used, in.size());
    EXPECT_LE(made, out.size());
    if (written) *written = made;
    return rc;
}

// Dynamic block header whose code-length code gives symbols 0, 8, 16 and 18
// two bits each, so their codes are 00, 01, 10 and 11.
void dynamicHeader(BitWriter& w, unsigned nlit, unsigned ndist, bool completeLengthCode = true) {
    w.bits(1, 1);
    w.bits(2, 2);
    // The counts are stored less their minimum, so nlit must be at least 257 and ndist at least 1.
    w.bits(nlit - 257, 5);
    w.bits(ndist - 1, 5);
    w.bits(5 - 4, 4);  // lengths given for 16, 17, 18, 0, 8
    // Without the other three lengths only symbol 0 keeps a 2-bit code. That fills a quarter of
    // the code space and leaves the code incomplete.
    const unsigned two = completeLengthCode ? 2 : 0;
    for (unsigned len : {two, 0u, two, 2u, two}) w.bits(len, 3);
}
void zero(BitWriter& w) { w.code(0, 2); }
void eight(BitWriter& w) { w.code(1, 2); }
// Symbol 16 has two extra bits for the count, so n must be 3 to 6.
void repeatLast(BitWriter& w, unsigned n) { w.code(2, 2), w.bits(n - 3, 2); }
// Symbol 18 has seven extra bits, so n must be 11 to 138.
void zeros(BitWriter& w, unsigned n) { w.code(3, 2), w.bits(n - 11, 7); }

// For 258 literal/length codes: 8 bits for symbols 0..253, 256 and 257, so
// 'A' has code 65, the end of block 254 and length 3 code 255; one distance
// code of 8 bits.
void validLengths(BitWriter& w) {
    // Together with symbols 256 and 257 this makes 256 codes of 8 bits, which fill the code space
    // exactly; one more or one fewer would make the code invalid.
    for (int i = 0; i < 254; ++i) eight(w);
    zero(w), zero(w);
    eight(w), eight(w);
    // The distance lengths follow the literal ones in the same run, so this is distance symbol 0.
    eight(w);
}

TEST(InflateDynamic, HandWrittenBlockDecodes) {
    BitWriter w;
    dynamicHeader(w, 258, 1);
    validLengths(w);
    w.code(65, 8);
    // The match reaches back one byte and copies three, so it reads bytes it has just written: 'A'
    // becomes four bytes in all.
    w.code(255, 8), w.code(0, 8);  // length 3 at distance 1
    w.code(254, 8);
    unsigned written = 0;
    EXPECT_EQ(inflateInto(w.data(), 16, &written), KIT_INFLATE_OK);
    EXPECT_EQ(written, 4u);
}

struct BadCase {
    const char* name;
    std::function<void(BitWriter&)> write;
    int expected;
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class InflateBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(InflateBad, StopsWithAnswer) {
    BitWriter w;
    GetParam().write(w);
    // The capacity is far above what any case produces, so a full output cannot hide the expected
    // answer.
    EXPECT_EQ(inflateInto(w.data(), 1024), GetParam().expected);
}

void fixedHeader(BitWriter& w) { w.bits(1, 1), w.bits(1, 2); }

// Several cases end in zero bits so that the decoder meets the bad value before it runs out of
// input, which would give TRUNCATED instead. The counts are chosen just past a limit: 30 + 257 is
// 287 literal codes where 286 are allowed, and 30 + 1 is 31 distance codes where 30 are. In
// noEndOfBlockCode, 138 + 119 zeros cover symbols 0 to 256. The last argument names each test, so
// case names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, InflateBad,
    ::testing::Values(
        BadCase{"emptyInput", [](BitWriter&) {}, KIT_INFLATE_TRUNCATED},
        BadCase{"reservedBlockType", [](BitWriter& w) { w.bits(7, 3); }, KIT_INFLATE_BAD_DATA},
        BadCase{"storedLengthMismatch",
                [](BitWriter& w) {
                    w.bits(1, 3);
                    // The length is 5, so its complement would have to be 0xFFFA; it is 0 here.
                    for (uint8_t b : {5, 0, 0, 0}) w.byte(b);
                },
                KIT_INFLATE_BAD_DATA},
        BadCase{"storedHeaderCut", [](BitWriter& w) { w.bits(1, 3), w.byte(5), w.byte(0); }, KIT_INFLATE_TRUNCATED},
        BadCase{"storedDataCut",
                [](BitWriter& w) {
                    w.bits(1, 3);
                    // Length and complement agree, but only two of the five promised bytes follow.
                    for (uint8_t b : {5, 0, 0xFA, 0xFF, 0x61, 0x62}) w.byte(b);
                },
                KIT_INFLATE_TRUNCATED},
        BadCase{"noFinalBlock",
                [](BitWriter& w) {
                    // The final flag is 0, so after this complete one-byte block the decoder looks
                    // for another header and finds the end of the input.
                    w.bits(0, 3);
                    for (uint8_t b : {1, 0, 0xFE, 0xFF, 0x61}) w.byte(b);
                },
                KIT_INFLATE_TRUNCATED},
        BadCase{"fixedNoEndOfBlock", [](BitWriter& w) { fixedHeader(w), fixedLiteral(w, 'a'); }, KIT_INFLATE_TRUNCATED},
        BadCase{"distanceBeforeStart",
                [](BitWriter& w) { fixedHeader(w), fixedLiteral(w, 'a'), fixedLiteral(w, 257), fixedDistance(w, 1), fixedLiteral(w, 256); },
                KIT_INFLATE_BAD_DATA},
        BadCase{"lengthSymbol286", [](BitWriter& w) { fixedHeader(w), fixedLiteral(w, 286), w.bits(0, 16); }, KIT_INFLATE_BAD_DATA},
        BadCase{"distanceSymbol30",
                [](BitWriter& w) { fixedHeader(w), fixedLiteral(w, 'a'), fixedLiteral(w, 257), fixedDistance(w, 30), w.bits(0, 16); },
                KIT_INFLATE_BAD_DATA},
        BadCase{"tooManyLiteralCodes", [](BitWriter& w) { w.bits(5, 3), w.bits(30, 5), w.bits(0, 9); }, KIT_INFLATE_BAD_DATA},
        BadCase{"tooManyDistanceCodes", [](BitWriter& w) { w.bits(5, 3), w.bits(0, 5), w.bits(30, 5), w.bits(0, 4); }, KIT_INFLATE_BAD_DATA},
        BadCase{"incompleteLengthCode", [](BitWriter& w) { dynamicHeader(w, 257, 1, false), w.bits(0, 16); }, KIT_INFLATE_BAD_DATA},
        BadCase{"repeatWithoutPrevious", [](BitWriter& w) { dynamicHeader(w, 257, 1), repeatLast(w, 3); }, KIT_INFLATE_BAD_DATA},
        BadCase{"repeatPastEnd", [](BitWriter& w) { dynamicHeader(w, 257, 1), zeros(w, 138), zeros(w, 138); }, KIT_INFLATE_BAD_DATA},
        BadCase{"noEndOfBlockCode", [](BitWriter& w) { dynamicHeader(w, 257, 1), zeros(w, 138), zeros(w, 119), eight(w); }, KIT_INFLATE_BAD_DATA},
        BadCase{"overSubscribedLiterals",
                [](BitWriter& w) {
                    dynamicHeader(w, 257, 1);
                    // 257 literal codes of 8 bits are one more than fit; the 258th length is the
                    // distance code.
                    for (int i = 0; i < 258; ++i) eight(w);
                },
                KIT_INFLATE_BAD_DATA},
        BadCase{"incompleteLiterals",
                [](BitWriter& w) {
                    dynamicHeader(w, 257, 1);
                    for (int i = 0; i < 10; ++i) eight(w);
                    // The zeros cover symbols 10 to 255, then come 256 and the distance code.
                    // Eleven literal codes of 8 bits leave most of the code space unused.
                    zeros(w, 138), zeros(w, 108), eight(w), eight(w);
                },
                KIT_INFLATE_BAD_DATA},
        BadCase{"dynamicHeaderCut", [](BitWriter& w) { dynamicHeader(w, 257, 1), eight(w); }, KIT_INFLATE_TRUNCATED},
        BadCase{"unusedCodeOfSingleDistance",
                [](BitWriter& w) {
                    dynamicHeader(w, 258, 1);
                    validLengths(w);
                    // The only distance code is eight zero bits, so 0x80 already differs in its
                    // first bit.
                    w.code(65, 8), w.code(255, 8), w.code(0x80, 8), w.bits(0, 16);  // 'A', length 3, no such distance
                },
                KIT_INFLATE_BAD_DATA}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(InflateCut, EveryPrefixOfARealStreamIsRefused) {
    for (const Bytes& raw : {gzipRawDeflate(textData(3000), 9), gzipRawDeflate(randomData(600), 9),
                             gzipRawDeflate(textData(200), 1)}) {
        // Stops one short of the full size, since the whole stream would decode. The room of 4000
        // exceeds the largest data.
        for (size_t n = 0; n < raw.size(); ++n) {
            const Bytes cut(raw.begin(), raw.begin() + n);
            const int rc = inflateInto(cut, 4000);
            EXPECT_NE(rc, KIT_INFLATE_OK) << "prefix " << n;
        }
    }
}

TEST(InflateCut, EveryByteFlipStopsInsideBounds) {
    const Bytes raw = gzipRawDeflate(textData(2000), 9);
    for (size_t i = 0; i < raw.size(); ++i) {
        for (uint8_t mask : {0x01, 0x10, 0xFF}) {
            Bytes bad(raw);
            bad[i] ^= mask;
            const int rc = inflateInto(bad, 2000);
            // Raw deflate has no checksum, so a changed byte may still decode and OK is allowed.
            // The bounds themselves are checked in inflateInto.
            EXPECT_TRUE(rc == KIT_INFLATE_OK || rc == KIT_INFLATE_BAD_DATA || rc == KIT_INFLATE_TRUNCATED ||
                        rc == KIT_INFLATE_OUTPUT_FULL);
        }
    }
}

TEST(InflateCut, NullBuffersAreEmpty) {
    // Starting at 7 shows that the decoder sets both counts even when it reads and writes nothing.
    unsigned used = 7, made = 7;
    EXPECT_EQ(kit_inflate(nullptr, 10, nullptr, 10, &used, &made), KIT_INFLATE_TRUNCATED);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(made, 0u);
    const uint8_t literal[] = {0x4B, 0x04, 0x00};  // fixed block holding 'a'
    // A null output counts as no room whatever capacity is given, so the first literal already
    // stops the decoding.
    EXPECT_EQ(kit_inflate(literal, 3, nullptr, 10, &used, &made), KIT_INFLATE_OUTPUT_FULL);
}

}  // namespace
}  // namespace inflatetest
