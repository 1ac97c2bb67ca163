/*
 * Checks the unpacker against hand-written streams, whose bytes pin the format, and against
 * streams from the builder, which also keeps the output to expect. Most go through unpack(), which
 * returns the decoder's result together with the bytes produced. Further cases count the calls of
 * the yield function and check that truncated streams, matches from before the output and output
 * that does not fit each end with their own error code.
 */
#include "core/lz_unpack.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lz_stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Source and destination live in blocks of exactly the given sizes, so the
// sanitizer build catches any access beyond them.
struct Unpacked {
    int32_t result;
    Bytes output;
};

// Empty buffers still get one byte, while the decoder is told the real size of zero. The output is
// filled only for a positive result.
Unpacked unpack(const Bytes& stream, size_t capacity, LzYieldFn yield = nullptr) {
    std::unique_ptr<uint8_t[]> source(new uint8_t[stream.size() ? stream.size() : 1]);
    std::copy(stream.begin(), stream.end(), source.get());
    std::unique_ptr<uint8_t[]> destination(new uint8_t[capacity ? capacity : 1]);
    int32_t result = lzUnpack(source.get(), stream.size(), destination.get(), capacity, yield);
    Unpacked u{result, {}};
    if (result > 0) u.output.assign(destination.get(), destination.get() + result);
    return u;
}

// The control word 0x0167 is read from its low bit. Three 1 bits take the literals a, b and c; 0,
// 0 and the length bits 1, 1 give a short match of 2 + 3 = 5 bytes, and 0xFD puts it 256 - 253 = 3
// back. The bits 0, 1 then start a long item whose three zero bytes mean the end.
const Bytes kExample = {0x67, 0x01, 0x61, 0x62, 0x63, 0xFD, 0x00, 0x00, 0x00};

TEST(LzUnpack, ExampleStreamGivesRepeatedText) {
    Unpacked u = unpack(kExample, 8);
    ASSERT_EQ(u.result, 8);
    EXPECT_EQ(std::string(u.output.begin(), u.output.end()), "abcabcab");
}

TEST(LzUnpack, EmptyItemCopiesNothingAndDecodingGoesOn) {
    LzStreamBuilder b;
    b.literal('x').emptyItem().literal('y').emptyItem().end();
    Unpacked u = unpack(b.stream(), 16);
    ASSERT_EQ(u.result, 2);
    EXPECT_EQ(u.output, (Bytes{'x', 'y'}));
}

TEST(LzUnpack, NextControlWordComesBeforeTheByteOfTheSixteenthBit) {
    Bytes stream = {0xFF, 0xFF};
    for (uint8_t c = 'a'; c < 'a' + 15; ++c) stream.push_back(c);
    // All sixteen bits of 0xFFFF announce literals, but only a to o precede this word: it is
    // loaded once the sixteenth bit is used, before p is read. Its bits 0, 1 start the end item.
    stream.insert(stream.end(), {0x02, 0x00, 'p', 0x00, 0x00, 0x00});
    Unpacked u = unpack(stream, 16);
    ASSERT_EQ(u.result, 16);
    EXPECT_EQ(std::string(u.output.begin(), u.output.end()), "abcdefghijklmnop");
}

TEST(LzUnpack, EveryItemFormDecodesAsBuilt) {
    LzStreamBuilder b;
    for (int i = 0; i < 300; ++i) b.literal(uint8_t(i * 7));
    b.shortMatch(1, 2).shortMatch(256, 5).shortMatch(3, 4);
    // Lengths 3 and 9 are the limits of the short length form, 10 is the first that needs a length
    // byte and 256 the longest. Distance 1 overlaps its own output, so the copy must run forwards
    // byte by byte.
    b.longMatch(1, 3).longMatch(299, 9).longMatch(250, 10, true).longMatch(17, 256, true);
    b.longMatch(3, 4, true).end();
    Unpacked u = unpack(b.stream(), b.expected().size());
    ASSERT_EQ(u.result, int32_t(b.expected().size()));
    EXPECT_EQ(u.output, b.expected());
}

TEST(LzUnpack, LongMatchReachesTheWholeWindow) {
    LzStreamBuilder b;
    // Plain i would repeat every 256 bytes and hide a distance wrong by a multiple of that; mixing
    // in the block number makes the blocks differ.
    for (int i = 0; i < 8192; ++i) b.literal(uint8_t(i ^ (i >> 8)));
    // Distance 8192 is stored as 0, as in the end item; the length byte 199 tells them apart.
    b.longMatch(8192, 200, true).end();
    Unpacked u = unpack(b.stream(), b.expected().size());
    ASSERT_EQ(u.result, 8192 + 200);
    EXPECT_EQ(u.output, b.expected());
}

TEST(LzUnpack, RandomItemsMatchTheBuilder) {
    std::mt19937 rng(1234);
    LzStreamBuilder b;
    // One byte must exist before the first match, or the modulo below would divide by zero.
    b.literal(1);
    for (int i = 0; i < 20000; ++i) {
        int produced = int(b.expected().size());
        switch (rng() % 4) {
        case 0: b.literal(uint8_t(rng())); break;
        case 1: b.shortMatch(1 + int(rng() % std::min(produced, 256)), 2 + int(rng() % 4)); break;
        case 2: b.longMatch(1 + int(rng() % std::min(produced, 8192)), 3 + int(rng() % 7)); break;
        default: b.longMatch(1 + int(rng() % std::min(produced, 8192)), 3 + int(rng() % 254), true);
        }
    }
    b.end();
    Unpacked u = unpack(b.stream(), b.expected().size());
    ASSERT_EQ(u.result, int32_t(b.expected().size()));
    EXPECT_EQ(u.output, b.expected());
}

int gYields = 0;
int countYield() {
    ++gYields;
    return 0;
}

// Control words of the stream -> yields: the 3rd word read and every 6th after it.
class LzUnpackYield : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(LzUnpackYield, RunsAtTheThirdAndEverySixthControlWord) {
    LzStreamBuilder b;
    while (b.controlWords() < GetParam().first) b.literal('z');
    b.end();
    ASSERT_EQ(b.controlWords(), GetParam().first);
    gYields = 0;
    Unpacked u = unpack(b.stream(), b.expected().size(), countYield);
    ASSERT_EQ(u.result, int32_t(b.expected().size()));
    EXPECT_EQ(gYields, GetParam().second);
    gYields = 0;
    EXPECT_EQ(unpack(b.stream(), b.expected().size()).result, u.result);
}

// Words 3, 9, 15 and 21 each add a yield; 8 and 14 are the last words before the next one is due.
INSTANTIATE_TEST_SUITE_P(Words, LzUnpackYield,
                         ::testing::Values(std::make_pair(1, 0), std::make_pair(2, 0),
                                           std::make_pair(3, 1), std::make_pair(8, 1),
                                           std::make_pair(9, 2), std::make_pair(14, 2),
                                           std::make_pair(15, 3), std::make_pair(21, 4)));

TEST(LzUnpack, TruncatedStreamsAreRefused) {
    for (size_t cut = 0; cut < kExample.size(); ++cut) {
        Bytes stream(kExample.begin(), kExample.begin() + cut);
        EXPECT_EQ(unpack(stream, 64).result, LZ_TRUNCATED) << "cut at " << cut;
    }
    EXPECT_EQ(lzUnpack(nullptr, 0, nullptr, 0), LZ_TRUNCATED);
}

TEST(LzUnpack, StreamWithoutTheControlWordAfterItsSixteenthBitIsRefused) {
    LzStreamBuilder b;
    for (int i = 0; i < 14; ++i) b.literal('q');
    b.end();  // its two control bits fill the first word
    Bytes stream = b.stream();
    ASSERT_EQ(b.controlWords(), 2);
    Unpacked whole = unpack(stream, 64);
    ASSERT_EQ(whole.result, 14);
    // Drop the second control word, which sits right after the first word's items.
    stream.erase(stream.begin() + 2 + 14, stream.begin() + 2 + 14 + 2);
    // The decoder now takes two bytes of the end item as the control word and finds one left where
    // the item needs three.
    EXPECT_EQ(unpack(stream, 64).result, LZ_TRUNCATED);
}

struct BadMatch {
    const char* name;
    // Held by value, since the builder chain returns a reference to a temporary that is gone once
    // the list is built.
    LzStreamBuilder stream;
};

TEST(LzUnpack, MatchesStartingBeforeTheOutputAreRefused) {
    std::vector<BadMatch> cases = {
        {"short match first", LzStreamBuilder().shortMatch(1, 2).end()},
        {"short match one too far", LzStreamBuilder().literal(1).literal(2).shortMatch(3, 2).end()},
        {"long match one too far", LzStreamBuilder().literal(1).longMatch(2, 3).end()},
        {"long match whole window", LzStreamBuilder().literal(1).longMatch(8192, 40, true).end()},
    };
    for (const BadMatch& c : cases) EXPECT_EQ(unpack(c.stream.stream(), 4096).result, LZ_BAD_DISTANCE) << c.name;
}

TEST(LzUnpack, OutputBeyondTheAnnouncedSizeIsRefused) {
    EXPECT_EQ(unpack(kExample, 7).result, LZ_OUTPUT_FULL);  // the match overflows
    EXPECT_EQ(unpack(kExample, 2).result, LZ_OUTPUT_FULL);  // a literal overflows
    EXPECT_EQ(unpack(kExample, 0).result, LZ_OUTPUT_FULL);

    // Bytes after the announced size stay untouched.
    Bytes area(32, 0xEE);
    ASSERT_EQ(lzUnpack(kExample.data(), kExample.size(), area.data(), 6), LZ_OUTPUT_FULL);
    for (size_t i = 6; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << i;
}

TEST(LzUnpack, InputAfterTheEndItemIsIgnored) {
    Bytes stream = kExample;
    stream.insert(stream.end(), {0x12, 0x34});
    EXPECT_EQ(unpack(stream, 8).result, 8);
}

}  // namespace
