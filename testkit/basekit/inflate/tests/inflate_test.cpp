// The decoder against streams made by gzip and zip, and at its output limit.
#include <gtest/gtest.h>

#include "deflate_fixtures.h"
#include "kit_inflate.h"

namespace inflatetest {
namespace {

// out is cut to the bytes actually written, so comparing it with the expected data checks the
// length as well as the content.
struct Result {
    int rc;
    unsigned used;
    Bytes out;
};

// Decodes into a buffer of exactly capacity bytes. With capacity 0 the vector's data() may be
// null, so that case can also exercise a null output pointer.
Result inflate(const Bytes& raw, size_t capacity) {
    Result r{0, 0, Bytes(capacity)};
    unsigned written = 0;
    r.rc = kit_inflate(raw.data(), unsigned(raw.size()), r.out.data(), unsigned(capacity), &r.used, &written);
    r.out.resize(written);
    return r;
}

struct GzipCase {
    const char* name;
    Bytes (*make)(size_t);
    size_t size;
    int level;
    int blockType;  // of the first block, to show each kind is covered
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of its raw bytes.
void PrintTo(const GzipCase& c, std::ostream* os) { *os << c.name; }

class InflateGzip : public ::testing::TestWithParam<GzipCase> {};

TEST_P(InflateGzip, DecodesWholeStream) {
    const GzipCase& c = GetParam();
    const Bytes data = c.make(c.size);
    const Bytes raw = gzipRawDeflate(data, c.level);
    // 0 is stored, 1 fixed and 2 dynamic; a negative value leaves the type unchecked.
    if (c.blockType >= 0) {
        EXPECT_EQ(firstBlockType(raw), c.blockType);
    }

    // The capacity has no spare byte, so finishing with OK also shows that the end of the stream
    // needs no room.
    Result r = inflate(raw, data.size());
    EXPECT_EQ(r.rc, KIT_INFLATE_OK);
    EXPECT_EQ(r.used, raw.size());
    EXPECT_TRUE(r.out == data);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores. The expected types depend on the choices of the compressor: an empty input, for
// instance, is expected as a fixed block.
INSTANTIATE_TEST_SUITE_P(
    Sets, InflateGzip,
    ::testing::Values(GzipCase{"empty", textData, 0, 9, 1},
                      GzipCase{"shortFixed", textData, 40, 9, 1},
                      GzipCase{"textFast", textData, 200000, 1, 2},
                      GzipCase{"textBest", textData, 200000, 9, 2},
                      GzipCase{"randomStored", randomData, 150000, 9, 0},
                      GzipCase{"zerosLongRuns", zeroData, 300000, 9, -1},
                      GzipCase{"zerosFast", zeroData, 70000, 1, -1}),
    [](const ::testing::TestParamInfo<GzipCase>& info) { return std::string(info.param.name); });

TEST(InflateZip, DecodesMembersOfZipProgram) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"text.txt", textData(100000)}, {"noise.bin", randomData(5000)}, {"zeros.dat", zeroData(40000)}};
    for (int level : {1, 9}) {
        const auto members = zipMembers(files, level);
        // Asserted, not just expected, because the loop indexes files with the member's position.
        ASSERT_EQ(members.size(), files.size());
        for (size_t i = 0; i < members.size(); ++i) {
            SCOPED_TRACE(members[i].name + " level " + std::to_string(level));
            EXPECT_EQ(members[i].name, files[i].first);
            if (members[i].method == 0) {  // zip keeps data that does not shrink as it is
                EXPECT_TRUE(members[i].compressed == files[i].second);
                continue;
            }
            // 8 is the ZIP format's number for DEFLATE; anything else could not be given to the
            // decoder.
            ASSERT_EQ(members[i].method, 8);
            Result r = inflate(members[i].compressed, members[i].size);
            EXPECT_EQ(r.rc, KIT_INFLATE_OK);
            EXPECT_TRUE(r.out == files[i].second);
        }
    }
}

TEST(InflateStored, ReadsSeveralBlocksAndEmptyOnes) {
    BitWriter w;
    const char* parts[] = {"abc", "", "defgh"};
    for (int i = 0; i < 3; ++i) {
        const std::string part = parts[i];
        // Only the third block carries the final bit, so the decoder has to go on past the first
        // block and past the empty one.
        w.bits(i == 2 ? 1 : 0, 1);
        w.bits(0, 2);
        w.alignByte();
        // The length and its complement go out low byte first: "abc" gives 03 00 FC FF. The
        // constant high bytes hold only for parts shorter than 256 bytes.
        w.byte(uint8_t(part.size()));
        w.byte(0);
        w.byte(uint8_t(~part.size()));
        w.byte(0xFF);
        for (char ch : part) w.byte(uint8_t(ch));
    }
    Result r = inflate(w.data(), 64);
    EXPECT_EQ(r.rc, KIT_INFLATE_OK);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "abcdefgh");
    // Each block has one byte for its three header bits and padding plus four length bytes, so 15
    // bytes and 8 of text make 23.
    EXPECT_EQ(r.used, w.data().size());
}

TEST(InflateLimit, ExactCapacitySucceedsOneLessStops) {
    const Bytes data = textData(50000);
    for (int level : {1, 9}) {
        const Bytes raw = gzipRawDeflate(data, level);
        EXPECT_EQ(inflate(raw, data.size()).rc, KIT_INFLATE_OK);
        // 49999 stops at the very last byte, 1000 well inside the stream and 0 before any output.
        // In each case the buffer must be filled completely with a correct prefix.
        for (size_t cap : {data.size() - 1, size_t(1000), size_t(0)}) {
            Result r = inflate(raw, cap);
            EXPECT_EQ(r.rc, KIT_INFLATE_OUTPUT_FULL);
            ASSERT_EQ(r.out.size(), cap);
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
        }
    }
}

TEST(InflateLimit, HighlyCompressedStreamStopsAtCapacity) {
    const Bytes raw = gzipRawDeflate(zeroData(4 << 20), 9);
    // One match gives up to 258 bytes for as little as two bits, so 4 MiB can shrink to about 4
    // KiB. The small input makes the output capacity the thing that ends the decoding.
    ASSERT_LT(raw.size(), 8000u);
    Result r = inflate(raw, 4096);
    EXPECT_EQ(r.rc, KIT_INFLATE_OUTPUT_FULL);
    EXPECT_EQ(r.out.size(), 4096u);
}

TEST(InflateLimit, StoredBlockLargerThanOutputStops) {
    const Bytes raw = gzipRawDeflate(randomData(3000), 9);
    // If the data were not stored, the test would no longer cover a copy that the capacity cuts
    // inside a stored block.
    ASSERT_EQ(firstBlockType(raw), 0);
    Result r = inflate(raw, 100);
    EXPECT_EQ(r.rc, KIT_INFLATE_OUTPUT_FULL);
    EXPECT_EQ(r.out.size(), 100u);
}

}  // namespace
}  // namespace inflatetest
