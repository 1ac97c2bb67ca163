/*
 * Checks how handles share one table and which files they accept. A second process opens the same
 * path, and gates order the steps so that each side sees what the other wrote and follows a table
 * that grew. The other tests cover path spellings, leftover work files, a differing record size,
 * and planted files or links. Child processes report through their exit code, where each number
 * marks the step that failed.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "sfdb_fixture.h"

namespace {

class SfdbShared : public SfdbTest {
protected:
    std::string lockPath() const { return dbPath() + "_Lock"; }
};

TEST_F(SfdbShared, TwoProcessesShareOneTableAndOneLockFile) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(std::filesystem::exists(lockPath()));
    ASSERT_EQ(put(db, makeKey(1, 1), {1, 0, 0}), 0);
    ASSERT_EQ(SFDB_Save(db), 0);
    // What the file says no longer matters while the table is shared.
    testsupport::writeFile(dbPath(), "not a database");

    Gate toChild, toParent;
    Children children;
    pid_t child = children.start([&]() -> int {
        SFDB* theirs = nullptr;
        if (SFDB_Open(&theirs, dbPath().c_str(), 12, 1) != 0) return 1;
        // A count of 2 proves that the child joined the parent's table.
        if (theirs->state.header->openCount != 2) return 2;
        Record record{};
        if (find(theirs, makeKey(1, 1), &record) != 0 || record[0] != 1) return 3;
        if (put(theirs, makeKey(2, 2), {2, 0, 0}) != 0) return 4;
        toParent.signal();
        if (toChild.wait() < 0) return 5;
        // The parent grew the table meanwhile.
        if (find(theirs, makeKey(145, 0x80000000u | 145), &record) != 0 || record[0] != 145) return 6;
        // One header area and two buckets of 4096 bytes each.
        if (theirs->state.viewSize != 3 * 4096) return 7;
        fixToday(theirs, 1);
        if (put(theirs, makeKey(3, 3), {3, 0, 0}) != 0) return 8;
        return SFDB_Close(theirs) == 0 ? 0 : 9;
    });
    ASSERT_EQ(toParent.wait(), 1);
    Record record{};
    EXPECT_EQ(find(db, makeKey(2, 2), &record), 0);
    EXPECT_EQ(record[0], 2u);
    // With keys 1 and 2 present, these 144 make 146, the capacity of a bucket, so the last one
    // triggers the doubling. Odd numbers carry the top bit and move to bucket 1.
    for (std::uint32_t i = 3; i < 147; ++i) ASSERT_EQ(put(db, makeKey(i, (i % 2 ? 0x80000000u : 0) | i), {i, 0, 0}), 0);
    EXPECT_EQ(db->state.header->bucketCount, 2u);
    toChild.signal();
    EXPECT_EQ(children.wait(child), 0);
    EXPECT_TRUE(std::filesystem::exists(lockPath()));  // still held here
    EXPECT_EQ(db->state.header->openCount, 1u);
    EXPECT_EQ(find(db, makeKey(3, 3), &record), 0);

    fixToday(db, 2);
    ASSERT_EQ(put(db, makeKey(1000, 1000), {4, 0, 0}), 0);
    // The last handle to close writes the file and removes the lock file; the child's close left
    // the lock in place.
    ASSERT_EQ(close(db), 0);
    EXPECT_FALSE(std::filesystem::exists(lockPath()));
    // The file holds the last closer's table, read again by the next open.
    db = open(dbPath());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(find(db, makeKey(1000, 1000), &record), 0);
    EXPECT_EQ(find(db, makeKey(3, 3), &record), 0);
}

TEST_F(SfdbShared, EachSpellingOfAPathIsItsOwnTable) {
    SFDB* plain = open(dbPath());
    // The same file on disk, but a different path text, and it is the text that decides the name
    // of the shared table.
    std::string other = dir.path().string() + "/.//checked.db";
    SFDB* dotted = open(other);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dotted, nullptr);
    EXPECT_NE(plain->state.mappingName, dotted->state.mappingName);
    EXPECT_EQ(plain->state.mappingName.size(), 12u);
    EXPECT_EQ(plain->state.mappingName.compare(0, 4, "SFDB"), 0);
    ASSERT_EQ(put(plain, makeKey(1, 1), {1, 0, 0}), 0);
    Record record{};
    EXPECT_EQ(find(dotted, makeKey(1, 1), &record), static_cast<int>(0x8000004cu));
    EXPECT_TRUE(std::filesystem::exists(objectFile(plain->state.mappingName)));
    EXPECT_TRUE(std::filesystem::exists(objectFile(dotted->state.mappingName)));
}

TEST_F(SfdbShared, StaleWorkFilesOfThisUserAreRemoved) {
    testsupport::writeFile(layerTempPath() + "SFDB1234ABCD.tmp", "left over");
    // Starts with the same prefix but is no work file, so the cleanup has to leave it alone.
    testsupport::writeFile(layerTempPath() + "SFDBkeep.dat", "other");
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(std::filesystem::exists(layerTempPath() + "SFDB1234ABCD.tmp"));
    EXPECT_TRUE(std::filesystem::exists(layerTempPath() + "SFDBkeep.dat"));
}

TEST_F(SfdbShared, ARecordSizeOfAnotherDatabase) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    put(db, makeKey(1, 1), {1, 1, 1});
    ASSERT_EQ(close(db), 0);

    // Alone: the file is replaced by an empty table of the new size.
    SFDB* wide = open(dbPath(), 16);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->state.header->recordSize, 16u);
    EXPECT_EQ(bucketCount(wide, 0), 0u);
    ASSERT_EQ(close(wide), 0);

    // While another process holds the table of the other size: refused.
    wide = open(dbPath(), 16);
    ASSERT_NE(wide, nullptr);
    Children children;
    pid_t child = children.start([&] {
        // Calls SFDB_Open directly, since the fixture's open() expects success and this one has to
        // be refused.
        SFDB* theirs = nullptr;
        int result = SFDB_Open(&theirs, dbPath().c_str(), 12, 1);
        return result == static_cast<int>(0x800000d1u) && theirs == nullptr ? 0 : 1;
    });
    EXPECT_EQ(children.wait(child), 0);
    // The refused open must not leave itself counted, or the last real close would not be
    // recognised.
    EXPECT_EQ(wide->state.header->openCount, 1u);
    EXPECT_EQ(wide->state.header->recordSize, 16u);
}

TEST_F(SfdbShared, FilesOfAnotherUserOrLinksAreNeverUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files owned by another user";
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    put(db, makeKey(1, 1), {1, 1, 1});
    // The name of the shared table is known only from an open handle, so it is noted here for the
    // case that plants a file in its place.
    std::string mapping = objectFile(db->state.mappingName);
    ASSERT_EQ(close(db), 0);
    std::string saved = testsupport::readFile(dbPath());
    std::string target = dir.file("target");
    testsupport::writeFile(target, "keep");

    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"database of nobody", [&] { ASSERT_EQ(::chown(dbPath().c_str(), 65534, 65534), 0); }},
        {"database writable by others", [&] { ::chmod(dbPath().c_str(), 0646); }},
        {"lock file of nobody", [&] {
             testsupport::writeFile(dbPath() + "_Lock", "");
             ASSERT_EQ(::chown((dbPath() + "_Lock").c_str(), 65534, 65534), 0);
         }},
        {"lock file is a link", [&] { ASSERT_EQ(::symlink(target.c_str(), (dbPath() + "_Lock").c_str()), 0); }},
        {"database is a link", [&] {
             ::unlink(dbPath().c_str());
             ASSERT_EQ(::symlink(target.c_str(), dbPath().c_str()), 0);
         }},
        {"shared table of nobody", [&] {
             // 8192 bytes is the size of a table with one bucket, so the owner rather than the
             // length sets this file apart.
             testsupport::writeFile(mapping, std::string(8192, '\0'));
             ASSERT_EQ(::chown(mapping.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written aside and renamed over the path, so each case starts from a valid database owned
        // by this user, whatever stood there before.
        testsupport::writeFile(dbPath() + ".tmpcopy", saved);
        ::rename((dbPath() + ".tmpcopy").c_str(), dbPath().c_str());
        c.plant();
        SFDB* refused = nullptr;
        int result = SFDB_Open(&refused, dbPath().c_str(), 12, 1);
        // This open may succeed with an empty table, but closing must then fail, because saving
        // would have to go through the link.
        if (std::string(c.what) == "database is a link") {
            // Not followed: the link is left alone and no table holds the target.
            if (refused != nullptr) {
                EXPECT_EQ(bucketCount(refused, 0), 0u);
                EXPECT_NE(SFDB_Close(refused), 0);
            }
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(refused, nullptr);
        }
        EXPECT_EQ(testsupport::readFile(target), "keep");
        // The refused open leaves no lock file of its own; a planted one stays.
        const bool plantedLock = std::string(c.what).rfind("lock file", 0) == 0;
        struct stat lockInfo;
        // lstat looks at the link itself, so a planted link counts as present without being
        // followed.
        EXPECT_EQ(::lstat(lockPath().c_str(), &lockInfo) == 0, plantedLock);
        ::unlink((dbPath() + "_Lock").c_str());
        ::unlink(mapping.c_str());
        ::unlink(dbPath().c_str());
    }
}

}  // namespace
