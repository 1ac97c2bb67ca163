/*
 * Checks how a list of changed files is stored as rollback information in an INI file and read
 * back. Saving writes an index section plus one section per changed entry, with an MD5 taken from
 * the rollback copy of a modified file. Loading follows the index and passes over entries it
 * cannot use. When a rollback folder is given to the constructor, the committed transaction record
 * beside that folder can serve as the source instead. The INI object reaches the disk at the end
 * of its block at the latest, so file contents are compared after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/inifile.h"
#include "files/rollbackinfo.h"
#include "recordinghosts.h"
#include "testsupport/tempdir.h"

using VXUPD::FileInfo;
using VXUPD::IniFile;
using VXUPD::RollbackInfo;

namespace {

struct UpdRollbackInfo : ::testing::Test {
    testsupport::TempDir dir;
    updtest::Recorder recorder;
    updtest::RecordingLog log{recorder};
    std::string conf() const { return dir.file("rollback.conf"); }
};

// Status 0 is unchanged, 1 modified and 2 added; saving turns the last two into the words
// "Modified" and "Added".
FileInfo changed(int status, const std::string& name) {
    FileInfo entry(name, "/bases/");
    entry.localPath = "/opt/bases/";
    entry.change.status = status;
    return entry;
}

}  // namespace

TEST_F(UpdRollbackInfo, WritesTheListAndItsSections) {
    std::filesystem::create_directories(dir.file("rb/bases"));
    // Only the modified entry needs a copy on disk, at folder plus "/bases/" plus name. For b.dat,
    // which is added, no old version exists and none is looked for.
    testsupport::writeFile(dir.file("rb/bases/a.dat"), "abc");
    FileInfo a = changed(1, "a.dat");
    a.components = {"x", "y"};
    // The unchanged entry stands first on purpose, to show that it gets no index line and uses up
    // no number: a.dat becomes entry0 and b.dat entry1.
    std::vector<FileInfo> files = {changed(0, "u.dat"), a, changed(2, "b.dat")};
    {
        IniFile ini(conf(), &log);
        ASSERT_TRUE(RollbackInfo(ini, &log).save(files, dir.file("rb") + "/"));
    }
    // The MD5 is stored as base64 of its 16 raw bytes, which gives 24 characters. The added entry
    // has no MD5 line at all, while its empty component list is still written.
    EXPECT_EQ(testsupport::readFile(conf()),
              "[AvailableForRollback]\nentry0=0(a.dat)\nentry1=1(b.dat)\n"
              "[AvailableForRollback:0(a.dat)]\nFileName=a.dat\nRelativeSrvPath=/bases/\nLocalPath=/opt/bases/\n"
              "ChangeStatus=Modified\nComponents=x,y\nMD5=kAFQmDzST7DWlj99KOF/cg==\n"
              "[AvailableForRollback:1(b.dat)]\nFileName=b.dat\nRelativeSrvPath=/bases/\nLocalPath=/opt/bases/\n"
              "ChangeStatus=Added\nComponents=\n");
    // Positions count over the whole list, the unchanged entry included.
    EXPECT_TRUE(recorder.contains("log: Saving rollback files: , a.dat Modified, b.dat Added"));
}

TEST_F(UpdRollbackInfo, AMissingRollbackCopyKeepsTheOldFile) {
    testsupport::writeFile(conf(), "[AvailableForRollback]\nentry0=0(old.dat)\n");
    {
        IniFile ini(conf(), &log);
        // A modified entry whose copy was never put into the rollback folder, so its MD5 cannot be
        // computed and the save has to fail.
        std::vector<FileInfo> files = {changed(1, "a.dat")};
        EXPECT_FALSE(RollbackInfo(ini, &log).save(files, dir.file("rb") + "/"));
        // Loading alone marks the object as changed. Without this call its destructor would write
        // over the file that the test expects to find as it was.
        ini.forgetChanges();
    }
    // The folder ends with a slash and the server path starts with one, hence the double slash in
    // the message.
    EXPECT_TRUE(recorder.contains("log: Rollback is not created, failed to calculate md5 for '" + dir.file("rb") +
                                  "//bases/a.dat'"));
    EXPECT_EQ(testsupport::readFile(conf()), "[AvailableForRollback]\nentry0=0(old.dat)\n");
}

TEST_F(UpdRollbackInfo, LoadingStopsAtAGapAndSkipsBadSections) {
    // Three cases in one file: entry0 is complete but has an unknown status, entry1 lacks
    // LocalPath, and entry3 is complete but follows a gap, since there is no entry2.
    testsupport::writeFile(conf(),
                           "[AvailableForRollback]\nentry0=0(a.dat)\nentry1=1(b.dat)\nentry3=3(d.dat)\n"
                           "[AvailableForRollback:0(a.dat)]\nFileName=a.dat\nRelativeSrvPath=/b/\nLocalPath=/l/\n"
                           "ChangeStatus=Strange\nComponents=a,b;c\nMD5=YWJj\n"
                           "[AvailableForRollback:1(b.dat)]\nFileName=b.dat\nRelativeSrvPath=/b/\n"
                           "ChangeStatus=Modified\n"
                           "[AvailableForRollback:3(d.dat)]\nFileName=d.dat\nRelativeSrvPath=/b/\nLocalPath=/l/\n"
                           "ChangeStatus=Added\n");
    IniFile ini(conf(), &log);
    ini.forgetChanges();
    std::vector<FileInfo> loaded;
    ASSERT_TRUE(RollbackInfo(ini, &log).load(loaded));
    // Reading the index ends at the missing entry2, so d.dat is not reached although its section
    // is sound. b.dat was reached and dropped, and the load as a whole still succeeds.
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].fileName.str(), "a.dat");
    // An unknown status word does not reject the entry; it falls back to 0, unchanged.
    EXPECT_EQ(loaded[0].change.status, 0);
    // Both the comma and the semicolon separate components on loading, although saving writes
    // commas.
    EXPECT_EQ(loaded[0].components, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(std::string(loaded[0].md5.begin(), loaded[0].md5.end()), "abc");
    EXPECT_TRUE(recorder.contains("log: Read rollback file information error: no 'LocalPath' value found"));
    EXPECT_TRUE(recorder.contains("log: Invalid content of 'AvailableForRollback:1(b.dat)' section, skipping"));
    EXPECT_FALSE(recorder.contains("d.dat'"));
}

TEST_F(UpdRollbackInfo, PathsThatLeaveTheRollbackFolderAreSkipped) {
    // The first entry climbs with its name, the second with its path: "a/../../b/" goes one level
    // down and two up, ending outside the folder where it began.
    testsupport::writeFile(conf(),
                           "[AvailableForRollback]\nentry0=0(x)\nentry1=1(y)\n"
                           "[AvailableForRollback:0(x)]\nFileName=../x\nRelativeSrvPath=/b/\nLocalPath=/l/\n"
                           "ChangeStatus=Modified\n"
                           "[AvailableForRollback:1(y)]\nFileName=y\nRelativeSrvPath=a/../../b/\nLocalPath=/l/\n"
                           "ChangeStatus=Modified\n");
    IniFile ini(conf(), &log);
    ini.forgetChanges();
    std::vector<FileInfo> loaded;
    ASSERT_TRUE(RollbackInfo(ini, &log).load(loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(recorder.count("section, skipping"), 2u);

    std::vector<FileInfo> none;
    IniFile empty(dir.file("other.conf"), nullptr);
    // Nothing in the list has changed, so no copy is read and the folder need not exist.
    EXPECT_TRUE(RollbackInfo(empty, nullptr).save({changed(0, "u")}, "/nowhere/"));
    EXPECT_EQ(testsupport::readFile(dir.file("other.conf")), "");
    EXPECT_TRUE(RollbackInfo(empty, nullptr).load(none));
    EXPECT_TRUE(none.empty());
}

TEST(UpdRollbackComponents, FilterLeavesOutSharedComponents) {
    // The result is true when the two lists share no component, which holds whenever one is empty.
    // Case is ignored, so "A" meets "a", but whole names are compared, so "ab" does not meet "a".
    EXPECT_TRUE(RollbackInfo::componentsMatch({}, {"a"}));
    EXPECT_TRUE(RollbackInfo::componentsMatch({"a"}, {}));
    EXPECT_FALSE(RollbackInfo::componentsMatch({"A"}, {"a", "b"}));
    EXPECT_TRUE(RollbackInfo::componentsMatch({"ab"}, {"a"}));
}

// A committed transaction record is read in place of the list only when it
// says the installed files were whole before; discarding the information takes
// the record and the copies it lists, and nothing outside the rollback folder.
TEST_F(UpdRollbackInfo, ARecordOfDamagedFilesIsNoSourceAndDiscardTakesItWithItsCopies) {
    const std::string folder = dir.file("rb") + "/";
    // The record lies beside the rollback folder, named after it without the closing slash, so
    // emptying the folder does not take it along.
    const std::string record = dir.file("rb.transaction");
    // Puts back the copy, the outside file and the record, so that each case starts alike. The
    // second entry's "../" leads from the rollback folder to outside.dat, a file that really
    // exists and must survive.
    auto writeRecord = [&](const std::string& consistent) {
        std::filesystem::create_directories(folder + "bases");
        testsupport::writeFile(folder + "bases/a.dat", "old");
        testsupport::writeFile(dir.file("outside.dat"), "not a copy");
        testsupport::writeFile(record, "[Transaction]\nState=committed\n" + consistent +
                                           "Count=2\n[Entry:0]\nFileName=a.dat\nRelativeSrvPath=bases/\n"
                                           "LocalPath=/opt/bases/\nChangeStatus=Modified\n"
                                           "[Entry:1]\nFileName=outside.dat\nRelativeSrvPath=../\n"
                                           "LocalPath=/opt/bases/\nChangeStatus=Modified\n");
    };
    struct Case {
        const char* line;
        size_t entries;
    };
    // A record without the line counts as consistent. Two entries are listed but one is expected,
    // since the outside one is dropped. With the value 0 the load still succeeds and finds
    // nothing.
    for (const Case& c : {Case{"", 1}, Case{"LocalFilesConsistent=1\n", 1}, Case{"LocalFilesConsistent=0\n", 0}}) {
        SCOPED_TRACE(c.line);
        writeRecord(c.line);
        IniFile ini(conf(), &log);
        std::vector<FileInfo> loaded;
        ASSERT_TRUE(RollbackInfo(ini, &log, folder).load(loaded));
        EXPECT_EQ(loaded.size(), c.entries);
    }

    testsupport::writeFile(conf(), "[AvailableForRollback]\nentry0=0(old.dat)\n");
    {
        IniFile ini(conf(), &log);
        EXPECT_TRUE(RollbackInfo(ini, &log, folder).discard(folder));
        // Loading through the same object after the discard shows that neither the list nor the
        // record is left as a source.
        std::vector<FileInfo> loaded;
        ASSERT_TRUE(RollbackInfo(ini, &log, folder).load(loaded));
        EXPECT_TRUE(loaded.empty());
    }
    EXPECT_EQ(testsupport::readFile(conf()), "");
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(folder + "bases/a.dat"));
    // The record listed this file too, but its path leaves the rollback folder, so discarding must
    // pass it by.
    EXPECT_TRUE(std::filesystem::exists(dir.file("outside.dat")));
}
