// The FTP client against vsftpd on loopback: one login for many files, a
// missing file between them, resumed files, active mode and the limits the
// client keeps on what the server sends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ftp_rig.h"
#include "netservers.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::patternBytes;
using transporttest::Rig;
using transporttest::sessionGet;

namespace {

// Runs one vsftpd for the whole suite and fetches its files through sessions, comparing the
// targets with the served files and the commands with the server's log. SetUpTestSuite writes the
// files and starts the server; SetUp gives each test an empty target folder and remembers where
// the shared log ends, so that serverLog() returns just the lines that follow. Tests that count
// commands close the session first and wait for QUIT to be logged. If the server did not start,
// every test fails in SetUp with the stored reason.
class VsftpdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        // vsftpd drops its rights: the served files must be readable by others.
        std::filesystem::permissions(folder->path(), std::filesystem::perms(0711));
        const std::string root = folder->file("root");
        std::filesystem::create_directories(root + "/bases");
        // Set explicitly, because the modes that create_directories gives depend on the umask of
        // whoever runs the tests.
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        std::filesystem::permissions(root + "/bases", std::filesystem::perms(0755));
        // Sizes are multiples of 70001, from 70001 to 350005, and the seeds differ, so a mixed-up
        // file cannot match by accident.
        for (int i = 1; i <= 5; ++i) put(root + "/bases/f" + std::to_string(i) + ".bin", patternBytes(size_t(i) * 70001, i));
        put(root + "/bases/big.bin", patternBytes(400000, 9));
        put(root + "/bases/empty.bin", std::string());
        ftp.reset(new netservers::Vsftpd(folder->file("vsftpd"), root));
        if (!ftp->start()) startError = ftp->error();
    }
    static void TearDownTestSuite() {
        // The server is stopped before the folder it serves from is deleted.
        ftp.reset();
        folder.reset();
    }
    static void put(const std::string& path, const std::string& bytes) {
        writeFile(path, bytes);
        std::filesystem::permissions(path, std::filesystem::perms(0644));
    }
    void SetUp() override {
        ASSERT_EQ(startError, "");
        // With one folder for all tests, a file left by an earlier test would be taken for a
        // partial target and resumed.
        dest = folder->file("dest" + std::to_string(++testNumber)) + "/";
        std::filesystem::create_directories(dest);
        logStart = readFile(ftp->log()).size();
    }
    static std::string source() { return "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/bases/"; }
    static std::string served(const std::string& name) { return readFile(folder->file("root") + "/bases/" + name); }
    // The server's log lines written since the test began.
    std::string serverLog() const { return readFile(ftp->log()).substr(logStart); }
    // vsftpd logs a command after the client sent it: wait (bounded) until the
    // log holds the text.
    std::string serverLogOnceHolding(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string seen = serverLog();
        // The search starts at logStart, so the same command logged for an earlier test cannot end
        // the wait.
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = serverLog();
        }
        return seen;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Vsftpd> ftp;
    static std::string startError;
    static int testNumber;
    std::string dest;
    size_t logStart = 0;
};

std::unique_ptr<testsupport::TempDir> VsftpdTest::folder;
std::unique_ptr<netservers::Vsftpd> VsftpdTest::ftp;
std::string VsftpdTest::startError;
int VsftpdTest::testNumber = 0;

TEST_F(VsftpdTest, PassiveFilesShareOneLoginAndAMissingFileKeepsIt) {
    Rig rig;
    const char* names[] = {"f1.bin", "f2.bin", "nothere.bin", "f3.bin", "f4.bin", "empty.bin", "f5.bin"};
    uint64_t expected = 0;
    for (const char* name : names) {
        const int result = sessionGet(rig, source(), name, dest);
        if (std::string(name) == "nothere.bin") {
            // A missing file is result 6 and leaves the session usable: the files after it arrive
            // without a new login.
            EXPECT_EQ(result, 6) << rig.trace();
            continue;
        }
        ASSERT_EQ(result, 0) << name << "\n" << rig.trace();
        EXPECT_TRUE(readFile(dest + name) == served(name)) << name;
        expected += served(name).size();
    }
    // 70001 * (1 + 2 + 3 + 4 + 5) = 1050015; the missing and the empty file add nothing.
    EXPECT_EQ(rig.callbacks.receivedBytes, expected);
    EXPECT_EQ(rig.session.address.mode, PROTOCOL_PASSIVE_FTP);
    rig.session.closeFtpSession();
    // QUIT is the last command of the session, so once it is logged the counts below are complete.
    const std::string log = serverLogOnceHolding("\"QUIT\"");
    EXPECT_EQ(count(log, "\"USER anonymous\""), 1u) << log;
    // One PASV for each of the seven names: the missing and the empty file open a data connection
    // too.
    EXPECT_EQ(count(log, "\"PASV\""), 7u) << log;
    // The anonymous password is the identity text and "@".
    EXPECT_NE(log.find("anon password \"lyrtest@\""), std::string::npos) << log;
    EXPECT_EQ(count(log, "\"QUIT\""), 1u);
    EXPECT_TRUE(rig.traced("Sending FTP command 'TYPE I'"));
    EXPECT_TRUE(rig.traced("Sending FTP command 'RETR bases/f1.bin'"));
}

TEST_F(VsftpdTest, AResumedFileCountsOnlyItsTail) {
    Rig rig;
    const std::string whole = served("big.bin");
    writeFile(dest + "big.bin", whole.substr(0, 123457));
    // The size given is that of the whole file, not of the missing tail: 123457 bytes are there
    // and 400000 - 123457 = 276543 are still to come.
    ASSERT_EQ(sessionGet(rig, source(), "big.bin", dest, int(whole.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "big.bin") == whole);
    EXPECT_EQ(rig.callbacks.receivedBytes, whole.size() - 123457);
    EXPECT_TRUE(rig.traced("Sending FTP command 'REST 123457'"));
    EXPECT_NE(serverLogOnceHolding("350 Restart").find("350 Restart position accepted (123457)"), std::string::npos);
}

TEST_F(VsftpdTest, ActiveModeAndTheSameUrlSwitchingModesKeepTheLogin) {
    Rig rig;
    ASSERT_EQ(sessionGet(rig, source(), "f2.bin", dest, -1, true), 0) << rig.trace();
    EXPECT_EQ(rig.session.address.mode, PROTOCOL_ACTIVE_FTP);
    EXPECT_TRUE(rig.traced("Sending FTP command 'PORT 127,0,0,1,"));
    // Active mode that was asked for can be switched back, unlike the active mode a session falls
    // into after a failed passive connection, which stays.
    ASSERT_EQ(sessionGet(rig, source(), "f3.bin", dest, -1, false), 0) << rig.trace();
    EXPECT_EQ(rig.session.address.mode, PROTOCOL_PASSIVE_FTP);
    ASSERT_EQ(sessionGet(rig, source(), "f4.bin", dest, -1, true), 0) << rig.trace();
    for (const char* name : {"f2.bin", "f3.bin", "f4.bin"}) EXPECT_TRUE(readFile(dest + name) == served(name)) << name;
    rig.session.closeFtpSession();
    const std::string log = serverLogOnceHolding("\"QUIT\"");
    EXPECT_EQ(count(log, "\"USER anonymous\""), 1u) << log;
    // The modes run active, passive, active: two PORT commands and one PASV, with a single USER
    // for all three.
    EXPECT_EQ(count(log, "\"PORT "), 2u) << log;
    EXPECT_EQ(count(log, "\"PASV\""), 1u) << log;
}

TEST_F(VsftpdTest, MoreDataThanTheIndexPromisesFailsAndTheNextFileLogsInAgain) {
    Rig rig;
    // The index promises 1000 bytes but the server sends 70001, so the transfer is broken off in
    // the middle.
    ASSERT_EQ(sessionGet(rig, source(), "f1.bin", dest, 1000), 28);
    EXPECT_TRUE(rig.traced("FTP get file error: data of file '/f1.bin' passes its expected size 1000")) << rig.trace();
    EXPECT_LE(readFile(dest + "f1.bin").size(), 102400u + 1000u);
    ASSERT_EQ(sessionGet(rig, source(), "f1.bin", dest), 0);
    rig.session.closeFtpSession();
    // The broken transfer costs the session its login, so the second fetch logs in again, which
    // makes two USER commands.
    EXPECT_EQ(count(serverLogOnceHolding("\"QUIT\""), "\"USER anonymous\""), 2u);
}

TEST_F(VsftpdTest, ANameHoldingALineBreakIsNeverSent) {
    Rig rig;
    // Sent as it stands, the first name would end the RETR line and make DELE a command of its
    // own. The last name is built with its length, 4, because the constructor without a length
    // would stop at the NUL.
    for (const std::string& name : {std::string("f1.bin\r\nDELE f2.bin"), std::string("f1.bin\nX"), std::string("f1\0x", 4)}) {
        EXPECT_EQ(sessionGet(rig, source(), name, dest), 28);
        EXPECT_TRUE(rig.traced("holds CR, LF or NUL"));
    }
    // The names are refused before any connection is made. This check has to come before the valid
    // fetch below, which does connect.
    EXPECT_EQ(serverLog().find("CONNECT"), std::string::npos);
    ASSERT_EQ(sessionGet(rig, source(), "f1.bin", dest), 0);
}

}  // namespace

namespace {

// The kit's fetch command over FTP and a folder: the one session of the run.
TEST_F(VsftpdTest, KitFetchCommandTakesFtpUrlsAndFolders) {
    testsupport::TempDir run;
    // With passiveFtp=0 the run uses active mode, which the PORT command in its error output
    // confirms further down.
    writeFile(run.file("settings"), "networkTimeout=10\npassiveFtp=0\n");
    testsupport::ProgramOptions options;
    options.folder = run.path().string();
    const std::string root = folder->file("root") + "/bases/";
    const auto result = testsupport::runProgram(
        {transporttest::kitProgram(), "fetch", run.file("settings"), dest, source() + "f1.bin#70001",
         source() + "nothere.bin", source() + "f2.bin", root + "f3.bin#210003"},
        options);
    // One missing file is enough for exit status 1, although the other three are fetched, also
    // those listed after it.
    EXPECT_EQ(result.status, 1) << result.err;
    for (const char* line : {"fetch f1.bin|0\n", "fetch nothere.bin|6\n", "fetch f2.bin|0\n", "fetch f3.bin|0\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out << result.err;
    // The total covers both kinds of source: 70001 + 140002 over FTP and 210003 from the folder
    // make 420006.
    EXPECT_NE(result.out.find("bytes " + std::to_string(70001 + 140002 + 210003) + "\n"), std::string::npos);
    for (const char* name : {"f1.bin", "f2.bin", "f3.bin"}) EXPECT_TRUE(readFile(dest + name) == served(name)) << name;
    EXPECT_NE(result.err.find("Sending FTP command 'PORT "), std::string::npos);
    EXPECT_EQ(count(serverLogOnceHolding("\"QUIT\""), "\"USER anonymous\""), 1u);
}

}  // namespace
