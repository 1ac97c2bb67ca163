/*
 * Runs Vetter on real files and a real database in the fixture's folder. A lookup keys a file and
 * decides whether it must be scanned; store and remove then act on the key of the latest lookup,
 * so the order of calls matters. The result of lookup says whether a record was found, while
 * isChecked is true when a scan is needed, and the two can differ. Database faults and missing
 * files come out as Vet::Error, which errorOf turns into a value.
 */
#include "vet/vetter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "compat/tests/compat_fixture.h"
#include "digest_fixtures.h"
#include "sfdb/sfdb.h"
#include "vet/content_digest.h"

namespace {

// Day, month, year. A fixed date keeps the ages in the cases independent of the day the tests run.
constexpr Vet::BasesDate BASES = {15, 6, 2026};
constexpr std::uint32_t OPTIONS = 0x1FC0;
constexpr std::int32_t DAY = 86400;

class VetterTest : public CompatTest {
protected:
    void SetUp() override {
        CompatTest::SetUp();
        program = dir.file("program.exe");
        testsupport::writeFile(program, fixtures::elf({}));
    }

    // Local midnight of the bases date in seconds. The daylight flag comes from the current time,
    // not from that date, so where summer time is used the result can move by an hour with the
    // season of the run.
    static std::int32_t basesTime() {
        time_t now = std::time(nullptr);
        struct tm current, midnight = {};
        ::localtime_r(&now, &current);
        // Years count from 1900 and months from 0, so 2026 becomes 126 and June becomes 5.
        midnight.tm_year = BASES.year - 1900;
        midnight.tm_mon = BASES.month - 1;
        midnight.tm_mday = BASES.day;
        midnight.tm_isdst = current.tm_isdst;
        return static_cast<std::int32_t>(std::mktime(&midnight));
    }

    // Stores a record for the file's key straight into the database file.
    void plant(const std::string& path, const Vet::VetRecord& record) {
        DigestFile file;
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_TRUE(file.attach(fd));
        // The name and the zero flags must match what a lookup without the mail option uses, or
        // the planted record would sit under a key that is never asked for.
        file.setName(path);
        unsigned char key[8];
        ASSERT_EQ(ContentDigest::computeKey(file, key, 8, nullptr, 0, 0), 0);
        ::close(fd);
        SFDB* db = nullptr;
        ASSERT_EQ(SFDB_Open(&db, dbPath().c_str(), 12, 1), 0);
        // The record goes in as 12 raw bytes, the size the database was opened with, so VetRecord
        // has to keep that size. Success here is any value from 0 up, unlike the plain 0 of open
        // and close.
        ASSERT_GE(SFDB_Update(db, key, &record, 12), 0);
        // Closed before the test makes its Vetter, so the lookup finds the record through the
        // database file.
        ASSERT_EQ(SFDB_Close(db), 0);
    }

    static Vet::Error errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const Vet::Error& error) {
            return error;
        }
        // Reached when nothing was thrown; -1 is not a kind that these tests expect from a call.
        // Exceptions of other types pass through and fail the test.
        return Vet::Error{-1, 0};
    }

    std::string dbPath() const { return dir.file("vetter.db"); }
    std::string program;
};

// A record spares the scan only if its options word is at least the one asked for and its second
// time is not 0. Then that time must reach the current bases, or lie more than 14 whole days after
// the first time. So 20 - 6 = 14 days still scans, 21 - 6 = 15 does not, and 14 days and 23 hours
// count as 14.
TEST_F(VetterTest, SkipRuleOverStoredRecords) {
    std::uint32_t now = static_cast<std::uint32_t>(basesTime());
    struct Case {
        const char* what;
        Vet::VetRecord record;
        std::uint32_t options;
        bool scan;
    } cases[] = {
        {"found clean with these bases", {now - 3 * DAY, now, OPTIONS}, OPTIONS, false},
        {"stored under a smaller options word", {now - 3 * DAY, now, OPTIONS}, OPTIONS + 1, true},
        {"stored under a larger options word", {now - 3 * DAY, now, OPTIONS + 1}, OPTIONS, false},
        {"never stored clean", {now - 3 * DAY, 0, OPTIONS}, OPTIONS, true},
        {"clean over exactly 14 days of older bases", {now - 20 * DAY, now - 6 * DAY, OPTIONS}, OPTIONS, true},
        {"clean over 15 days of older bases", {now - 21 * DAY, now - 6 * DAY, OPTIONS}, OPTIONS, false},
        {"clean over 14 days and 23 hours", {now - 21 * DAY + 3600, now - 6 * DAY, OPTIONS}, OPTIONS, true},
        {"older bases, short span", {now - 8 * DAY, now - 6 * DAY, OPTIONS}, OPTIONS, true},
    };
    // All cases share one file and so one key; deleting the database each round leaves only the
    // record planted for that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(dbPath().c_str());
        plant(program, c.record);
        Vet::Vetter vetter(dbPath(), c.options, BASES, 14);
        bool keyed = false;
        // Found in every case, even where a scan is still due.
        EXPECT_TRUE(vetter.lookup(program, keyed, false));
        EXPECT_TRUE(keyed);
        EXPECT_EQ(vetter.isChecked(), c.scan);
    }
}

TEST_F(VetterTest, StoreThenLookupSkipsUntilRemoved) {
    Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
    bool keyed = false;
    EXPECT_FALSE(vetter.lookup(program, keyed, false));  // a missing database starts empty
    EXPECT_TRUE(keyed);
    EXPECT_TRUE(vetter.isChecked());
    struct stat status;
    ASSERT_EQ(::stat(dbPath().c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and set-id bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(vetter.store(), 0);
    // Storing the same key again is reported by a return code and throws nothing.
    EXPECT_EQ(vetter.store(), 0x10001);
    EXPECT_TRUE(vetter.lookup(program, keyed, false));
    EXPECT_FALSE(vetter.isChecked());
    EXPECT_EQ(vetter.remove(), 0);
    // Removing a record that is already gone does throw, unlike a repeated store.
    Vet::Error error = errorOf([&] { vetter.remove(); });
    EXPECT_EQ(error.kind, 2);
    EXPECT_EQ(Vet::errorText(error), "Error updating file info in vetter db file err_no=8000004c");
    // Besides showing that the record is gone, this keys the file again for the store that
    // follows.
    EXPECT_FALSE(vetter.lookup(program, keyed, false));

    // Saved at close, read again by the next one.
    EXPECT_EQ(vetter.store(), 0);
    vetter.close();
    Vet::Vetter again(dbPath(), OPTIONS, BASES, 14);
    EXPECT_TRUE(again.lookup(program, keyed, false));
    EXPECT_FALSE(again.isChecked());
}

TEST_F(VetterTest, UnsupportedFilesHaveNoKey) {
    std::string text = dir.file("notes.txt");
    testsupport::writeFile(text, std::string(40000, 'a'));
    Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
    // Starts true, so the test sees that lookup clears it.
    bool keyed = true;
    EXPECT_FALSE(vetter.lookup(text, keyed, false));
    EXPECT_FALSE(keyed);
    EXPECT_TRUE(vetter.isChecked());
    // Without a key from the latest lookup, both calls throw and leave nothing to store or remove.
    for (auto call : {std::function<void()>([&] { vetter.store(); }), std::function<void()>([&] { vetter.remove(); })}) {
        Vet::Error error = errorOf(call);
        EXPECT_EQ(error.kind, 4);
        EXPECT_EQ(Vet::errorText(error), "This file type is not supported");
    }
    // A missing file throws, whereas an unsupported one only returns false.
    Vet::Error missing = errorOf([&] { vetter.lookup(dir.file("absent"), keyed, false); });
    EXPECT_EQ(missing.kind, 3);
    EXPECT_EQ(Vet::errorText(missing), "Error opening file");
}

// Only a regular file reached without a link is keyed: a fifo would block
// the key's reads, and nothing else may pass for the file checked.
TEST_F(VetterTest, OnlyRegularFilesWithoutLinksAreKeyedAndNothingBlocks) {
    const std::string fifo = dir.file("fifo.exe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.exe");
    ASSERT_EQ(::symlink(program.c_str(), link.c_str()), 0);
    const std::string folder = dir.file("folder.exe");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
    bool keyed = false;
    // Leaves the program keyed and stored as clean. If a refused path kept that earlier state, or
    // the link were followed to the program, the checks below would see a known file.
    vetter.lookup(program, keyed, false);
    ASSERT_TRUE(keyed);
    vetter.store();
    for (const std::string& path : {fifo, link, folder}) {
        // With no writer a blocking open of the fifo would never return.
        ::alarm(20);
        // Set again each round, because the lookup before has cleared it.
        keyed = true;
        EXPECT_FALSE(vetter.lookup(path, keyed, false)) << path;
        ::alarm(0);
        EXPECT_FALSE(keyed) << path;
        EXPECT_TRUE(vetter.isChecked()) << path;
    }
}

// The record is stored for the key only while the file at the path is the
// one keyed: content swapped in between key and store is never vouched for.
TEST_F(VetterTest, AFileChangedAfterItsKeyIsNotStored) {
    // As long as the original, which ends in 64 times 'A', so the size alone cannot give the
    // change away.
    const std::string other = fixtures::elf({}) + std::string(64, 'B');
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"renamed over", [&](const std::string& path) {
             // The rename puts a different inode at the path; the next case keeps the inode and
             // replaces its bytes.
             testsupport::writeFile(path + ".b", other);
             ASSERT_EQ(::rename((path + ".b").c_str(), path.c_str()), 0);
         }},
        {"rewritten in place", [&](const std::string& path) { testsupport::writeFile(path, other); }},
        {"same size rewritten", [&](const std::string& path) {
             std::string same = testsupport::readFile(path);
             // Flips the lowest bit of the last byte, turning 'A' into '@'.
             same.back() ^= 1;
             testsupport::writeFile(path, same);
         }},
        {"moved away and back", [&](const std::string& path) {
             // Content and inode stay the same, yet even this has to keep the record from being
             // stored. File systems on Linux commonly update an inode's change time on rename.
             ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
             ASSERT_EQ(::rename((path + ".away").c_str(), path.c_str()), 0);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path of its own for each case: the name is part of the key, so a record from one case
        // cannot answer for another.
        const std::string path = dir.file("swap" + std::to_string(n++) + ".exe");
        const std::string original = fixtures::elf({}) + std::string(64, 'A');
        testsupport::writeFile(path, original);
        Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
        bool keyed = false;
        EXPECT_FALSE(vetter.lookup(path, keyed, false)) << c.name;
        ASSERT_TRUE(keyed) << c.name;
        // Time stamps of the change must differ from the key's.
        ::usleep(20000);
        c.change(path);
        // A withheld record is no error and still returns 0, so only the lookups that follow can
        // tell.
        EXPECT_EQ(vetter.store(), 0) << c.name;
        // Neither what replaced it nor the original content is known clean.
        EXPECT_FALSE(vetter.lookup(path, keyed, false)) << c.name;
        testsupport::writeFile(path, original);
        // The restored content must be unknown too, which shows that nothing was stored under the
        // first key. It also keys the file afresh for the store below.
        EXPECT_FALSE(vetter.lookup(path, keyed, false)) << c.name;
        // Unchanged, the same steps store.
        vetter.store();
        EXPECT_TRUE(vetter.lookup(path, keyed, false)) << c.name;
    }
}

TEST_F(VetterTest, MailObjectsOfOneContentShareAKey) {
    std::string first = dir.file("a.eml.part");
    std::string second = dir.file("b.eml.part");
    std::string other = dir.file("c.exe");
    testsupport::writeFile(first, fixtures::elf({}));
    testsupport::writeFile(second, fixtures::elf({}));
    testsupport::writeFile(other, fixtures::elf({}));
    Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
    bool keyed = false;
    // With the last argument true the file name stays out of the key, so two names with one
    // content meet in one record.
    vetter.lookup(first, keyed, true);
    vetter.store();
    EXPECT_TRUE(vetter.lookup(second, keyed, true));
    EXPECT_FALSE(vetter.lookup(other, keyed, false));  // the name is part of a file's key
    // The file just found as a mail object is unknown under its name: the two kinds of key do not
    // stand in for each other.
    EXPECT_FALSE(vetter.lookup(second, keyed, false));
}

// A folder, a link to a file, a link to nothing and a path in a missing folder all fail alike. The
// error comes from lookup and not from the constructor, so making a Vetter does not yet show that
// its database can be used.
TEST_F(VetterTest, UnusableDatabasePaths) {
    std::filesystem::create_directory(dir.file("folder.db"));
    testsupport::writeFile(dir.file("target"), "keep");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link.db").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.db").c_str()), 0);
    for (const char* name : {"folder.db", "link.db", "dangling.db", "missing/x.db"}) {
        SCOPED_TRACE(name);
        Vet::Vetter vetter(dir.file(name), OPTIONS, BASES, 14);
        bool keyed = true;
        Vet::Error error = errorOf([&] { vetter.lookup(program, keyed, false); });
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(Vet::errorText(error), "Can't create vetter db file err_no=ffffffff");
        EXPECT_FALSE(keyed);
    }
    // Opening through the dangling link would have created its target, and opening through the
    // other could have overwritten "keep".
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    EXPECT_EQ(testsupport::readFile(dir.file("target")), "keep");
}

TEST_F(VetterTest, ErrorTexts) {
    // The code does not fit a positive int, hence the cast; it is printed as its unsigned bit
    // pattern.
    EXPECT_EQ(Vet::errorText({0, static_cast<int>(0x800000d1u)}), "Can't create vetter db file err_no=800000d1");
    EXPECT_EQ(Vet::errorText({1, static_cast<int>(0x80000040u)}),
              "Error getting file info from vetter db file err_no=80000040");
    // Kinds past the known ones and negative kinds share one text.
    EXPECT_EQ(Vet::errorText({7, 0}), "Unknown vetter error");
    EXPECT_EQ(Vet::errorText({-1, 0}), "Unknown vetter error");
}

TEST_F(VetterTest, FilesOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files owned by another user";
    std::string lock = dbPath() + "_Lock";
    testsupport::writeFile(dir.file("target"), "keep");
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"database of nobody", [&] {
             testsupport::writeFile(dbPath(), "");
             ASSERT_EQ(::chown(dbPath().c_str(), 65534, 65534), 0);
         }},
        {"lock file of nobody", [&] {
             testsupport::writeFile(lock, "");
             ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
         }},
        {"lock file is a link", [&] { ASSERT_EQ(::symlink(dir.file("target").c_str(), lock.c_str()), 0); }},
        {"database is a link", [&] { ASSERT_EQ(::symlink(dir.file("target").c_str(), dbPath().c_str()), 0); }},
    };
    // The unlinks at the end of each round take away the link itself and not its target, so "keep"
    // is still there to be checked in the next round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
        bool keyed = true;
        EXPECT_EQ(errorOf([&] { vetter.lookup(program, keyed, false); }).kind, 0);
        EXPECT_EQ(testsupport::readFile(dir.file("target")), "keep");
        ::unlink(dbPath().c_str());
        ::unlink(lock.c_str());
    }

    // The shared table's file of another user.
    {
        // The inner scope ends the Vetter, and with it its hold on the shared table, before the
        // folder is listed.
        Vet::Vetter owner(dbPath(), OPTIONS, BASES, 14);
        bool keyed = false;
        owner.lookup(program, keyed, false);
    }
    std::vector<std::string> tables;
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    for (const auto& entry : std::filesystem::directory_iterator(layerTempPath()))
        if (entry.path().filename().string().rfind("libcompat_SFDB", 0) == 0) tables.push_back(entry.path().string());
    EXPECT_TRUE(tables.empty());  // gone with its last holder
    // Holding the database open keeps its table file in place long enough to learn the name, which
    // the test finds by listing the folder.
    SFDB* probe = nullptr;
    ASSERT_EQ(SFDB_Open(&probe, dbPath().c_str(), 12, 1), 0);
    std::string table;
    for (const auto& entry : std::filesystem::directory_iterator(layerTempPath()))
        if (entry.path().filename().string().rfind("libcompat_SFDB", 0) == 0) table = entry.path().string();
    ASSERT_FALSE(table.empty());
    // Read while the probe still holds the table, because the close removes the file. The same
    // bytes are then put back and given to another user, so the owner is what sets it apart.
    std::string copy = testsupport::readFile(table);
    SFDB_Close(probe);
    testsupport::writeFile(table, copy);
    ASSERT_EQ(::chown(table.c_str(), 65534, 65534), 0);
    Vet::Vetter vetter(dbPath(), OPTIONS, BASES, 14);
    bool keyed = true;
    EXPECT_EQ(errorOf([&] { vetter.lookup(program, keyed, false); }).kind, 0);
    // The lookup fails without deleting the other user's file.
    EXPECT_TRUE(std::filesystem::exists(table));
}

}  // namespace
