// Difference tables: application, the bounded block reads and every failure
// text, and the new size refused before anything is allocated.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "recordinghosts.h"
#include "unpack/difftable.h"
#include "unpackfixtures.h"

namespace {

using VXUPD::Bytes;
using updkit::ControlTriple;

// The result of one table application. The image is kept on failure too, so a test can check that
// nothing was allocated for it.
struct Applied {
    bool ok;
    Bytes image;
    std::vector<std::string> lines;
};

// By default any result size is accepted and only the cap limits it. A test that passes an
// expected size also turns on the comparison with the table's new size.
Applied applyTable(const Bytes& oldImage, const Bytes& table, uint64_t expected = VXUPD::kAnyResultSize,
              uint32_t cap = VXUPD::kDifferenceTableDefaultCap) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Applied result;
    result.ok = VXUPD::applyDifferenceTable(oldImage, table, result.image, &log, expected, cap);
    result.lines = recorder.lines();
    return result;
}

// Includes the recorder's "log: ", so the case texts start where the messages begin to differ.
const std::string kPrefix = "log: Failed to apply difference table, ";

}  // namespace

// The pairs cover a growing image, a shrinking one and an old image of a single byte, which is
// soon used up.
TEST(UpdDiffTable, BuilderTablesTurnOldIntoNew) {
    const std::vector<std::pair<Bytes, Bytes>> pairs = {
        std::make_pair(updkit::baseLikeBytes(50000, 1), updkit::baseLikeBytes(70000, 2)),
        std::make_pair(updkit::randomBytes(9000, 3), updkit::randomBytes(100, 4)),
        std::make_pair(Bytes{1}, updkit::randomBytes(20000, 5)),
    };
    for (const auto& pair : pairs) {
        // The sizes run from one byte per piece to more than the largest image here, so the same
        // result must come from many short steps and from very long ones.
        for (size_t chunk : {1u, 7u, 4096u, 1u << 20}) {
            Bytes table = updkit::buildDifferenceTable(pair.first, pair.second, chunk);
            table.insert(table.end(), 33, 0x5A);  // trailing bytes do not matter
            const Applied result = applyTable(pair.first, table, pair.second.size());
            EXPECT_TRUE(result.ok) << chunk;
            EXPECT_TRUE(result.image == pair.second) << chunk;
            EXPECT_TRUE(result.lines.empty());
        }
    }
}

TEST(UpdDiffTable, SeeksAndAddsOutsideTheOldImage) {
    // The control triples are add length, copy length and seek. The seek is applied as a signed
    // 32-bit step, and the old position may leave the image as long as nothing is taken from
    // there.
    const Bytes old{10, 20, 30, 40, 50, 60, 70, 80};
    // Seek past the end, then 0xFFFFFFF0 moves back by 16: from 24 to 8 ... then -3 to 5.
    // The add run at old position 5 covers 5, 6, 7 inside and 8, 9 outside.
    const Bytes table = updkit::tableFromParts(
        7, {{0, 0, 24}, {0, 0, 0xFFFFFFF0u}, {0, 0, 0xFFFFFFFDu}, {5, 2, 0}}, {1, 1, 1, 1, 1}, {0xAB, 0xCD});
    Applied result = applyTable(old, table);
    ASSERT_TRUE(result.ok) << (result.lines.empty() ? "" : result.lines[0]);
    // Old bytes 60, 70 and 80 plus 1 give 61, 71 and 81. The two places beyond the old image count
    // as zero, which leaves the added 1 and 1, and the copied AB and CD complete the seven bytes.
    EXPECT_EQ(result.image, (Bytes{61, 71, 81, 1, 1, 0xAB, 0xCD}));

    // N = 0: nothing read from the control block, an empty result.
    result = applyTable(old, updkit::tableFromParts(0, {}, {}, {}));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.image.empty());
    // Adds wrap modulo 256.
    result = applyTable(Bytes{200}, updkit::tableFromParts(1, {{1, 0, 0}}, {100}, {}));
    // 200 + 100 is 300, and 300 - 256 is 44.
    EXPECT_EQ(result.image, Bytes{44});
}

TEST(UpdDiffTable, EveryFailureHasItsText) {
    const Bytes old(64, 3);
    // The header takes 16 bytes and each triple 12, so the difference block starts at 40. The
    // first triple gives 4 of the 8 bytes, which forces a read of the second, where only the kept
    // bytes remain.
    auto truncatedControl = [](size_t keep) {
        // Two triples declared with N = 8 but the second one cut to `keep` bytes.
        Bytes table = updkit::tableFromParts(8, {{4, 0, 0}, {4, 0, 0}}, {1, 2, 3, 4, 5, 6, 7, 8}, {});
        table[3] = static_cast<unsigned char>(12 + keep);  // control length
        Bytes out(table.begin(), table.begin() + 16 + 12 + keep);
        out.insert(out.end(), table.begin() + 40, table.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes old;
        Bytes table;
        std::string text;
    };
    // A valid table of 16 + 12 + 2 + 2 = 32 bytes. Dropping its last byte is enough to fail the
    // range check on the three block lengths.
    const Bytes good = updkit::tableFromParts(4, {{2, 2, 0}}, {1, 1}, {9, 9});
    std::vector<Case> cases = {
        {"empty old", {}, good, "invalid argument original size 0, difference size " + std::to_string(good.size())},
        {"empty table", old, {}, "invalid argument original size 64, difference size 0"},
        {"15 bytes", old, Bytes(good.begin(), good.begin() + 15), "read difference size 15"},
        {"blocks past the end", old, Bytes(good.begin(), good.end() - 1),
         "buffer size " + std::to_string(good.size() - 1) + " range check error bzctrllen=12, bzdatalen=2, bzextralen=2"},
        {"lengths near 2^32", old, updkit::tableFromParts(4, {}, {}, {}), ""},
        {"add too long", old, updkit::tableFromParts(4, {{5, 0, 0}}, {1, 1, 1, 1, 1}, {}),
         "size check error new size 4, new position 0, control 5"},
        {"add near 2^32", old, updkit::tableFromParts(4, {{0xFFFFFFFFu, 0, 0}}, {}, {}),
         "size check error new size 4, new position 0, control -1"},
        {"short difference block", old, updkit::tableFromParts(4, {{3, 0, 0}}, {1, 1}, {}),
         "read length 2, control 3"},
        {"copy too long", old, updkit::tableFromParts(4, {{2, 3, 0}}, {1, 1}, {1, 1, 1}),
         "new size 4 check failed, new position 2, control 3"},
        {"short extra block", old, updkit::tableFromParts(4, {{1, 3, 0}}, {1}, {7}),
         "read length 1 differ from expected 3"},
    };
    // lengths near 2^32: C + D + E wraps in 32 bits but not in the check.
    cases[4].table[0] = 0xFF, cases[4].table[1] = 0xFF, cases[4].table[2] = 0xFF, cases[4].table[3] = 0xF8;
    // The control length is now 0xFFFFFFF8 and the difference length 8. Their sum is 2^32, which
    // 32 bits would hold as 0, and a sum of 0 would fit the 16-byte table.
    cases[4].table[11] = 0x08;
    cases[4].text = "buffer size 16 range check error bzctrllen=-8, bzdatalen=8, bzextralen=0";
    // With fewer than 4 bytes left not even the triple's first number is complete, and the message
    // gives the count that was read.
    for (size_t keep = 0; keep < 4; ++keep)
        cases.push_back({"short control block", old, truncatedControl(keep), "read length " + std::to_string(keep)});

    for (const Case& c : cases) {
        const Applied result = applyTable(c.old, c.table);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.lines, std::vector<std::string>{kPrefix + c.text}) << c.name;
    }
}

// The size claimed by the table is held against the cap and the caller's expected size, and each
// refusal has its own text.
TEST(UpdDiffTable, NewSizeIsCheckedBeforeAllocation) {
    // N = 0xFFFFFFF8 would wrap N + 16 on i386; refused by the cap with nothing allocated.
    const Bytes table = updkit::tableFromParts(0xFFFFFFF8u, {{1, 0, 0}}, {1}, {});
    Applied result = applyTable(Bytes(8, 1), table);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.lines,
              std::vector<std::string>{kPrefix + "new size 4294967288 exceeds the limit " +
                                       std::to_string(VXUPD::kDifferenceTableDefaultCap)});
    // Capacity says more than an empty image would: a vector that had been enlarged and then
    // cleared would still keep its storage.
    EXPECT_EQ(result.image.capacity(), 0u);

    const Bytes small = updkit::tableFromParts(3, {{3, 0, 0}}, {1, 2, 3}, {});
    result = applyTable(Bytes(8, 1), small, 4);
    EXPECT_EQ(result.lines, std::vector<std::string>{kPrefix + "new size 3 differs from the expected size 4"});
    result = applyTable(Bytes(8, 1), small, VXUPD::kAnyResultSize, 2);
    EXPECT_EQ(result.lines, std::vector<std::string>{kPrefix + "new size 3 exceeds the limit 2"});
    // The cap is inclusive, so a 3-byte result passes with a cap of 3.
    EXPECT_TRUE(applyTable(Bytes(8, 1), small, 3, 3).ok);
}

TEST(UpdDiffTable, ReadBoundedStopsAtTheBlockEnd) {
    const unsigned char block[5] = {1, 2, 3, 4, 5};
    unsigned char out[8] = {};
    size_t cursor = 0;
    EXPECT_EQ(VXUPD::readBounded(block, cursor, 5, out, 3), 3u);
    // Eight bytes are asked for, but only 4 and 5 remain in the block. The count returned is 2,
    // and out + 3 has room for them.
    EXPECT_EQ(VXUPD::readBounded(block, cursor, 5, out + 3, 8), 2u);
    EXPECT_EQ(cursor, 5u);
    EXPECT_EQ(VXUPD::readBounded(block, cursor, 5, out, 1), 0u);
    EXPECT_EQ(out[4], 5);
    cursor = 9;  // a cursor beyond the block reads nothing
    // The remaining length has to be worked out with care: 5 - 9 in size_t would wrap to a huge
    // count instead of giving 0.
    EXPECT_EQ(VXUPD::readBounded(block, cursor, 5, out, 1), 0u);
}
