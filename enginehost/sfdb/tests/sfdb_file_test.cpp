/*
 * Pins down the bytes of a saved database and what loading, purging and interrupted saving do with
 * them. The tests fill a table through the fixture with fixed days, save it, and compare the file
 * with one built word by word or with golden bytes. Others damage that file and load it again, or
 * save in a child process whose file size is limited. The expected layout is an 80-byte header, a
 * count for the bucket, then entries of 24 bytes, four fewer than in memory because the use count
 * is left out.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "log/md5.h"
#include "sfdb_fixture.h"
#include "testsupport/program.h"

namespace {

class SfdbFile : public SfdbTest {
protected:
    // The three entries every golden file holds, with fixed days.
    void fillThree(SFDB* db) {
        // The day is stored with each entry, so golden bytes need it fixed. The third entry gets a
        // later day to show that days are kept per entry.
        fixToday(db, 739000);
        ASSERT_EQ(put(db, makeKey(0x11111111, 0x22222222), {0x01020304, 0x05060708, 0x090A0B0C}), 0);
        ASSERT_EQ(put(db, makeKey(0x33333333, 0x00000001), {1, 2, 3}), 0);
        fixToday(db, 739001);
        ASSERT_EQ(put(db, makeKey(0xFFFFFFFF, 0xFFFFFFFF), {0xDEADBEEF, 0, 0x80}), 0);
    }
    static std::string words(std::initializer_list<std::uint32_t> list) {
        std::string out;
        for (std::uint32_t w : list) out.append(reinterpret_cast<const char*>(&w), 4);
        return out;
    }
    static std::string fromHex(const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    std::string headerWithFlags(std::uint32_t flags, std::initializer_list<std::uint32_t> digest) {
        // Twenty words: the digest fills bytes 8 to 23, the open count is at byte 72 and the flags
        // at byte 76. Tests that patch the header by offset depend on this order.
        std::string h = words({0x42444653, 0x10000}) + words(digest) +
                        words({0, 0, 1, 4096, 8192, 4096, 4, 1, 8, 12, 28, 146, 1, flags});
        return h;
    }
    std::string entries() {
        // Table order, not the order of insertion: keys sort by their second word first, so 1
        // comes before 0x22222222 and 0xFFFFFFFF.
        return words({0x33333333, 1, 1, 2, 3, 739000}) + words({0x11111111, 0x22222222, 0x01020304, 0x05060708, 0x090A0B0C, 739000}) +
               words({0xFFFFFFFF, 0xFFFFFFFF, 0xDEADBEEF, 0, 0x80, 739001});
    }
    static std::string withByte(std::string s, std::size_t at, char value) { return s.replace(at, 1, 1, value); }
    static bool empty(SFDB* db) { return db->state.header->bucketCount == 1 && bucketCount(db, 0) == 0; }
};

TEST_F(SfdbFile, PlainFileHoldsHeaderCountsAndEntriesWithoutUseCounts) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    fillThree(db);
    // Clears the flags an opened database starts with, so neither digest nor scrambling is applied
    // and the entries can be compared as plain words.
    db->state.flags = 0;
    ASSERT_EQ(SFDB_Save(db), 0);
    EXPECT_EQ(testsupport::readFile(dbPath()), headerWithFlags(0, {0, 0, 0, 0}) + words({3}) + entries());
}

TEST_F(SfdbFile, DigestedScrambledFileMatchesItsGoldenBytes) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    fillThree(db);
    ASSERT_EQ(SFDB_Save(db), 0);
    std::string saved = testsupport::readFile(dbPath());
    std::string golden = fromHex(
        "53464442000001000a8af80f3879e53215c2abad77638779000000000000000001000000001000000020000000100000"
        "0400000001000000080000000c0000001c000000920000000100000003000000098af80f3db9cb3c77fa0f709b0e1090"
        "ac1330b0f53450d0a61bfb70639f096194900992dad03ed16a734375aa9fc19942ed47b36d71c76f6d71c76f7d30954e"
        "728f58901691e9b003f531d1");
    EXPECT_EQ(saved, golden);
    ASSERT_EQ(saved.size(), 80u + 4u + 3u * 24u);

    // The header is never scrambled; its digest covers the header area with
    // digest and open count zero, then the stored entries without counts.
    std::string header = saved.substr(0, 80);
    std::string plainHeader = headerWithFlags(3, {0, 0, 0, 0});
    // The saved header has an open count of 1, but the digest is computed as if it were 0.
    plainHeader.replace(72, 4, words({0}));
    MD5_CTX md5;
    MD5Init(&md5);
    std::string area = plainHeader + std::string(4096 - 80, '\0');
    MD5Update(&md5, area.data(), static_cast<unsigned>(area.size()));
    // These are the unscrambled entries, so the digest is taken over plain data, and the bucket's
    // count is not part of it.
    std::string body = entries();
    MD5Update(&md5, body.data(), static_cast<unsigned>(body.size()));
    MD5Final(&md5);
    std::string digest(reinterpret_cast<const char*>(md5.digest), 16);
    EXPECT_EQ(header, headerWithFlags(3, {0, 0, 0, 0}).replace(8, 16, digest));
    EXPECT_NE(saved.substr(80), words({3}) + entries());  // scrambled
}

TEST_F(SfdbFile, SavedFilesLoadBackInANewTable) {
    for (std::uint32_t flags : {0u, 3u}) {
        SCOPED_TRACE(flags);
        SFDB* db = open(dbPath());
        ASSERT_NE(db, nullptr);
        fillThree(db);
        db->state.flags = flags;
        // This is the only handle, so the next open has to build its table from the file.
        ASSERT_EQ(close(db), 0);
        db = open(dbPath());
        ASSERT_NE(db, nullptr);
        Record record{};
        EXPECT_EQ(find(db, makeKey(0xFFFFFFFF, 0xFFFFFFFF), &record), 0);
        EXPECT_EQ(record, (Record{0xDEADBEEF, 0, 0x80}));
        EXPECT_EQ(find(db, makeKey(0x33333333, 1), &record), 0);
        EXPECT_EQ(record, (Record{1, 2, 3}));
        EXPECT_EQ(bucketCount(db, 0), 3u);
        std::uint32_t uses;
        // Skips the bucket's count and entry 0 to reach the use count at byte 24 of entry 1. That
        // is the key 0x11111111, which was not looked up above; a lookup would have raised its
        // count to 1.
        std::memcpy(&uses, sfdb::bucketAt(&db->state, 0) + 4 + 1 * 28 + 24, 4);
        EXPECT_EQ(uses, 0u);  // use counts live only in memory
        ASSERT_EQ(close(db), 0);
        ::unlink(dbPath().c_str());
    }
}

TEST_F(SfdbFile, DamagedFilesStartAnEmptyTable) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    fillThree(db);
    ASSERT_EQ(close(db), 0);
    std::string good = testsupport::readFile(dbPath());

    // Each case damages a fresh copy of the good file. The direct load must return the exact code
    // and leave no header, while a normal open of the same file must succeed with an empty table.
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
        int loadResult;
    } cases[] = {
        {"flipped entry byte", [](std::string s) { return withByte(s, 100, static_cast<char>(s.at(100) ^ 1)); }, static_cast<int>(0x80000040u)},
        {"cut entry", [](std::string s) { return s.substr(0, s.size() - 5); }, static_cast<int>(0x80000040u)},
        {"cut header", [](std::string s) { return s.substr(0, 40); }, static_cast<int>(0x80000040u)},
        {"empty", [](std::string) { return std::string(); }, static_cast<int>(0x80000040u)},
        {"bad magic", [](std::string s) { return withByte(s, 0, 'X'); }, static_cast<int>(0x8000004au)},
        {"bad version", [](std::string s) { return withByte(s, 6, 2); }, static_cast<int>(0x80000042u)},
        {"sizes overflow", [](std::string s) {
             std::uint32_t bits = 20, count = 1u << 20, total = 4096;  // 4096 + 2^20 * 4096 wraps to 4096
             s.replace(24, 4, std::string(reinterpret_cast<char*>(&bits), 4));
             s.replace(32, 4, std::string(reinterpret_cast<char*>(&count), 4));
             s.replace(40, 4, std::string(reinterpret_cast<char*>(&total), 4));
             return s;
         }, static_cast<int>(0x80000040u)},
        {"count above capacity", [](std::string s) { return withByte(s, 80, static_cast<char>(s.at(80) ^ 0xFF)); }, static_cast<int>(0x80000040u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFile(dbPath(), c.damage(good));
        // A bare state shows the load result, which SFDB_Open does not pass on to its caller.
        sfdb::State state;
        EXPECT_EQ(sfdb::SFDB_Load(&state, dbPath().c_str()), c.loadResult);
        EXPECT_EQ(state.header, nullptr);
        sfdb::SFDB_CloseState(&state);
        db = open(dbPath());
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(empty(db));
        ASSERT_EQ(close(db), 0);
    }
}

TEST_F(SfdbFile, PurgeDropsEntriesUnusedForMoreThan180Days) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    fixToday(db, 10000);
    put(db, makeKey(1, 1), {1, 1, 1});
    fixToday(db, 10000 + 20);
    put(db, makeKey(2, 2), {2, 2, 2});
    fixToday(db, 10000 + 180);
    EXPECT_EQ(SFDB_Save(db), 0);  // the flags of an open database do not purge
    EXPECT_EQ(bucketCount(db, 0), 2u);
    db->state.flags = 3 | 4;
    // The first entry is now 181 days old and goes; the second is 161 days old and stays.
    fixToday(db, 10000 + 181);
    EXPECT_EQ(SFDB_Save(db), 0);
    EXPECT_EQ(bucketCount(db, 0), 1u);
    Record record{};
    // The lookup also moves the entry's last-used day to 10181.
    EXPECT_EQ(find(db, makeKey(2, 2), &record), 0);
    // An age limit of 0 turns purging off, so the entry survives although it has gone unused for
    // 79819 days.
    db->state.maxAge = 0;
    fixToday(db, 90000);
    EXPECT_EQ(SFDB_Save(db), 0);
    EXPECT_EQ(bucketCount(db, 0), 1u);
}

// A save cut short, by a kill in the middle of its writes or by a write
// that fails, leaves the database that was there whole; the next save
// takes over what the cut one left.
TEST_F(SfdbFile, ASaveCutShortLeavesTheOldDatabaseWhole) {
    struct Case {
        const char* what;
        bool killed;
    } cases[] = {{"killed mid-write", true}, {"write fails", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SFDB* db = open(dbPath());
        ASSERT_NE(db, nullptr);
        fillThree(db);
        ASSERT_EQ(SFDB_Save(db), 0);
        const std::string old = testsupport::readFile(dbPath());
        // With 43 entries the file needs 84 + 43 * 24 = 1116 bytes, far above the child's limit,
        // so its save cannot complete.
        for (std::uint32_t i = 0; i < 40; ++i) ASSERT_EQ(put(db, makeKey(0x40000000 + i, i), {i, i, i}), 0);

        // The limit and the signal setting belong to the child alone, so the parent can save
        // normally afterwards. The child leaves through _exit so that it runs none of the test
        // program's exit handlers.
        pid_t child = ::fork();
        if (child == 0) {
            // The file may not grow past the first 100 bytes.
            struct rlimit size{100, 100}, core{0, 0};
            ::setrlimit(RLIMIT_CORE, &core);
            ::signal(SIGXFSZ, c.killed ? SIG_DFL : SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::_exit(SFDB_Save(db) == 0 ? 0 : 3);
        }
        int status = testsupport::reapWithin(child, 20000);
        // By default SIGXFSZ ends the process in the middle of a write. When it is ignored, the
        // write returns an error instead, the save reports failure and the child exits with 3.
        EXPECT_EQ(status, c.killed ? 128 + SIGXFSZ : 3);
        EXPECT_EQ(testsupport::readFile(dbPath()), old);

        ASSERT_EQ(SFDB_Save(db), 0);
        EXPECT_NE(testsupport::readFile(dbPath()), old);
        ASSERT_EQ(close(db), 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            // The database's own name is the only one allowed to start with "checked.db", so a
            // leftover work file or lock file named after it fails here.
            EXPECT_TRUE(name == "checked.db" || name.rfind("checked.db", 0) != 0) << name;  // nothing left beside
        }
        db = open(dbPath());
        ASSERT_NE(db, nullptr);
        Record record{};
        EXPECT_EQ(find(db, makeKey(0x40000000 + 39, 39), &record), 0);
        EXPECT_EQ(record, (Record{39, 39, 39}));
        ASSERT_EQ(close(db), 0);
        ::unlink(dbPath().c_str());
    }
}

}  // namespace
