// Copies from a folder source through the download session: size checks
// against the index entry, resumed and redone targets, and path building.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ftp_rig.h"
#include "testsupport/tempdir.h"
#include "transport/nettransfer.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::patternBytes;
using transporttest::Rig;
using transporttest::sessionGet;

namespace {

// Builds a source folder and an empty target folder in a temporary directory, runs copies through
// the rig's session and judges them by result code, target bytes, counted bytes and trace lines.
// SetUp ends both paths with a slash because the tests append file names to them directly. What
// already lies at the target decides how a copy goes: a shorter file is continued, a longer one is
// replaced. The path test at the end needs no fixture and checks the joining of strings without
// copying.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = folder.file("updates") + "/";
        dest = folder.file("dest") + "/";
        std::filesystem::create_directories(source + "bases");
        std::filesystem::create_directories(dest);
        body = patternBytes(250000, 5);
        writeFile(source + "bases/a.dat", body);
        writeFile(source + "bases/empty.dat", std::string());
    }
    int get(const std::string& name, int size, const std::string& relative = "bases/") {
        return sessionGet(rig, source, name, dest, size, false, relative);
    }

    // Declared first and so destroyed last: the directory outlives the rig, whose session works on
    // files inside it.
    testsupport::TempDir folder;
    Rig rig;
    std::string source, dest, body;
};

TEST_F(FolderTest, CopiesWithAKnownOrUnknownSize) {
    for (int size : {-1, 250000}) {
        // Without the removal the second round would find a complete target and not copy the file
        // again.
        std::filesystem::remove(dest + "a.dat");
        ASSERT_EQ(get("a.dat", size), 0) << rig.trace();
        EXPECT_TRUE(readFile(dest + "a.dat") == body);
    }
    // The counter runs on across both copies of one session: 2 * 250000 = 500000 bytes.
    EXPECT_EQ(rig.callbacks.receivedBytes, 2 * body.size());
    EXPECT_EQ(rig.session.address.mode, PROTOCOL_FILE);
    EXPECT_EQ(rig.session.outputFile, nullptr);
    EXPECT_TRUE(rig.session.entry.fileName.empty());
}

TEST_F(FolderTest, SizeChecksAgainstTheEntry) {
    // An empty line text demands that nothing is recorded. With an expected size of 100, a missing
    // and an empty source both end as a silent 3; with size 0 the copy gets as far as opening the
    // source, so the failure is traced.
    struct Case {
        const char* name;
        int size;
        int result;
        std::string line;
    } cases[] = {
        {"a.dat", 249999, 17, "File presents on source but its size 250000 differs from expected 249999 for '" +
                                  source + "bases/a.dat'"},
        {"a.dat", 250001, 17, "differs from expected 250001"},
        {"missing.dat", 100, 3, ""},
        {"empty.dat", 100, 3, ""},
        {"missing.dat", 0, 3, "Get file error: failed to open source file '" + source + "bases/missing.dat', last error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        // Lines of the previous case must not satisfy, or spoil, the check of this one.
        rig.recorder.clear();
        EXPECT_EQ(get(c.name, c.size), c.result);
        if (c.line.empty()) EXPECT_TRUE(rig.recorder.lines().empty()) << rig.trace();
        else EXPECT_TRUE(rig.traced(c.line)) << rig.trace();
        // The failure must come before the target is created, or an empty file would be left
        // behind.
        EXPECT_FALSE(std::filesystem::exists(dest + c.name));
    }
}

TEST_F(FolderTest, APartialTargetGetsOnlyTheTail) {
    writeFile(dest + "a.dat", body.substr(0, 100000));
    ASSERT_EQ(get("a.dat", 250000), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "a.dat") == body);
    // 250000 - 100000 = 150000: bytes already at the target are not counted as received.
    EXPECT_EQ(rig.callbacks.receivedBytes, 150000u);
}

TEST_F(FolderTest, ATargetLongerThanItsSourceIsCopiedAfresh) {
    writeFile(dest + "a.dat", std::string(300000, 'x'));
    // Size -1 turns off the check against the entry, so the lengths of the two files, 300000
    // against 250000, decide alone.
    ASSERT_EQ(get("a.dat", -1), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "a.dat") == body);
    EXPECT_EQ(rig.callbacks.receivedBytes, body.size());
    EXPECT_TRUE(rig.traced("is longer than its source"));
}

TEST_F(FolderTest, ACancelledCopyStops) {
    rig.callbacks.cancelAfter(0);
    EXPECT_EQ(get("a.dat", -1), 19);
    EXPECT_EQ(rig.callbacks.receivedBytes, 0u);
}

TEST_F(FolderTest, AnUnwritableTargetIsAJournalledFileError) {
    const std::string blocked = dest + "a.dat";
    std::filesystem::create_directories(blocked);  // a folder where the file should go
    const int result = get("a.dat", -1);
    EXPECT_EQ(result, 18) << rig.trace();
    // The folder's size makes it look like a partial target: the update open fails.
    EXPECT_TRUE(rig.traced("Get file error: failed to open in target file '" + blocked + "' in 'r+bc' mode, last error"))
        << rig.trace();
    EXPECT_TRUE(rig.recorder.contains("journal: event 18 '" + blocked + "'")) << rig.trace();
}

TEST_F(FolderTest, BytesTheFileSystemRefusesAtTheCloseAreAFailure) {
    // The last buffered bytes go out at the close: a full device refuses them.
    writeFile(source + "bases/small.dat", std::string(100, 'x'));
    ASSERT_EQ(::symlink("/dev/full", (dest + "small.dat").c_str()), 0);
    const int result = get("small.dat", -1);
    // Just a non-zero result is required here; the trace line below pins down which operation
    // failed.
    EXPECT_NE(result, 0) << rig.trace();
    EXPECT_TRUE(rig.traced("Write operation error on file '" + dest + "small.dat'")) << rig.trace();
    EXPECT_EQ(rig.session.outputFile, nullptr);
}

TEST(TransferPaths, RemoteAndTargetPathsJoinTheSessionParts) {
    Rig rig;
    // A lone "/" as entry URL or target folder adds nothing to the path, and keepSlash set to
    // false drops the leading slash of the remote path. Thus "/", "/" and "/" without the slash
    // give plain "a.dat" for both paths.
    struct Case {
        const char* relativePath;
        const char* entryUrl;
        const char* target;
        bool keepSlash;
        const char* remote;
        const char* local;
    } cases[] = {
        {"/mnt/updates/", "bases/", "/tmp/t/", true, "/mnt/updates/bases/a.dat", "/tmp/t/a.dat"},
        {"/mnt/updates/", "bases/", "/tmp/t/", false, "mnt/updates/bases/a.dat", "/tmp/t/a.dat"},
        {"/", "/", "/", false, "a.dat", "a.dat"},
        {"/pub/", "/", "/x/", true, "/pub/a.dat", "/x/a.dat"},
    };
    for (const Case& c : cases) {
        rig.session.address.relativePath = c.relativePath;
        rig.session.setTargetPath(c.target);
        rig.session.setFile(FileInfo(STRING("a.dat"), STRING(c.entryUrl)));
        netSMB transfer(rig.session);
        transfer.buildRemotePath(c.keepSlash);
        transfer.buildTargetPath();
        EXPECT_EQ(transfer.remotePath, c.remote);
        EXPECT_EQ(transfer.targetPath, c.local);
    }
}

}  // namespace
