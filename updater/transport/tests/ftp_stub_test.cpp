// The FTP client against the scripted stub: the replies and connections no
// real server gives on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ftp_rig.h"
#include "netservers.h"
#include "testsupport/tempdir.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::patternBytes;
using transporttest::Rig;
using transporttest::sessionGet;

namespace {

// Starts a stub server whose script replaces chosen replies or connections, fetches from it
// through a session and checks the result code, the target bytes, the trace and the commands the
// stub recorded. A test calls start() before source(), which needs the running stub for its port.
// Loops over several scripts make a new Rig for each, so that login and mode start afresh, and end
// the stub before the next one starts. Counts of USER, PASV and PORT in the record show whether
// the client kept its login and which mode it used.
class FtpStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.file("root/pub"));
        body = patternBytes(150000, 3);
        writeFile(folder.file("root/pub/a.bin"), body);
        writeFile(folder.file("root/pub/b.bin"), patternBytes(5000, 4));
        dest = folder.file("dest") + "/";
        std::filesystem::create_directories(dest);
        // This holds for the fixture's own rig. A test that makes another Rig sets the time-out
        // there when its timing matters.
        rig.session.setTimeout(3);
    }
    // Starts the stub with the script; false with the reason on failure.
    void start(const std::string& script) {
        stub.reset(new netservers::FtpStub(folder.file("stub"), transporttest::ftpStubProgram(), script,
                                           folder.file("root")));
        // The ASSERT macros need a void function, so a stub that does not start is reported as a
        // fatal failure with its error text instead of being returned.
        ASSERT_TRUE(stub->start()) << stub->error();
    }
    // A login brings its own "@" at the end, as in "name:password@"; without one the URL has no
    // user part and the client logs in as anonymous.
    std::string source(const std::string& login = std::string()) const {
        return "ftp://" + login + "127.0.0.1:" + std::to_string(stub->port()) + "/pub/";
    }
    std::string commands() const { return readFile(stub->record()); }
    // The stub records a command after the client sent it: wait (bounded) for
    // the record to hold the text.
    std::string commandsOnceHolding(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string seen = commands();
        // When the five seconds run out, the text seen so far is returned, so the caller's
        // comparison fails and shows what was really recorded.
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = commands();
        }
        return seen;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Members are destroyed in reverse order: the rig with its session goes first, then the stub,
    // and last the folder that holds the stub's files.
    testsupport::TempDir folder;
    std::unique_ptr<netservers::FtpStub> stub;
    Rig rig;
    std::string body;
    std::string dest;
};

TEST_F(FtpStubTest, GreetingsAndLoginRepliesTheClientPassesOver) {
    struct Case {
        const char* script;
    } cases[] = {
        {"greeting 220-Welcome\\r\\n220-to the stub\\r\\n220 ready\\r\\n"},
        {"reply USER 230 in already\\r\\n\nreply PASS 230 still in\\r\\n"},
        // Lines without a number are skipped, whatever their length.
        {"reply PASV hello\\r\\nabc\\r\\n227 Entering Passive Mode (127,0,0,1,%P)\\r\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Rig fresh;
        start(c.script);
        ASSERT_EQ(sessionGet(fresh, source(), "a.bin", dest), 0) << fresh.trace();
        EXPECT_TRUE(readFile(dest + "a.bin") == body);
        // The second file on the same session must reuse the login, which the USER count of one
        // below confirms.
        ASSERT_EQ(sessionGet(fresh, source(), "b.bin", dest), 0) << fresh.trace();
        fresh.session.closeFtpSession();
        EXPECT_EQ(count(commands(), "USER anonymous\n"), 1u);
        // The old stub must be gone before start() runs: reset(new ...) constructs the new object
        // before it deletes the old one, and both use the same folder.
        stub.reset();
        // Removes the old record, so that the next round counts the USER commands of its own stub
        // alone.
        std::filesystem::remove(folder.file("stub/commands.txt"));
    }
}

TEST_F(FtpStubTest, MalformedPassiveRepliesFailWithTheirLine) {
    // The last two numbers in the parentheses are the port and the text before them is the
    // address. So "1111,2222,3333,4444" is an address of 4 * 4 + 3 = 19 characters, more than the
    // 15 a dotted IPv4 address can have, and "(,5,6)" leaves an address of length 0.
    struct Case {
        const char* reply;
        const char* line;
    } cases[] = {
        {"227 Entering Passive Mode 127,0,0,1,4,5", "Expected symbol '(' in FTP response for 'PASV' command"},
        {"227 Entering Passive Mode (127001)", "Expected symbol ',' in FTP response for 'PASV' command"},
        {"227 Entering Passive Mode (127,1)", "Expected 2 ',' symbols in FTP response for 'PASV' command"},
        {"227 Entering Passive Mode (127,0,0,1,x,y)", "Failed to extract port string from 'PASV' FTP command response"},
        {"227 Entering Passive Mode (1111,2222,3333,4444,5,6)", "Address retrieved has invalid length 19"},
        {"227 Entering Passive Mode (,5,6)", "Address retrieved has invalid length 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Rig fresh;
        start(std::string("reply PASV ") + c.reply + "\\r\\n");
        EXPECT_EQ(sessionGet(fresh, source(), "a.bin", dest), 28);
        EXPECT_TRUE(fresh.traced(c.line)) << fresh.trace();
        EXPECT_EQ(fresh.session.address.controlSocket, nullptr);  // logged out after the failure
        stub.reset();
    }
}

TEST_F(FtpStubTest, ADeadPassivePortSwitchesTheSessionToActiveMode) {
    start("reply PASV 227 Entering Passive Mode (127,0,0,1,%D)\\r\\n");
    ASSERT_EQ(sessionGet(rig, source(), "a.bin", dest), 0) << rig.trace();
    EXPECT_TRUE(rig.traced("FTP passive mode failed (are we behind firewall?), switching to active mode"));
    EXPECT_EQ(rig.session.address.mode, PROTOCOL_ACTIVE_FTP);
    // The same URL set again for passive mode keeps the active mode.
    ASSERT_EQ(sessionGet(rig, source(), "b.bin", dest), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "a.bin") == body);
    const std::string sent = commands();
    // The first file tries PASV, fails to connect and falls back to PORT; the second goes straight
    // to PORT. That makes one PASV and two PORT commands, all on one login.
    EXPECT_EQ(count(sent, "PASV\n"), 1u) << sent;
    EXPECT_EQ(count(sent, "PORT 127,0,0,1,"), 2u) << sent;
    EXPECT_EQ(count(sent, "USER "), 1u);
}

TEST_F(FtpStubTest, APassiveReplyNamingAnotherAddressIsNotFollowed) {
    // The port of the reply is still used, just with the address of the control peer, so the file
    // arrives although the named address is a different one.
    start("reply PASV 227 Entering Passive Mode (127,0,0,2,%P)\\r\\n");
    ASSERT_EQ(sessionGet(rig, source(), "a.bin", dest), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "a.bin") == body);
    EXPECT_TRUE(rig.traced("Passive reply names address '127.0.0.2', connecting to the control peer '127.0.0.1' instead"));
}

TEST_F(FtpStubTest, AnIntrudingActiveConnectionIsRefused) {
    start("intruder\n");
    // Refusing the stranger must not end the wait: the client goes on listening until the server's
    // own connection comes, and the fetch succeeds.
    ASSERT_EQ(sessionGet(rig, source(), "a.bin", dest, -1, true), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "a.bin") == body);
    EXPECT_TRUE(rig.traced("Refused data connection from '127.0.0.2', expected the FTP server '127.0.0.1'"));
}

TEST_F(FtpStubTest, NoActiveConnectionGivesUpAfterTheTimeout) {
    start("noactive\n");
    rig.session.setTimeout(2);
    const auto begin = std::chrono::steady_clock::now();
    // The result is the general 28, not the socket's time-out code 30. The bound of 6 seconds
    // leaves room for login and logout around the 2 seconds of waiting.
    EXPECT_EQ(sessionGet(rig, source(), "a.bin", dest, -1, true), 28);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(6));
    EXPECT_TRUE(rig.traced("Error: unable to accept server connection to local port. Waited 2 of 2 seconds"))
        << rig.trace();
}

TEST_F(FtpStubTest, RefusedRestartDownloadsTheWholeFile) {
    start("reply REST 502 not here\\r\\n");
    writeFile(dest + "a.bin", std::string(200000, 'z'));  // longer than the file: must be truncated
    ASSERT_EQ(sessionGet(rig, source(), "a.bin", dest), 0) << rig.trace();
    // If the target were not cut after the refused REST, its last 200000 - 150000 = 50000 bytes
    // would still be 'z'.
    EXPECT_TRUE(readFile(dest + "a.bin") == body);
    EXPECT_EQ(rig.callbacks.receivedBytes, body.size());
    EXPECT_EQ(count(commands(), "REST 200000\n"), 1u);
}

TEST_F(FtpStubTest, FailuresOnTheControlConnection) {
    // The time limits show what ended the fetch. The 40000 byte flood must fail within 1.5
    // seconds, so the 8192 byte line limit stops it and not the 3 second time-out. In the first
    // case the closed data connection is not enough: the control reply 426 makes the fetch fail.
    // In the PASS case 331 and 332 are passed over and 150 is the code reported.
    struct Case {
        const char* script;
        int result;
        const char* line;
        double withinSeconds;
    } cases[] = {
        {"end 426 aborted\\r\\n", 28,
         "Error: FTP data connection closed by remote peer for file '/a.bin', but via control connection success is "
         "not obtained",
         3},
        {"flood PASS 40000\n", 28, "FTP reply line longer than 8192 bytes", 1.5},
        {"reply USER 331 go on\\r\\n\nreply PASS 53\\r\\n", 28, "Bad size for FTP response code received from server: '53'", 3},
        {"greeting 120 soon\\r\\n", 28, "Error: expected code '220 Service ready for new user' is not received", 3},
        {"reply PASS 331 more\\r\\n332 more still\\r\\n150 odd\\r\\n", 28, "Error: un-expected code for login to FTP '150'",
         3},
        {"reply RETR 451 local error\\r\\n", 28, "Failed to check response on FTP command 'RETR', result", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Rig fresh;
        fresh.session.setTimeout(3);
        start(c.script);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(sessionGet(fresh, source(), "a.bin", dest), c.result);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), c.withinSeconds);
        EXPECT_TRUE(fresh.traced(c.line)) << fresh.trace();
        stub.reset();
    }
}

TEST_F(FtpStubTest, CancelEndsAWaitWithin1500Milliseconds) {
    start("reply RETR -\n");
    // A time-out far above the limit checked below, so that nothing but the cancellation can end
    // the wait in time.
    rig.session.setTimeout(30);
    rig.callbacks.cancelAfter(300);
    const auto cancelAt = *rig.callbacks.cancelAt;
    EXPECT_EQ(sessionGet(rig, source(), "a.bin", dest), 19);
    // Measured from the moment of cancelling, not from the start of the fetch. A wait asks about
    // cancellation once per round of at most a second, which leaves about half a second of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::milliseconds(1500));
}

TEST_F(FtpStubTest, NamedLoginKeepsThePasswordOutOfTracesAndJournal) {
    start("");
    ASSERT_EQ(sessionGet(rig, source("lyruser:S3cretPw@"), "a.bin", dest), 0) << rig.trace();
    EXPECT_EQ(count(commands(), "USER lyruser\nPASS S3cretPw\n"), 1u) << commands();
    EXPECT_TRUE(rig.traced("Sending FTP command 'PASS ****'"));
    // The recorder holds journal lines as well as traces, so this one loop covers both.
    for (const std::string& line : rig.recorder.lines()) EXPECT_EQ(line.find("S3cretPw"), std::string::npos) << line;
}

TEST_F(FtpStubTest, ARefusedLoginIs31AndNamesNoPassword) {
    start("reply PASS 530 Login incorrect.\\r\\n");
    // A refused login has its own code 31, while other unexpected replies to PASS give 28.
    EXPECT_EQ(sessionGet(rig, source("lyruser:Wr0ngPw@"), "a.bin", dest), 31);
    EXPECT_TRUE(rig.traced("Unable to open ftp session to '127.0.0.1'")) << rig.trace();
    for (const std::string& line : rig.recorder.lines()) EXPECT_EQ(line.find("Wr0ngPw"), std::string::npos) << line;
    EXPECT_EQ(rig.session.address.controlSocket, nullptr);
}

TEST_F(FtpStubTest, AnonymousPasswordIsTheIdentityOrTheGuestText) {
    start("");
    ASSERT_EQ(sessionGet(rig, source(), "a.bin", dest), 0);
    rig.session.closeFtpSession();
    Rig anonymous;
    anonymous.userAgent.clear();
    ASSERT_EQ(sessionGet(anonymous, source(), "b.bin", dest), 0);
    anonymous.session.closeFtpSession();
    EXPECT_EQ(commandsOnceHolding("RETR pub/b.bin\nQUIT\n"),
              "USER anonymous\nPASS lyrtest@\nTYPE I\nPASV\nRETR pub/a.bin\nQUIT\n"
              "USER anonymous\nPASS FtpGuest_Probe7@\nTYPE I\nPASV\nRETR pub/b.bin\nQUIT\n");
}

}  // namespace
