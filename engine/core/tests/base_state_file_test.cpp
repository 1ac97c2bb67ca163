/*
 * Exercises state records kept in one cached file that works as a stack: a save appends the data
 * and then its 4-byte count, and a load reads the count at the end, hands back that many bytes and
 * cuts both off the file. The fixture holds the file pointer and the flags that successive saves
 * share; the first save creates the file in the temporary directory. The cache must be up before
 * any of this, and goes down only after the file is closed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base_state_file.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "testsupport/tempdir.h"

namespace {

class StateFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cacheInit(), 1); }
    void TearDown() override {
        if (cachedFileOpen(file)) CachedFile::close(file);
        cacheDone();
    }
    uint32_t save(const std::string& data) {
        return saveStateRecord(&file, dir.path().c_str(), data.data(), static_cast<uint32_t>(data.size()), &flags);
    }

    testsupport::TempDir dir;
    CachedFile* file = nullptr;
    uint32_t flags = 0;
};

TEST_F(StateFile, RecordsStackAndComeBackLastFirst) {
    EXPECT_EQ(save("0123456789"), 10u);
    EXPECT_EQ(save("abc"), 3u);
    // (10 + 4) + (3 + 4) = 21 bytes. Loading "abc" takes its 7 off and leaves 14, the first record
    // whole.
    EXPECT_EQ(CachedFile::size(file), 21u);
    char buffer[32] = {};
    EXPECT_EQ(loadStateRecord(file, buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(CachedFile::size(file), 14u);
    EXPECT_EQ(loadStateRecord(file, buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(CachedFile::size(file), 0u);
    EXPECT_EQ(loadStateRecord(file, buffer), 0u);
    EXPECT_EQ(flags, 0u);
}

TEST_F(StateFile, AnEmptySaveCreatesTheFileAndAppendsNothing) {
    EXPECT_EQ(save(""), 0u);
    ASSERT_TRUE(cachedFileOpen(file));
    EXPECT_EQ(CachedFile::size(file), 0u);
}

TEST_F(StateFile, LoadWithoutAFileGivesNothing) {
    char buffer[4];
    EXPECT_EQ(loadStateRecord(nullptr, buffer), 0u);
    EXPECT_EQ(loadStateRecord(CachedFile::invalid(), buffer), 0u);
}

TEST_F(StateFile, ACountThatDoesNotFitTheFileIsRefusedAndChangesNothing) {
    EXPECT_EQ(save("xyz"), 3u);  // 7 bytes: "xyz" and its count
    // Overwrite the count with one larger than the bytes before it.
    const unsigned char bad[4] = {4, 0, 0, 0};
    // Offset 3 is where the count begins, right after the data. It now claims 4 bytes while only 3
    // precede it, and the file keeps its 7 bytes.
    ASSERT_NE(CachedFile::seek(file, 3, nullptr, lyrio::ORIGIN_BEGIN), lyrio::SEEK_FAILED);
    ASSERT_EQ(CachedFile::write(file, bad, 4, nullptr), 1);
    char buffer[16];
    EXPECT_EQ(loadStateRecord(file, buffer), 0u);
    EXPECT_EQ(CachedFile::size(file), 7u);
}

TEST_F(StateFile, AStateFileThatCannotBeMadeFlagsTheObject) {
    // A directory name too long for any file name: no name can be made.
    std::string longDir(600, 'd');
    EXPECT_EQ(saveStateRecord(&file, longDir.c_str(), "ab", 2, &flags), 0u);
    EXPECT_EQ(flags & kFlagIoFailure, kFlagIoFailure);
    EXPECT_FALSE(cachedFileOpen(file));
}

}  // namespace
