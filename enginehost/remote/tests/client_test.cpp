#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "remote_fixture.h"

namespace {

using testsupport::readFile;

const int LIMIT = 2;  // seconds: each wait of a test session

// Mode 0 leaves out ASYNC, so connect, scan and the other commands run to their end inside the
// call.
ScanClient* blockingClient(size_t buffer = 8192) { return ScanClient::create(buffer, LIMIT, 1, 0); }

// One scan in blocking mode against a daemon that greets, reads the command
// and then follows `reply`.
struct ScanOutcome {
    uint32_t code;
    // Texts kept in here outlive the client, which scanWith destroys before it returns;
    // freeDaemonScanResult releases them.
    DaemonScanResult result;
    std::string sent;
};

class ClientTest : public RemoteTest {
protected:
    // Each call starts a daemon of its own, so one test can run many replies in a row. The name
    // comes from the number of daemons: with none yet it is "d0", and after the start the count is
    // 1, so size() - 1 finds "d0" again.
    ScanOutcome scanWith(const std::string& reply, const std::string& path, uint32_t options = 0,
                         ScanNoticeFunction notice = ScanNoticeFunction()) {
        ScanDaemonStandIn& daemon = unixDaemon(std::string("connection *\n") + greeting() + "line\n" + reply,
                                               "d" + std::to_string(daemons.size()));
        ClientHolder c(blockingClient());
        EXPECT_EQ(ScanClient::connect(socketPath("d" + std::to_string(daemons.size() - 1)).c_str(), LIMIT, c.client),
                  REMOTE_OK);
        ScanOutcome outcome;
        outcome.code = ScanClient::scan(c.client, path.c_str(), &outcome.result, options, notice);
        // The client goes first, so a daemon still reading meets the end of the connection.
        // Clearing the pointer leaves the holder nothing to destroy a second time.
        ScanClient::destroy(c.client);
        c.client = nullptr;
        EXPECT_TRUE(daemon.waitFor("done 1"));
        outcome.sent = daemon.record(1);
        return outcome;
    }
};

TEST_F(ClientTest, GreetingsDecideTheConnection) {
    const struct {
        const char* line;
        uint32_t code;
    } cases[] = {
        {"201 7 4 12 17122026 4000 lyrscand", REMOTE_OK},
        {"201 7 3 12 17122026 4000 lyrscand", REMOTE_VERSION},
        {"201 hello", REMOTE_PROTOCOL},
        {"201 7 4 12 17122026", REMOTE_PROTOCOL},
        {"402 later", REMOTE_GREETING_402},
        {"401 full", REMOTE_SERVER_FULL},
        {"500 what", REMOTE_CONNECT_FAILED},
        {"201-7 4 12 17122026 4000 lyrscand", REMOTE_OK},
    };
    std::string script;
    int n = 0;
    // Gives the n-th connection the n-th greeting, so the loop below has to connect once per case
    // and in the same order.
    for (const auto& c : cases) script += "connection " + std::to_string(++n) + "\nsend " + c.line + "\\r\\n\n";
    unixDaemon(script);
    for (const auto& c : cases) {
        ClientHolder client(blockingClient());
        EXPECT_EQ(ScanClient::connect(socketPath("d").c_str(), LIMIT, client.client), c.code) << c.line;
        if (c.code == REMOTE_OK) {
            EXPECT_EQ(client->serverBuild, 12u);
            EXPECT_EQ(client->baseDay, 17);
            EXPECT_EQ(client->baseMonth, 12);
            EXPECT_EQ(client->baseYear, 2026);
            EXPECT_EQ(client->serverRecords, 4000u);
            EXPECT_STREQ(client->serverName, "lyrscand");
            EXPECT_EQ(client->mode & ScanClient::OVER_TCP, 0u);
        }
    }
}

TEST_F(ClientTest, AddressesThatCannotBeUsed) {
    // A slash and 107 letters make 108 characters. On Linux a Unix socket path has room for 108
    // bytes including the final null, so this is the shortest path that is too long.
    const std::string longPath = "/" + std::string(107, 'a');
    ASSERT_EQ(longPath.size(), 108u);
    const struct {
        std::string address;
        uint32_t code;
    } cases[] = {{"", REMOTE_BAD_ARGUMENT},
                 {"127.0.0.1:0", REMOTE_BAD_ARGUMENT},
                 {"127.0.0.1:70000", REMOTE_BAD_ARGUMENT},
                 {"127.0.0.1:90x", REMOTE_BAD_ARGUMENT},
                 {"127.0.0.1:", REMOTE_BAD_ARGUMENT},
                 {longPath, REMOTE_BAD_ARGUMENT},
                 {root + "/nobody.sock", REMOTE_CONNECT_FAILED}};
    // The last address is well formed but has no listener, so it fails as a connection and not as
    // an argument. In each case the client must be left without a descriptor.
    for (const auto& c : cases) {
        ClientHolder client(blockingClient());
        EXPECT_EQ(ScanClient::connect(c.address.c_str(), LIMIT, client.client), c.code) << c.address;
        EXPECT_EQ(client->fd, -1);
    }
}

TEST_F(ClientTest, BareHostMeansTcpPort9001AndNetscan) {
    // A loopback address of its own, so that port 9001 is likely free.
    const std::string host = "127.0." + std::to_string(1 + ::getpid() % 200) + "." + std::to_string(2 + ::getpid() % 250);
    std::unique_ptr<ScanDaemonStandIn> daemon;
    try {
        daemon = std::make_unique<ScanDaemonStandIn>(
            host + ":9001", std::string("connection *\n") + greeting() + "line\nsend 310 go\\r\\n\nupload\nsend 220 clean\\r\\n\n",
            root + "/bare");
    } catch (const std::exception& e) {
        // A port that is taken says nothing about the client, so the test is skipped rather than
        // failed.
        GTEST_SKIP() << "port 9001 of " << host << " is not free: " << e.what();
    }
    ClientHolder c(blockingClient());
    ASSERT_EQ(ScanClient::connect(host.c_str(), LIMIT, c.client), REMOTE_OK);
    EXPECT_NE(c->mode & ScanClient::OVER_TCP, 0u);
    DaemonScanResult result;
    EXPECT_EQ(ScanClient::scan(c.client, file("f", "hello").c_str(), &result, 0, nullptr), REMOTE_OK);
    ScanClient::destroy(c.client);
    c.client = nullptr;
    ASSERT_TRUE(daemon->waitFor("done 1"));
    // Over TCP the command carries the size, 5 for "hello", instead of the path, and the contents
    // follow once the daemon has answered 310.
    EXPECT_EQ(daemon->record(1), "NETSCAN xmqprstuw 5\r\nhello");
}

TEST_F(ClientTest, ScanLinesCarryTheOptionLetters) {
    const std::string path = file("a file", "x");
    // A letter that is switched off is sent in lower case or, for a to i and l, left out. Bits
    // 0x1, 0x10 and 0x20 change nothing in the line. 0x3FFFF6 is what ScanSession::startScan
    // passes when its caller sets all options: 20 bits, less the two without a letter, give 8
    // capitals and 10 added letters.
    const struct {
        uint32_t options;
        const char* letters;
    } cases[] = {{0, "mqprstuw"},
                 {0x2 | 0x40 | 0x4, "MQprstuwl"},
                 {0x3FFFF6, "MQPRSTUWabcdefghil"},
                 {0x10 | 0x20 | 0x1, "mqprstuw"}};
    for (const auto& c : cases) {
        ScanOutcome o = scanWith("send 220 clean\\r\\n\n", path, c.options);
        EXPECT_EQ(o.code, REMOTE_OK);
        // The file name holds a space on purpose: the path is sent unquoted and runs to the end of
        // the line.
        EXPECT_EQ(o.sent, std::string("SCAN x") + c.letters + " " + path + "\r\n");
    }
}

TEST_F(ClientTest, PathsThatCouldAddProtocolLinesAreRefused) {
    unixDaemon(std::string("connection *\n") + greeting());
    // A command is one line, so a line break inside the path would begin a second one. The path of
    // 1025 characters has no line break and is refused as well.
    for (const std::string& bad : std::vector<std::string>{"/tmp/a\nQUIT", "/tmp/a\rb", "/tmp/a\r\nSCAN x /etc/shadow", std::string(1025, 'a')}) {
        ClientHolder c(blockingClient());
        ASSERT_EQ(ScanClient::connect(socketPath("d").c_str(), LIMIT, c.client), REMOTE_OK);
        DaemonScanResult result;
        EXPECT_EQ(ScanClient::scan(c.client, bad.c_str(), &result, 0, nullptr), REMOTE_BAD_ARGUMENT);
        EXPECT_FALSE(c->busy());
    }
    ClientHolder c(blockingClient());
    // This client was never connected; the missing record alone is reason enough for a refusal.
    EXPECT_EQ(ScanClient::scan(c.client, "/a", nullptr, 0, nullptr), REMOTE_BAD_ARGUMENT);
    daemons.back()->stop();
    // One connection per bad path, four in all, and none may have received a single byte. Stopping
    // the daemon first makes the records final.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(daemons.back()->record(i), "") << "connection " << i;
}

TEST_F(ClientTest, NetscanUploadsExactlyTheAnnouncedBytes) {
    std::string data(20000, '\0');
    // The period of 251 does not divide the 4096-byte buffer: byte 0 is 0 but byte 4096 is 80, so
    // a block sent twice, left out or swapped changes the data. The 20000 bytes need at least five
    // fills of the buffer.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i % 251);
    const std::string path = file("payload.bin", data);
    ScanDaemonStandIn& daemon = tcpDaemon(std::string("connection *\n") + greeting() +
                                          "line\nsend 310 go\\r\\n\nupload\nsend 230 Lyr.Test\\r\\n\n");
    ClientHolder c(blockingClient(4096));
    ASSERT_EQ(ScanClient::connect(tcpAddress(daemon).c_str(), LIMIT, c.client), REMOTE_OK);
    DaemonScanResult result;
    EXPECT_EQ(ScanClient::scan(c.client, path.c_str(), &result, 0, nullptr), REMOTE_OK);
    EXPECT_EQ(result.resultClass, CLASS_INFECTED);

    // An empty file is clean without any exchange.
    DaemonScanResult empty;
    // Any value other than CLASS_CLEAN will do; it shows that scan() resets the class even when
    // nothing is exchanged.
    empty.resultClass = 5;
    EXPECT_EQ(ScanClient::scan(c.client, file("empty", "").c_str(), &empty, 0, nullptr), REMOTE_OK);
    EXPECT_EQ(empty.resultClass, CLASS_CLEAN);
    // A file that cannot be opened.
    EXPECT_EQ(ScanClient::scan(c.client, (root + "/absent").c_str(), &empty, 0, nullptr), REMOTE_BAD_ARGUMENT);
    ScanClient::destroy(c.client);
    c.client = nullptr;
    ASSERT_TRUE(daemon.waitFor("done 1"));
    // An exact match also proves that the empty and the absent file sent nothing over this
    // connection. Comparing inside EXPECT_TRUE keeps 20000 bytes out of a failure message.
    EXPECT_TRUE(daemon.record(1) == "NETSCAN xmqprstuw 20000\r\n" + data) << "recorded " << daemon.record(1).size() << " bytes";
}

TEST_F(ClientTest, FinalLinesGiveClassesAndCodes) {
    const std::string path = file("f", "x");
    // Only a code followed by a space ends the reply; one with a hyphen announces more lines.
    // Refusals and protocol errors leave the class at CLASS_CLEAN, so a caller must look at the
    // code before it believes the class, as ScanSession::convert does. The last case passes over
    // an unknown continued line and one too short to hold a code.
    const struct {
        const char* reply;
        uint32_t code;
        int32_t cls;
    } cases[] = {
        {"220 clean", REMOTE_OK, CLASS_CLEAN},          {"221 cured", REMOTE_OK, CLASS_CURED},
        {"230-first\\r\\n230 W32.Test", REMOTE_OK, CLASS_INFECTED},
        {"231 failed", REMOTE_OK, CLASS_CURE_FAILED},   {"232 susp", REMOTE_OK, CLASS_SUSPICIOUS},
        {"233 warn", REMOTE_OK, CLASS_WARNING},         {"234 corrupt", REMOTE_OK, CLASS_CORRUPTED},
        {"240 protected", REMOTE_OK, CLASS_PROTECTED},  {"241 error", REMOTE_OK, CLASS_ERROR},
        {"525 refused", REMOTE_SCAN_REFUSED, CLASS_CLEAN}, {"532 refused", REMOTE_SCAN_REFUSED_532, CLASS_CLEAN},
        {"310 send it", REMOTE_PROTOCOL, CLASS_CLEAN},  {"999 what", REMOTE_PROTOCOL, CLASS_CLEAN},
        {"777-ignored\\r\\nab\\r\\n220 ok", REMOTE_OK, CLASS_CLEAN},
    };
    for (const auto& c : cases) {
        ScanOutcome o = scanWith(std::string("send ") + c.reply + "\\r\\n\n", path);
        EXPECT_EQ(o.code, c.code) << c.reply;
        EXPECT_EQ(o.result.resultClass, c.cls) << c.reply;
    }
}

TEST_F(ClientTest, NoticesAreCountedAndTheirTextsKept) {
    const std::string path = file("f", "x");
    const std::string reply = "send 321-object a\\r\\n322-W32.A\\r\\n327-Heur.B\\r\\n330-note\\r\\n230 found\\r\\n\n";
    std::vector<std::pair<int, std::string>> notices;
    ScanOutcome o = scanWith(reply, path, 0, [&](int kind, const char* text) { notices.emplace_back(kind, text); });
    EXPECT_EQ(o.code, REMOTE_OK);
    EXPECT_EQ(o.result.counts[NOTICE_VIRUS], 1);
    EXPECT_EQ(o.result.counts[NOTICE_WARNING], 1);
    EXPECT_EQ(o.result.counts[NOTICE_CURED], 0);
    EXPECT_STREQ(o.result.texts[NOTICE_VIRUS], "W32.A\n");
    EXPECT_STREQ(o.result.texts[NOTICE_WARNING], "Heur.B\n");
    EXPECT_EQ(o.result.texts[NOTICE_SUSPICIOUS], nullptr);
    // The kind is the reply code less 321: 322 gives 1, 327 gives 6 and 330 gives 9. Notices come
    // in the order of arrival, and the final 230 line is not among them.
    EXPECT_EQ(notices, (std::vector<std::pair<int, std::string>>{{0, "object a"}, {1, "W32.A"}, {6, "Heur.B"}, {9, "note"}}));
    // Needed before o is assigned again below, which would lose the pointers to the texts. The
    // call also sets them to null.
    freeDaemonScanResult(&o.result);
    EXPECT_EQ(o.result.texts[NOTICE_VIRUS], nullptr);

    o = scanWith(reply, path, ScanClient::COUNTS_ONLY);
    EXPECT_EQ(o.result.counts[NOTICE_VIRUS], 1);
    EXPECT_EQ(o.result.counts[NOTICE_WARNING], 1);
    EXPECT_EQ(o.result.texts[NOTICE_VIRUS], nullptr);
    EXPECT_EQ(o.result.texts[NOTICE_WARNING], nullptr);
}

TEST_F(ClientTest, BrokenRepliesEndTheExchange) {
    const std::string path = file("f", "x");
    // A continued 230 is not yet a verdict, so closing after it is a read failure. The 9000 bytes
    // without a line end do not fit the default buffer of 8192. In the last script the size after
    // "312-" is -5, which is refused before any copy is read.
    const struct {
        const char* script;
        uint32_t code;
    } cases[] = {
        {"send 322-W32.A\\r\\n230-partial\\r\\n\nclose\n", REMOTE_READ_FAILED},
        {"close\n", REMOTE_READ_FAILED},
        {"fill 9000 x\n", REMOTE_READ_FAILED},
        {"send 312--5 cure\\r\\n221 cured\\r\\n\n", REMOTE_PROTOCOL},
    };
    for (const auto& c : cases) {
        ScanOutcome o = scanWith(c.script, path);
        EXPECT_EQ(o.code, c.code) << c.script;
        freeDaemonScanResult(&o.result);
    }

    // Silence: the wait ends at the session's limit.
    unixDaemon(std::string("connection *\n") + greeting() + "line\npause 8000\n", "silent");
    ClientHolder c(blockingClient());
    ASSERT_EQ(ScanClient::connect(socketPath("silent").c_str(), LIMIT, c.client), REMOTE_OK);
    DaemonScanResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ScanClient::scan(c.client, path.c_str(), &result, 0, nullptr), REMOTE_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(LIMIT + 2));
}

TEST_F(ClientTest, DaemonSpeakingDuringTheUploadIsAWriteFailure) {
    // Far more than the socket buffers hold, so the upload cannot be over
    // before the daemon's line arrives.
    const std::string path = file("big.bin", std::string(8 << 20, 'z'));
    // The daemon answers 220 while the upload is still running. That would be a valid verdict
    // later, but here it must not pass for one. The closing pause keeps the connection open, so
    // the failure comes from the early line and not from a hang-up.
    ScanDaemonStandIn& daemon = tcpDaemon(std::string("connection *\n") + greeting() +
                                          "line\nsend 310 go\\r\\n\nread 1\nsend 220 clean\\r\\n\npause 4000\n");
    ClientHolder c(blockingClient());
    ASSERT_EQ(ScanClient::connect(tcpAddress(daemon).c_str(), LIMIT, c.client), REMOTE_OK);
    DaemonScanResult result;
    EXPECT_EQ(ScanClient::scan(c.client, path.c_str(), &result, 0, nullptr), REMOTE_WRITE_FAILED);
    EXPECT_FALSE(c->busy());
}

TEST_F(ClientTest, CuredCopyReplacesTheScannedFile) {
    // The number after "312-" is the size of the cured copy. Its 10 bytes follow raw, with no line
    // end before the next reply, so the client has to count them. The second script splits them 3,
    // 4 and 3, with the final line in the same piece as the last three.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"one read", "send 312-10 cured\\r\\n0123456789221 cured\\r\\n\n"},
        {"three reads", "send 312-10 cured\\r\\n012\npause 100\nsend 3456\npause 100\nsend 789221 cured\\r\\n\n"},
        {"notice after", "send 312-10 cured\\r\\n0123456789323-W32.A\\r\\n221 cured\\r\\n\n"},
    };
    for (const auto& c : cases) {
        const std::string path = file("victim.exe", "infected content");
        // Giving a file to another owner takes root rights, so this test fails without them.
        // Distinct user and group numbers show up a swap when the replaced file is checked.
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ScanOutcome o = scanWith(c.script, path);
        EXPECT_EQ(o.code, REMOTE_OK) << c.name;
        EXPECT_EQ(o.result.resultClass, CLASS_CURED) << c.name;
        EXPECT_EQ(readFile(path), "0123456789") << c.name;
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u) << c.name;
        EXPECT_EQ(info.st_uid, 1234u) << c.name;
        EXPECT_EQ(info.st_gid, 5678u) << c.name;
        freeDaemonScanResult(&o.result);
    }
}

// Looks for names that begin with "vx", in this folder only. Files that a test creates here must
// not begin that way, or they would count as leftovers.
bool leftoverCopies(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("vx", 0) == 0) return true;
    return false;
}

TEST_F(ClientTest, CuredCopyNeverReplacesAnythingElse) {
    // The daemon leaves before the copy is complete.
    std::string path = file("cut.exe", "original");
    // The daemon announces 10 bytes and leaves after 4, so the original has to stay and the
    // partial copy has to go.
    ScanOutcome o = scanWith("send 312-10 cured\\r\\n0123\nclose\n", path);
    EXPECT_EQ(o.code, REMOTE_READ_FAILED);
    EXPECT_EQ(readFile(path), "original");
    EXPECT_FALSE(leftoverCopies(root));

    // A symbolic link is never written through.
    const std::string target = file("target.exe", "target");
    const std::string link = root + "/link.exe";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Here the copy arrives complete, and only the link stands in the way. The failing code comes
    // together with CLASS_CURE_IO_ERROR, the pair for which ScanSession::convert keeps the class's
    // own status.
    o = scanWith("send 312-4 cured\\r\\nABCD221 cured\\r\\n\n", link);
    EXPECT_EQ(o.code, REMOTE_CURED_NO_FILE);
    EXPECT_EQ(o.result.resultClass, CLASS_CURE_IO_ERROR);
    EXPECT_EQ(readFile(target), "target");
    EXPECT_EQ(readFile(link), "target");
    EXPECT_FALSE(leftoverCopies(root));
}

TEST_F(ClientTest, CuredCopyOfAFileReplacedDuringTheScanIsRefused) {
    const std::string path = file("moving.exe", "scanned");
    ScanDaemonStandIn& daemon = unixDaemon(std::string("connection *\n") + greeting() +
                                           "line\nsend 312-4 cured\\r\\nABCD221 cured\\r\\n\n");
    // ASYNC makes scan() return before the reply is handled, which leaves room to exchange the
    // file in between.
    ClientHolder c(ScanClient::create(8192, LIMIT, 1, ScanClient::ASYNC));
    ASSERT_EQ(ScanClient::connect(socketPath("d").c_str(), LIMIT, c.client), REMOTE_OK);
    DaemonScanResult result;
    ASSERT_EQ(ScanClient::scan(c.client, path.c_str(), &result, 0, nullptr), REMOTE_IN_PROGRESS);
    // A client that is already busy answers the same code again.
    EXPECT_EQ(ScanClient::scan(c.client, path.c_str(), &result, 0, nullptr), REMOTE_IN_PROGRESS);
    // Another file takes the scanned one's name before the copy arrives.
    const std::string other = file("other.exe", "someone else's");
    // The rename puts a different file under the scanned name. It cannot come too late, because
    // the client handles the copy only when the loop below steps it.
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    while (c->busy()) {
        pollfd watch{c->fd, short(c->direction == ScanClient::SENDING ? POLLOUT : POLLIN), 0};
        // A timeout fails the test here instead of leaving the loop waiting for a client that
        // stays busy.
        ASSERT_GT(::poll(&watch, 1, LIMIT * 1000), 0);
        ScanClient::step(c.client);
    }
    EXPECT_EQ(c->resultCode, REMOTE_CURED_WRITE);
    EXPECT_EQ(result.resultClass, CLASS_CURE_IO_ERROR);
    EXPECT_EQ(readFile(path), "someone else's");
    EXPECT_FALSE(leftoverCopies(root));
    (void)daemon;
}

TEST_F(ClientTest, OtherCommands) {
    unixDaemon(std::string("connection *\n") + greeting() +
               "line\nsend 200 ok\\r\\n\nline\nsend 202 known\\r\\n\nline\nsend 501 no\\r\\n\nline\nsend 200 bye\\r\\n\n");
    // The buffer of 64 bytes is what makes the 65-character command below too long.
    ClientHolder c(blockingClient(64));
    ASSERT_EQ(ScanClient::connect(socketPath("d").c_str(), LIMIT, c.client), REMOTE_OK);
    EXPECT_EQ(ScanClient::noop(c.client), REMOTE_OK);
    EXPECT_EQ(ScanClient::setEnv(c.client, '=', "LANG C\r\n"), REMOTE_ENV_202);
    // A refusal does not end the connection: the later quit() still reaches the daemon.
    EXPECT_EQ(ScanClient::setEnv(c.client, '=', "X y\r\n"), REMOTE_ENV_REFUSED);
    EXPECT_EQ(ScanClient::command(c.client, std::string(65, 'x'), nullptr), REMOTE_LINE_TOO_LONG);
    ScanClient::quit(c.client);
    EXPECT_EQ(c->fd, -1);
    ASSERT_TRUE(daemons.back()->waitFor("done 1"));
    // setEnv puts the sign directly before the text and adds no line end, so the caller supplies
    // it. The overlong command is absent, which shows that it was refused before anything was
    // sent.
    EXPECT_EQ(daemons.back()->record(1), "NOOP\r\nENV =LANG C\r\nENV =X y\r\nQUIT\r\n");
}

}  // namespace
