/*
 * Builds small bases by hand and checks what buildFileIndex makes of their table 4: a run list for
 * each type bit, and the entries split into keys and rests. Each test stores its base in the
 * fixture, which deletes the last one stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base_file.h"
#include "core/base_memory.h"
#include "core_test_sink.h"

namespace {

using Runs = std::vector<uint8_t>;

// A base whose table 4 holds entries with the given type bytes; entry e's
// bytes are all e except the type byte.
BaseFile* baseWithTypes(const std::vector<uint8_t>& types) {
    BaseFile* base = baseFileNew(nullptr);
    uint8_t* table = static_cast<uint8_t*>(engineAlloc(types.size() * kTableEntrySize[4]));
    for (size_t e = 0; e < types.size(); ++e) {
        std::memset(table + e * kTableEntrySize[4], int(e & 0xFF), kTableEntrySize[4]);
        table[e * kTableEntrySize[4] + 5] = types[e];
    }
    base->tables[4] = table;
    base->tableCounts[4] = int32_t(types.size());
    return base;
}

// Copies the pairs for one bit, including the closing 0, 0. A single zero does not end a list,
// since 0, 43 is a valid pair. A bit without runs gives an empty vector.
Runs runsOf(const BaseFile* base, int bit) {
    Runs runs;
    const uint8_t* at = base->fileIndex[bit].runs;
    if (at == nullptr) return runs;
    for (;; at += 2) {
        runs.push_back(at[0]);
        runs.push_back(at[1]);
        if (at[0] == 0 && at[1] == 0) return runs;
    }
}

class FileIndexTest : public testing::Test {
protected:
    void SetUp() override { resetCoreSink(); }
    void TearDown() override { baseFileDelete(base); }
    BaseFile* base = nullptr;
};

TEST_F(FileIndexTest, RunListsTryAndSkip) {
    base = baseWithTypes({1, 2, 1, 1, 2, 4});
    ASSERT_EQ(buildFileIndex(base), 1);
    EXPECT_EQ(base->fileIndex[1].first, 0);
    // Each pair is entries to try, then entries to skip, counted from first. Type 1 sits at 0, 2
    // and 3: try 1, skip 1, try 2. Entries after the last match are not counted.
    EXPECT_EQ(runsOf(base, 1), (Runs{1, 1, 2, 0, 0, 0}));
    EXPECT_EQ(base->fileIndex[2].first, 1);
    EXPECT_EQ(runsOf(base, 2), (Runs{1, 2, 1, 0, 0, 0}));
    EXPECT_EQ(base->fileIndex[4].first, 5);
    EXPECT_EQ(runsOf(base, 4), (Runs{1, 0, 0, 0}));
    EXPECT_EQ(base->fileIndex[8].runs, nullptr);
    EXPECT_EQ(base->fileIndex[3].runs, nullptr);
}

TEST_F(FileIndexTest, EntriesSplitIntoKeysAndRests) {
    base = baseWithTypes({1, 0x81});
    ASSERT_EQ(buildFileIndex(base), 1);
    // Keys are the first 5 bytes of each entry, packed; the type byte then leads each rest.
    EXPECT_EQ(std::memcmp(base->keys, "\0\0\0\0\0\1\1\1\1\1", 10), 0);
    EXPECT_EQ(base->tables[4][0], 1);
    EXPECT_EQ(base->tables[4][kTable4Rest], 0x81);
    EXPECT_EQ(base->tables[4][kTable4Rest + 1], 1);
    EXPECT_EQ(runsOf(base, 128), (Runs{1, 0, 0, 0}));
    EXPECT_EQ(base->fileIndex[128].first, 1);
}

TEST_F(FileIndexTest, CountsStopAt255) {
    base = baseWithTypes(std::vector<uint8_t>(300, 1));
    ASSERT_EQ(buildFileIndex(base), 1);
    EXPECT_EQ(runsOf(base, 1), (Runs{255, 0, 45, 0, 0, 0}));
    // TearDown deletes only the base held last, so this one must go before it is replaced.
    baseFileDelete(base);
    std::vector<uint8_t> types(300, 1);
    types.front() = types.back() = 2;
    base = baseWithTypes(types);
    ASSERT_EQ(buildFileIndex(base), 1);
    // The 298 entries between the matches exceed one byte, so the skip is split into 255 and 43
    // with a try of 0 between.
    EXPECT_EQ(runsOf(base, 2), (Runs{1, 255, 0, 43, 1, 0, 0, 0}));
}

TEST_F(FileIndexTest, EmptyTableNeedsNoIndex) {
    base = baseFileNew(nullptr);
    EXPECT_EQ(buildFileIndex(base), 1);
    EXPECT_EQ(base->keys, nullptr);
}

}  // namespace
