#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/lz_unpack.h"
#include "tree/packer_record.h"
#include "stream_test_support.h"
#include "tree/stream_wrapper.h"

namespace {

using namespace streamtest;

const size_t kPackerHeaderSize = 12;

// What a packer writes for the data given in pieces, its header included:
// registered after the raw-data writer, the packer runs first and receives
// the data without a raw-data header; the raw-data header that then comes in
// front of the packer's is cut off.
Bytes packOnly(const Bytes& data, const std::function<size_t(size_t)>& cutter) {
    Bytes stream = writeStream(data, {kRawData, kPacker}, cutter);
    Bytes rawHeader = {'V', 'X', 's', 'w', 0, 0};
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), rawHeader);
    return Bytes(stream.begin() + 6, stream.end());
}

Bytes packOnly(const Bytes& data) {
    return packOnly(data, [&](size_t) { return data.size(); });
}

Bytes body(const Bytes& packed) { return Bytes(packed.begin() + kPackerHeaderSize, packed.end()); }

// The engine's record decoder over a packed body.
Bytes recordUnpack(const Bytes& packedBody, size_t size) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[size + 1]);
    int32_t n = lzUnpack(packedBody.data(), packedBody.size(), out.get(), size + 1);
    EXPECT_EQ(n, int32_t(size));
    return n < 0 ? Bytes() : Bytes(out.get(), out.get() + n);
}

using Packer = StreamTest;

TEST_F(Packer, EmptyStreamIsHeaderControlWordAndEndItem) {
    Bytes packed = packOnly({});
    Bytes expected = {'V', 'X', 's', 'w', 1, 0, 0x00, 0x20, 0, 0, 0, 0, 0x02, 0x00, 0xFF, 0x00, 0x00};
    EXPECT_EQ(packed, expected);
}

TEST_F(Packer, ThreeHundredEqualBytes) {
    Bytes data(300, 'e');
    Bytes packed = packOnly(data);
    // Bits: literal 1; long match 0 1; long match 0 1; end 0 1 -> 0b1010_1011 read
    // from the lowest bit: 1, 0,1, 0,1, 0,1 = 0x55 with the literal first.
    Bytes expected = {0x55, 0x00, 'e', 0xFF, 0xF8, 0xFF, 0xFF, 0xF8, 0x2A, 0xFF, 0x00, 0x00};
    EXPECT_EQ(body(packed), expected);
    EXPECT_EQ(recordUnpack(body(packed), 300), data);
}

// A block of distinct bytes, filler, then a repeat of part of the block at a
// chosen distance: the encoder must choose the given form.
Bytes repeatAt(int distance, int length) {
    Bytes data;
    for (int i = 0; i < distance; ++i) data.push_back(uint8_t(i < 200 ? 100 + (i % 150) : 7));
    // Make the first bytes unique so only one candidate matches.
    for (int i = 0; i < length; ++i) data[size_t(i)] = uint8_t(1 + i);
    for (int i = 0; i < length; ++i) data.push_back(uint8_t(1 + i));
    data.push_back(250);  // ends the match
    return data;
}

// The items of a packed body as the decoder sees them.
struct Item {
    char form;  // 'l' literal, 's' short match, 'L' long match, 'E' end
    int back;
    int length;
    bool operator==(const Item& o) const { return form == o.form && back == o.back && length == o.length; }
};

std::vector<Item> items(const Bytes& packed) {
    std::vector<Item> out;
    size_t at = 0;
    auto byte = [&]() { return at < packed.size() ? packed[at++] : 0; };
    auto word16 = [&]() {
        int low = byte();
        int high = byte();
        return uint16_t(low | (high << 8));
    };
    uint16_t word = word16();
    int left = 16;
    auto bit = [&]() {
        unsigned b = word & 1u;
        if (--left == 0) {
            word = word16();
            left = 16;
        } else {
            word = uint16_t(word >> 1);
        }
        return b;
    };
    while (at < packed.size()) {
        if (bit()) {
            byte();
            out.push_back({'l', 0, 1});
        } else if (bit()) {
            int low = byte(), high = byte();
            int back = 8192 - ((high >> 3) * 256 + low);
            int length = (high & 7) + 2;
            if ((high & 7) == 0) {
                int e = byte();
                if (e == 0) {
                    out.push_back({'E', 0, 0});
                    break;
                }
                length = e + 1;
            }
            out.push_back({'L', back, length});
        } else {
            int a = int(bit()), b = int(bit());
            out.push_back({'s', 256 - byte(), 2 * a + b + 2});
        }
    }
    return out;
}

struct FormCase {
    int distance;
    int length;
    std::vector<Item> expected;  // the items after the filler
};

TEST_F(Packer, ShortAndLongFormsAtTheDistanceLimit) {
    const Item literal = {'l', 0, 1}, end = {'E', 0, 0};
    std::vector<FormCase> cases = {
        {255, 5, {{'s', 255, 5}, literal, end}},
        {255, 6, {{'L', 255, 6}, literal, end}},
        {300, 2, {literal, literal, literal, end}},
        {300, 3, {{'L', 300, 3}, literal, end}},
    };
    for (const FormCase& c : cases) {
        Bytes data = repeatAt(c.distance, c.length);
        Bytes packed = body(packOnly(data));
        EXPECT_EQ(recordUnpack(packed, data.size()), data);
        std::vector<Item> all = items(packed);
        ASSERT_GE(all.size(), c.expected.size());
        std::vector<Item> tail(all.end() - long(c.expected.size()), all.end());
        EXPECT_TRUE(tail == c.expected) << "length " << c.length << " at -" << c.distance;
    }
}

TEST_F(Packer, LongMatchesAreSplitAt256) {
    std::vector<Item> expected = {{'l', 0, 1}, {'L', 1, 256}, {'L', 1, 43}, {'E', 0, 0}};
    EXPECT_TRUE(items(body(packOnly(Bytes(300, 'e')))) == expected);
}

TEST_F(Packer, RecordDecoderReadsThePackerOutput) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Bytes data = mixedData(100000 + seed * 7777, seed);
        Bytes packed = packOnly(data);
        EXPECT_LT(packed.size(), data.size());
        EXPECT_EQ(recordUnpack(body(packed), data.size()), data);
    }
}

TEST_F(Packer, RecordPackingGivesThePackedBodyAlone) {
    Bytes data = mixedData(30000, 8);
    Bytes packed;
    ASSERT_TRUE(packRecord(data.data(), data.size(), packed));
    EXPECT_EQ(packed, body(packOnly(data)));
    EXPECT_EQ(recordUnpack(packed, data.size()), data);
    ASSERT_TRUE(packRecord(nullptr, 0, packed));
    EXPECT_EQ(packed, (Bytes{0x02, 0x00, 0xFF, 0x00, 0x00}));
}

TEST_F(Packer, SmallCallsUnpackLikeOneCall) {
    Bytes data = mixedData(20000, 21);
    Bytes many = packOnly(data, [](size_t done) { return size_t(1 + done % 13); });
    Bytes bytewise = packOnly(data, [](size_t) { return size_t(1); });
    EXPECT_EQ(recordUnpack(body(many), data.size()), data);
    EXPECT_EQ(recordUnpack(body(bytewise), data.size()), data);
    ReadResult one = readStream(writeStream(data, {kPacker}), 1);
    ReadResult large = readStream(writeStream(data, {kPacker}), 1 << 20);
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.data, data);
    EXPECT_EQ(large.data, data);
}

// A packer stream with the given window around a raw-data header and body.
Bytes packerStream(uint32_t window, const Bytes& packedBody) {
    Bytes stream = {'V', 'X', 's', 'w', 1, 0};
    for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(window >> (8 * i)));
    stream.insert(stream.end(), {0, 0});
    stream.insert(stream.end(), packedBody.begin(), packedBody.end());
    return stream;
}

// A packed body: the raw-data header and 30 distinct literals, then a short
// match of length 2 starting back bytes back.
Bytes bodyWithMatch(int back) {
    Bytes stream;
    Bytes literals = {'V', 'X', 's', 'w', 0, 0};
    for (int i = 0; i < 30; ++i) literals.push_back(uint8_t(40 + i));
    // 36 literal bits, then 0 0 0 0 and the end item 0 1.
    std::vector<int> bits(literals.size(), 1);
    bits.insert(bits.end(), {0, 0, 0, 0, 0, 1});
    size_t lit = 0;
    Bytes pendingBytes;
    uint16_t word = 0;
    int used = 0;
    size_t wordAt = 0;
    stream.insert(stream.end(), {0, 0});
    for (size_t b = 0; b < bits.size(); ++b) {
        if (bits[b]) word = uint16_t(word | (1u << used));
        ++used;
        if (used == 16) {
            stream[wordAt] = uint8_t(word);
            stream[wordAt + 1] = uint8_t(word >> 8);
            wordAt = stream.size();
            stream.insert(stream.end(), {0, 0});
            word = 0;
            used = 0;
        }
        if (b < literals.size()) stream.push_back(literals[lit++]);
        if (b == literals.size() + 3) stream.push_back(uint8_t(256 - back));
    }
    stream[wordAt] = uint8_t(word);
    stream[wordAt + 1] = uint8_t(word >> 8);
    stream.insert(stream.end(), {0xFF, 0x00, 0x00});
    return stream;
}

TEST_F(Packer, MatchesOutsideTheDecodedBytesOrTheWindowAreRefused) {
    ReadResult fine = readStream(packerStream(8192, bodyWithMatch(30)));
    ASSERT_TRUE(fine.ok);
    ASSERT_EQ(fine.data.size(), 32u);
    EXPECT_EQ(fine.data[30], 40);
    // 36 bytes decoded, the raw-data header among them: 37 back is before the start.
    EXPECT_TRUE(readStream(packerStream(8192, bodyWithMatch(36))).ok);
    EXPECT_FALSE(readStream(packerStream(8192, bodyWithMatch(37))).ok);
    // Within the decoded bytes but beyond the announced window.
    EXPECT_TRUE(readStream(packerStream(20, bodyWithMatch(20))).ok);
    EXPECT_FALSE(readStream(packerStream(20, bodyWithMatch(21))).ok);
}

TEST_F(Packer, WindowAboveTheCapIsRefused) {
    EXPECT_TRUE(readStream(packerStream(0x10000, bodyWithMatch(3))).ok);
    EXPECT_FALSE(readStream(packerStream(0x10001, bodyWithMatch(3))).ok);
    EXPECT_FALSE(readStream(packerStream(0xFFFFFFFFu, bodyWithMatch(3))).ok);
}

TEST_F(Packer, StreamWithoutEndItemSimplyEnds) {
    Bytes data = mixedData(20000, 4);
    Bytes stream = writeStream(data, {kPacker});
    stream.resize(stream.size() - 3);  // the end item's bytes
    ReadResult back = readStream(stream, 999);
    EXPECT_TRUE(back.ok);
    ASSERT_LE(back.data.size(), data.size());
    EXPECT_EQ(back.data, Bytes(data.begin(), data.begin() + long(back.data.size())));
}

}  // namespace
