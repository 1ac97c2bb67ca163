// The HTTP client against the scripted stub: exact request texts, proxy
// authorization negotiation, header limits, broken and endless bodies,
// silence and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "netservers.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "transport_rig.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::Rig;

namespace {

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// A script line sending the text as it is.
std::string raw(const std::string& text) { return "raw " + escape(text) + "\n"; }

std::string ok(const std::string& body) {
    return raw("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: keep-alive\r\nProxy-Connection: keep-alive\r\n\r\n" + body);
}

std::string proxyAsks(const std::vector<std::string>& offers) {
    std::string answer = "HTTP/1.0 407 Proxy Authentication Required\r\n";
    for (const std::string& offer : offers) answer += "Proxy-Authenticate: " + offer + "\r\n";
    return raw(answer + "Content-Length: 0\r\n\r\n");
}

std::string letters(size_t size, size_t from = 0) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (from + i) % 26);
    return text;
}

// Header text (without its empty line) of exactly the size, in lines of at most 1000.
std::string headerOfSize(size_t size) {
    std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 2";
    while (header.size() + 10 <= size) {
        const size_t room = size - header.size() - 10;
        header += "\r\nX-Fill: " + std::string(std::min<size_t>(room, 900), 'f');
    }
    header.resize(size, 'z');
    return header;
}

class StubTest : public ::testing::Test {
protected:
    void SetUp() override { dest = folder.file("dest"); std::filesystem::create_directories(dest); }

    // Starts the stub on the steps (joined by "next").
    void serve(const std::vector<std::string>& steps) {
        std::string script;
        for (size_t i = 0; i < steps.size(); ++i) script += (i ? "next\n" : "") + steps[i];
        stub.reset();
        stub.reset(new netservers::HttpStub(folder.file("stub" + std::to_string(++stubs)), transporttest::stubProgram(),
                                            script));
        ASSERT_TRUE(stub->start()) << stub->error();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(stub->port()) + "/files/"; }
    // The raw requests the stub read, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        const std::string record = readFile(stub->record());
        size_t at = 0;
        while ((at = record.find("=== request ", at)) != std::string::npos) {
            const size_t start = record.find('\n', at) + 1;
            const size_t end = record.find("=== request ", start);
            out.push_back(record.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = start;
        }
        return out;
    }
    void proxied(Rig& rig) { rig.useProxy("127.0.0.1", stub->port()); }

    testsupport::TempDir folder;
    std::unique_ptr<netservers::HttpStub> stub;
    int stubs = 0;
    std::string dest;
};

}  // namespace

TEST_F(StubTest, ExactRequestTextsDirectAndThroughAProxy) {
    serve({ok("abc"), ok("defg")});
    {
        // The stub serves one connection at a time: this one ends with its rig.
        Rig rig;
        rig.userAgent = "lyrtest/1";
        ASSERT_EQ(rig.fetch(base(), "one.bin", dest, 3), 0) << rig.trace();
        EXPECT_EQ(readFile(dest + "/one.bin"), "abc");
    }

    Rig viaProxy;
    proxied(viaProxy);
    viaProxy.userAgent = "";
    viaProxy.credentials.set(STRING("user"), STRING("pw"));
    ASSERT_EQ(viaProxy.fetch("http://updates.example:8080/base/", "two.bin", dest), 0) << viaProxy.trace();
    EXPECT_EQ(readFile(dest + "/two.bin"), "defg");
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
              "GET /files/one.bin HTTP/1.0\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
              "Connection: keep-alive\r\nUser-Agent: lyrtest/1\r\n\r\n");
    EXPECT_EQ(seen[1],
              "GET http://updates.example:8080/base/two.bin HTTP/1.0\r\nHost: updates.example\r\n"
              "Pragma: no-cache\r\nCache-Control: no-cache\r\nProxy-Connection: keep-alive\r\n"
              "Connection: keep-alive\r\nUser-Agent: Updater1.3.100\r\n\r\n");
}

TEST_F(StubTest, ControlBytesInAPathNeverReachTheWire) {
    serve({ok("x")});
    Rig rig;
    EXPECT_EQ(rig.fetch(base(), "a.bin\r\nX-Injected: 1", dest), 28);
    EXPECT_EQ(rig.fetch(base(), "a\x7f.bin", dest), 28);
    FileInfo entry{STRING("a.bin"), STRING("/")};
    entry.relativeUrlPath = STRING("sub\n/");
    entry.localPath = STRING(dest + "/");
    EXPECT_EQ(rig.fetchEntry(base(), entry), 28);
    EXPECT_TRUE(rig.traced("log: Failed to get file, control character in request 'a.bin??X-Injected: 1'"));
    EXPECT_FALSE(rig.traced("Sending HTTP request"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(StubTest, HeaderLimits) {
    const std::string accepted = headerOfSize(8191);
    const std::string refused = headerOfSize(8192);
    ASSERT_EQ(accepted.size(), 8191u);
    serve({raw(accepted + "\r\n\r\nok"), raw(refused + "\r\n\r\nok") + "close\n",
           raw("HTTP/1.0 200 OK\r\n") + "fill 70000\nlingerclose\n",
           raw("HTTP/1.0 200 OK\r\nProxy-Authenticate: " + std::string(4100, 'n') + "\r\n\r\n") + "close\n"});
    Rig rig;
    EXPECT_EQ(rig.fetch(base(), "a", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/a"), "ok");
    EXPECT_EQ(rig.fetch(base(), "b", dest), 27);
    EXPECT_TRUE(rig.traced("log: Failed to get response, internal error. HTTP header lenght 8192, buffer size 8192"));
    EXPECT_EQ(rig.fetch(base(), "c", dest), 27);
    EXPECT_TRUE(rig.traced("log: Failed to get response, internal error. Bytes in buffer 65536, local buffer size 65536"));
    EXPECT_EQ(rig.fetch(base(), "d", dest), 27);
    EXPECT_TRUE(rig.traced("log: Failed to get response, internal error. failed to load HTTP header"));
}

TEST_F(StubTest, StatusCodes) {
    serve({raw("HTTP/1.0 503 Busy\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
           raw("HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nnope"),
           raw("FOO 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
           raw("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nConnection: keep-alive\r\n\r\n") + "close\n",
           raw("HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"),
           raw("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n") + "close\n",
           raw("HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n") + "close\n"});
    Rig rig;
    rig.methods.add(AUTHORIZATION_BASIC, false);  // a server's 401 is not retried all the same
    const struct {
        const char* name;
        int result;
    } cases[] = {{"busy", 38}, {"gone", 6}, {"bad-status", 28}, {"moved", 28}, {"auth", 32},
                 {"negative-length", 27}, {"huge-length", 27}};
    for (const auto& c : cases) {
        EXPECT_EQ(rig.fetch(base(), c.name, dest), c.result) << c.name << "\n" << rig.trace();
        EXPECT_FALSE(std::filesystem::exists(dest + "/" + c.name)) << c.name;
    }
    EXPECT_TRUE(rig.traced("log: Unexpected HTTP resonse code '0'. Processing this code is not implemented"));
    EXPECT_TRUE(rig.traced("log: Unexpected HTTP resonse code '302'. Processing this code is not implemented"));
    EXPECT_EQ(requests().size(), 7u);  // the 401 is answered once
}

TEST_F(StubTest, PeerCloseMidBodyKeepsThePartialFileForTheNextFetch) {
    const std::string body = letters(1000);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\nConnection: keep-alive\r\n\r\n";
    serve({raw(head + body) + "cut " + std::to_string(head.size() + 400) + "\n",
           raw("HTTP/1.0 206 Partial Content\r\nContent-Length: 600\r\nConnection: keep-alive\r\n\r\n" +
               body.substr(400)),
           raw("HTTP/1.0 200 OK\r\n\r\n" + letters(500)) + "close\n"});
    Rig rig;
    EXPECT_EQ(rig.fetch(base(), "cut.bin", dest, 1000), 29) << rig.trace();
    EXPECT_EQ(readFile(dest + "/cut.bin"), body.substr(0, 400));
    EXPECT_EQ(rig.fetch(base(), "cut.bin", dest, 1000), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/cut.bin"), body);
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("\r\nRange: bytes=400-\r\n"), std::string::npos);

    // Without a length the close ends the body.
    EXPECT_EQ(rig.fetch(base(), "closed.bin", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/closed.bin"), letters(500));
}

TEST_F(StubTest, BytesPastTheLengthAreDroppedAndTheConnectionClosed) {
    serve({raw("HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabcEXTRA"), ok("second")});
    Rig rig;
    EXPECT_EQ(rig.fetch(base(), "a", dest), 0);
    EXPECT_EQ(readFile(dest + "/a"), "abc");
    EXPECT_TRUE(rig.traced("log: Connection to HTTP server is closed by updater"));
    EXPECT_EQ(rig.fetch(base(), "b", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/b"), "second");
    EXPECT_EQ(rig.recorder.count("log: Connected successfully"), 2u);
}

TEST_F(StubTest, AKeptConnectionThePeerDroppedIsOpenedAgainOnce) {
    serve({ok("abc") + "close\n", ok("defg")});
    Rig rig;
    ASSERT_EQ(rig.fetch(base(), "a", dest), 0);
    ASSERT_EQ(rig.fetch(base(), "b", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/b"), "defg");
    EXPECT_TRUE(rig.traced("log: Kept connection was closed by the peer, connecting again"));
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(StubTest, EndlessBodyStopsAtTheCap) {
    serve({raw("HTTP/1.0 200 OK\r\n\r\n") + "endless\n", raw("HTTP/1.0 200 OK\r\n\r\n") + "endless\n"});
    Rig rig;
    rig.session.unknownSizeCap = 200000;
    EXPECT_EQ(rig.fetch(base(), "endless", dest), 28) << rig.trace();
    EXPECT_TRUE(rig.traced("log: HTTP message body is longer than 200000 bytes"));
    EXPECT_LE(readFile(dest + "/endless").size(), 200000u);
    // The entry's size, when known, is the cap.
    EXPECT_EQ(rig.fetch(base(), "sized", dest, 50000, TRANSFER_PACKED), 28);
    EXPECT_TRUE(rig.traced("log: HTTP message body is longer than 50000 bytes"));
}

TEST_F(StubTest, SilenceTimesOutAndCancellationStopsTheWait) {
    serve({"silence\n", "silence\n"});
    Rig rig;
    rig.session.setTimeout(1);
    EXPECT_EQ(rig.fetch(base(), "quiet", dest), 30);
    EXPECT_TRUE(rig.traced("log: Timeout, waited 1 seconds"));

    Rig cancelled;
    cancelled.session.setTimeout(30);
    cancelled.callbacks.cancelAfter(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cancelled.fetch(base(), "quiet", dest), 19);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(StubTest, FtpNotFoundPageThroughAProxyIs6) {
    serve({ok("<html><pre>\n550 Failed to open file.</pre></html>")});
    Rig rig;
    proxied(rig);
    EXPECT_EQ(rig.fetch("ftp://ftp.example/pub/", "missing.bin", dest), 6) << rig.trace();
    EXPECT_TRUE(rig.traced("log: FTP code 550 detected: file is not found"));
    EXPECT_FALSE(std::filesystem::exists(dest + "/missing.bin"));
    EXPECT_EQ(requests().at(0).substr(0, 49), "GET ftp://ftp.example/pub/missing.bin HTTP/1.0\r\nH");
}

TEST_F(StubTest, NtlmListedFirstThenBasicSucceedsAtTheThirdAttempt) {
    const std::vector<std::string> offers = {"NTLM", "Basic realm=\"stub\""};
    serve({proxyAsks(offers), proxyAsks(offers), ok("file"), ok("next")});
    Rig rig;
    proxied(rig);
    rig.methods.add(AUTHORIZATION_NTLM, false);
    rig.methods.add(AUTHORIZATION_BASIC, true);
    rig.credentials.set(STRING("proxyuser"), STRING("s3cret"));
    ASSERT_EQ(rig.fetch("http://updates.example/", "a.bin", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/a.bin"), "file");
    for (const char* line : {"log: Authorization methods known by proxy server:\n\t0: NTLM\n\t1: Basic realm=\"stub\"",
                             "log: Trying authorize on proxy using 'NTLM authorization'",
                             "log: NTLM authorization is not implemented under UNIX",
                             "log: Failed to construct NTLM request",
                             "log: Failed to construct NTLM challenge, because server token is not NTLM ('NTLM')"})
        EXPECT_TRUE(rig.traced(line)) << line;
    // Later files carry the Basic phrase from the start.
    ASSERT_EQ(rig.fetch("http://updates.example/", "b.bin", dest), 0) << rig.trace();
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 4u);
    const std::string phrase = "\r\nProxy-Authorization: Basic cHJveHl1c2VyOnMzY3JldA==\r\n";
    EXPECT_EQ(seen[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(seen[1].find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(seen[2].find(phrase), std::string::npos);
    EXPECT_NE(seen[3].find(phrase), std::string::npos);
    EXPECT_FALSE(rig.traced("s3cret"));
    EXPECT_FALSE(rig.traced("cHJveHl1c2VyOnMzY3JldA"));
}

TEST_F(StubTest, OfferedMethodsThatTheSettingsDoNotList) {
    serve({proxyAsks({"NTLM"}), proxyAsks({"Basic realm=x"}), proxyAsks({"Basic realm=x"})});
    Rig rig;
    proxied(rig);
    rig.methods.add(AUTHORIZATION_BASIC, false);
    EXPECT_EQ(rig.fetch("http://updates.example/", "a", dest), 32);
    EXPECT_TRUE(rig.traced("log: Authorization failed, because authorization is disabled by updater configuration"));
    EXPECT_EQ(rig.http()->authorizationType, AUTHORIZATION_NONE);
    EXPECT_EQ(rig.http()->authorizationPhase, 0);

    // A flagged Basic without a proxy user: nothing is left to try.
    Rig flagged;
    proxied(flagged);
    flagged.methods.add(AUTHORIZATION_BASIC, true);
    EXPECT_EQ(flagged.fetch("http://updates.example/", "a", dest), 32);
    EXPECT_TRUE(flagged.traced("log: All authorization types failed"));
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(StubTest, RefusalAfterCredentialsOrAfterSuccessReusesTheOffers) {
    for (const bool afterSuccess : {false, true}) {
        for (const char* refusal : {"401 Unauthorized", "403 Forbidden"}) {
            const std::string refused =
                raw(std::string("HTTP/1.0 ") + refusal + "\r\nContent-Length: 0\r\nProxy-Connection: keep-alive\r\n\r\n");
            if (afterSuccess) serve({proxyAsks({"Basic realm=x"}), ok("first"), refused});
            else serve({proxyAsks({"Basic realm=x"}), refused});
            Rig rig;
            proxied(rig);
            rig.methods.add(AUTHORIZATION_BASIC, false);
            rig.credentials.set(STRING("u"), STRING("pw"));
            if (afterSuccess) {
                ASSERT_EQ(rig.fetch("http://updates.example/", "first", dest), 0) << rig.trace();
            }
            EXPECT_EQ(rig.fetch("http://updates.example/", "a", dest), 32) << refusal;
            EXPECT_TRUE(rig.traced("log: Authorization refused code obtained. Previously received authorization "
                                   "methods are going to be used"))
                << refusal << " " << afterSuccess;
            EXPECT_EQ(rig.http()->authorizationType, AUTHORIZATION_NONE);
            EXPECT_EQ(requests().size(), afterSuccess ? 3u : 2u);
        }
    }
    // Any other answer forgets them: a 404, then a 403, is no authorization matter.
    serve({proxyAsks({"Basic realm=x"}), raw("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
           raw("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n")});
    Rig rig;
    proxied(rig);
    rig.methods.add(AUTHORIZATION_BASIC, false);
    rig.credentials.set(STRING("u"), STRING("pw"));
    EXPECT_EQ(rig.fetch("http://updates.example/", "gone", dest), 6);
    EXPECT_EQ(rig.fetch("http://updates.example/", "denied", dest), 28);
    EXPECT_FALSE(rig.traced("Previously received authorization methods"));
}

TEST_F(StubTest, TenAttemptsAtMost) {
    std::vector<std::string> steps(12, proxyAsks({"Basic realm=x"}));
    serve(steps);
    Rig rig;
    proxied(rig);
    for (int i = 0; i < 12; ++i) rig.methods.add(AUTHORIZATION_BASIC, false);
    EXPECT_EQ(rig.fetch("http://updates.example/", "a", dest), 27);
    EXPECT_TRUE(rig.traced("log: Failed to get file from HTTP Server, guard against cycling signaled"));
    EXPECT_EQ(requests().size(), 10u);
}

// The kit's fetch command with its tool keys.
TEST_F(StubTest, KitFetchCancelAndBodyCap) {
    serve({raw("HTTP/1.0 200 OK\r\n\r\n") + "endless\n", "silence\n"});
    writeFile(folder.file("settings"), "networkTimeout=30\n");
    testsupport::ProgramOptions options;
    options.folder = folder.path().string();
    auto run = testsupport::runProgram({transporttest::kitProgram(), "fetch", folder.file("settings"), dest,
                                        "bodyCap=100000", base() + "endless"},
                                       options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("fetch endless|28\n"), std::string::npos) << run.out << run.err;
    const auto start = std::chrono::steady_clock::now();
    run = testsupport::runProgram({transporttest::kitProgram(), "fetch", folder.file("settings"), dest,
                                   "cancelAfter=300", base() + "quiet"},
                                  options);
    EXPECT_NE(run.out.find("fetch quiet|19\n"), std::string::npos) << run.out << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}
