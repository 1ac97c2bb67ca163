// The HTTP client's pieces that need no peer: answer headers, the request
// text, the proxy authorization phrases, the session's address, the transport
// of a URL and proxy detection.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/httpclient.h"
#include "transport/httpresponse.h"
#include "transport/proxydetector.h"
#include "transport_rig.h"

using namespace VXUPD;
using transporttest::Rig;

// Each row is parsed into a fresh HttpResponse, so no value carries over from one header to the
// next. A close field holds 0 for an accepted keep-alive and 1 otherwise; length -1 means that no
// Content-Length was given, and status 0 that the first line gave no HTTP code.
TEST(HttpResponse, ParsesTheLinesTheClientUses) {
    struct Case {
        const char* header;
        bool parses;
        int status, close, proxyClose, length;
        size_t offered;
    };
    // The limit counts the whole line, name included: the 8 characters of "X-Long: " plus 4087
    // make 4095, which passes, and one more makes 4096, which is refused.
    const std::string longLine = "X-Long: " + std::string(4087, 'a');  // 4095 characters
    const std::string tooLong = "X-Long: " + std::string(4088, 'a');
    // A short or non-numeric code leaves status 0 without failing the parse, and the FTP row still
    // has its Connection line read. Content-Length is stricter: an empty, negative or partly
    // numeric value, or one above 2147483647, makes parse() return false. The other numbers in
    // those refused rows are fillers that no check reads.
    const Case cases[] = {
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 10", true, 206, 1, 1, 10, 0},
        {"http/1.0 200", true, 200, 1, 1, -1, 0},
        {"HTTP/1.0 20", true, 0, 1, 1, -1, 0},
        {"FTP/1.0 200 OK\r\nConnection: keep-alive", true, 0, 0, 1, -1, 0},
        {"HTTP/1.1    404 Not Found", true, 404, 1, 1, -1, 0},
        {"HTTP/1.1 2x0 OK", true, 0, 1, 1, -1, 0},
        {"\r\n  HTTP/1.1 200 OK\r\nCONNECTION: Keep-Alive\r\nProxy-Connection: keep-alive", true, 200, 0, 0, -1, 0},
        {"HTTP/1.1 200 OK\r\nConnection:keep-alive", true, 200, 1, 1, -1, 0},  // value from the 2nd character
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close", true, 200, 1, 1, -1, 0},
        {"HTTP/1.1 200 OK\r\nConnection: upgrade", true, 200, 1, 1, -1, 0},
        {"HTTP/1.1 200 OK\nContent-Length:   2147483647\n", true, 200, 1, 1, 2147483647, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648", false, 0, 1, 1, -1, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1", false, 0, 1, 1, -1, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc", false, 0, 1, 1, -1, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length:", false, 0, 1, 1, -1, 0},
        {"HTTP/1.1 407 Auth\r\nProxy-Authenticate:   NTLM\r\nproxy-authenticate: Basic realm=\"x\"", true, 407, 1, 1,
         -1, 2},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        EXPECT_EQ(response.parse(c.header), c.parses) << c.header;
        if (!c.parses) continue;
        EXPECT_EQ(response.status, c.status) << c.header;
        EXPECT_EQ(response.connectionClose, c.close) << c.header;
        EXPECT_EQ(response.proxyConnectionClose, c.proxyClose) << c.header;
        EXPECT_EQ(response.contentLength, c.length) << c.header;
        EXPECT_EQ(response.offeredMethods.size(), c.offered) << c.header;
    }
    HttpResponse response;
    EXPECT_TRUE(response.parse("HTTP/1.1 200 OK\r\n" + longLine));
    EXPECT_FALSE(response.parse("HTTP/1.1 200 OK\r\n" + tooLong));
    // ASSERT rather than EXPECT, because offeredMethods[0] is read next and must not be reached
    // with an empty list.
    ASSERT_TRUE(response.parse("HTTP/1.0 407 x\r\nProxy-Authenticate:  Basic realm=\"a b\""));
    EXPECT_EQ(response.offeredMethods[0], "Basic realm=\"a b\"");
}

// The code 550 counts when a '>' or a line break stands right before it and a blank right after
// it. So "\n550" fails for want of the blank, "550-multi" for the wrong next character, and a body
// that starts with 550 for having nothing before it.
TEST(HttpResponse, FtpFileNotFoundInsideAPage) {
    const struct {
        const char* body;
        bool found;
    } cases[] = {
        {"<pre>550 No such file</pre>", true}, {"line\n550 gone", true},   {"550 at the start", false},
        {"\n550", false},                      {"x\n5500 no", false},      {"ab", false},
        {"<b>550-multi</b>", false},           {"ok\r\n550 \r\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isFtpFileNotFound(c.body, std::strlen(c.body)), c.found) << c.body;
    EXPECT_FALSE(isFtpFileNotFound(nullptr, 10));
}

namespace {

// Gives the request test a CHTTPData aimed at one fixed server, proxy and user. It logs through
// rig.log, so the rig has to outlive it. With a proxy the last init() argument is 2 and the built
// requests carry a Basic line; a direct one passes 1 and carries none.
CHTTPData requestData(Rig& rig, const std::string& name, const std::string& relative, bool proxy, int transport = 1,
                      uint16_t port = 80) {
    CHTTPData data(&rig.log);
    FileInfo entry{STRING(name), STRING(relative)};
    entry.localPath = STRING("/nonexistent-folder/");
    RequestTarget target;
    target.transport = transport;
    target.host = "updates.example";
    target.port = port;
    target.userAgent = "agent";
    ProxyEndpoint endpoint;
    endpoint.proxy.set(STRING("127.0.0.1"), 3128);
    endpoint.address = htonl(INADDR_LOOPBACK);
    Credentials credentials;
    credentials.set(STRING("user"), STRING("sec ret"));
    // An ASSERT would not compile in a function that returns a value. If init() fails, the test is
    // marked as failed but still goes on with the data.
    EXPECT_TRUE(data.init(entry, target, proxy, endpoint, credentials, 2, proxy ? 2 : 1));
    // buildRequest() joins this folder with the entry's relative path and name by single slashes:
    // "/bases/", "/av/" and "f.avc" give "/bases/av/f.avc", and "av/daily/" without a leading
    // slash works as well.
    data.path = "/bases/";
    return data;
}

}  // namespace

TEST(HttpRequest, LinesInOrderDirectAndThroughAProxy) {
    Rig rig;
    CHTTPData direct = requestData(rig, "a b.bin", "/", false);
    EXPECT_EQ(direct.buildRequest(false),
              "GET /bases/a%20b.bin HTTP/1.0\r\nHost: updates.example\r\nPragma: no-cache\r\n"
              "Cache-Control: no-cache\r\nConnection: keep-alive\r\nUser-Agent: agent\r\n\r\n");
    // buildRequest() reads the fields anew, so they can be changed after init(). An offset of 1000
    // adds an open-ended range, and an empty user agent drops its line instead of sending it
    // blank.
    direct.resumeOffset = 1000;
    direct.userAgent.clear();
    EXPECT_EQ(direct.buildRequest(false),
              "GET /bases/a%20b.bin HTTP/1.0\r\nHost: updates.example\r\nPragma: no-cache\r\n"
              "Cache-Control: no-cache\r\nConnection: keep-alive\r\nRange: bytes=1000-\r\n\r\n");

    // Port 8080 goes into the full URL that the proxy needs, but not into the Host line. The FTP
    // request below uses port 21 and shows none in its URL.
    CHTTPData proxied = requestData(rig, "f.avc", "av/daily/", true, 1, 8080);
    EXPECT_EQ(proxied.buildRequest(true),
              "GET http://updates.example:8080/bases/av/daily/f.avc HTTP/1.0\r\nHost: updates.example\r\n"
              "Pragma: no-cache\r\nCache-Control: no-cache\r\nProxy-Connection: keep-alive\r\n"
              "Connection: keep-alive\r\nUser-Agent: agent\r\nProxy-Authorization: Basic dXNlcjpzZWMgcmV0\r\n\r\n");
    // With a proxy, init() takes the address and port to connect to from the endpoint; the
    // server's own name and port stay in the request text.
    EXPECT_EQ(proxied.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(proxied.port, 3128);
    CHTTPData ftp = requestData(rig, "f.avc", "/av/", true, 2, 21);
    EXPECT_EQ(ftp.buildRequest(true).substr(0, 52), "GET ftp://updates.example/bases/av/f.avc HTTP/1.0\r\nH");

    // The trace shows the request without CR and without the credentials.
    EXPECT_TRUE(rig.traced("log: Sending HTTP request\nGET http://updates.example:8080/bases/av/daily/f.avc HTTP/1.0\n"
                           "Host: updates.example\nPragma: no-cache\nCache-Control: no-cache\n"
                           "Proxy-Connection: keep-alive\nConnection: keep-alive\nUser-Agent: agent\n"
                           "Proxy-Authorization: "));
    // The credentials are looked for both encoded and in the clear. The recorder was not emptied,
    // so the checks cover the requests built above.
    EXPECT_FALSE(rig.traced("dXNlcjpzZWMgcmV0"));
    EXPECT_FALSE(rig.traced("sec ret"));

    CHTTPData data(&rig.log);
    RequestTarget target;
    target.transport = 4;
    EXPECT_FALSE(data.init(FileInfo(), target, true, ProxyEndpoint(), Credentials(), 1, 1));
    EXPECT_TRUE(rig.traced("log: Failed to initialize HTTP date, invalid server type 4"));
}

// The first argument picks the method, 2 for Basic and 3 for NTLM, the second the phase, and the
// third is the proxy's token. Basic gives a phrase in phase 2, while the NTLM calls here fail and
// are told apart by their trace lines.
TEST(ProxyAuthorization, PhrasesByPhase) {
    Rig rig;
    CHTTPData data(&rig.log);
    data.proxyCredentials.set(STRING("proxyuser"), STRING("pw"));
    EXPECT_TRUE(data.makeProxyAuthorization(2, 2, ""));
    EXPECT_EQ(data.proxyAuthorization, "Basic " + basicCredentials(data.proxyCredentials));
    EXPECT_EQ(basicCredentials(data.proxyCredentials), "cHAieFh4p6PyUoZ4");
    for (int phase : {0, 1, 5}) {
        // An old phrase is planted to show that these phases clear it and still report success.
        data.proxyAuthorization = "x";
        EXPECT_TRUE(data.makeProxyAuthorization(2, phase, ""));
        EXPECT_EQ(data.proxyAuthorization, "");
    }
    EXPECT_FALSE(data.makeProxyAuthorization(3, 3, ""));
    EXPECT_TRUE(rig.traced("log: NTLM authorization is not implemented under UNIX"));
    EXPECT_TRUE(rig.traced("log: Failed to construct NTLM request"));
    EXPECT_FALSE(data.makeProxyAuthorization(3, 4, "NTLM"));
    EXPECT_TRUE(rig.traced("log: Failed to construct NTLM challenge, because server token is not NTLM ('NTLM')"));
    EXPECT_FALSE(data.makeProxyAuthorization(3, 4, "NTLM \tTlRMTVNTUAACAAAA"));
    EXPECT_TRUE(rig.traced("log: Failed to make NTLM authorization string for user 'proxyuser'"));
    EXPECT_FALSE(data.makeProxyAuthorization(3, 9, ""));
    EXPECT_TRUE(rig.traced("log: Failed to construct proxy authorization phase, using phase 'unknown authorization phase 9'"));

    // The start value 9 is no valid position, so a match has to write the index. "Basic" finds
    // position 2 and not the exact entry at 3, because case is ignored, text may follow the name
    // and the first match wins.
    size_t index = 9;
    const std::vector<std::string> offered = {"Bas", "NTLM", "basic realm=x", "Basic"};
    EXPECT_TRUE(findOfferedMethod("Basic", offered, index));
    EXPECT_EQ(index, 2u);
    EXPECT_TRUE(findOfferedMethod("ntlm", offered, index));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(findOfferedMethod("Basic", {"Bas"}, index));
    EXPECT_FALSE(findOfferedMethod("", offered, index));
}

// With true, phase 0 moves to 1 and 4 to 5; phases 1, 2 and 5 stay and succeed, while 3 and 6 are
// refused and stay unchanged. With false the call succeeds and leaves the phase alone.
TEST(ProxyAuthorization, AdvancePhase) {
    Rig rig;
    CNetFacilityHTTP facility(&rig.session);
    const struct {
        int phase;
        bool ok;
        int after;
    } cases[] = {{0, true, 1}, {1, true, 1}, {2, true, 2}, {3, false, 3}, {4, true, 5}, {5, true, 5}, {6, false, 6}};
    for (const auto& c : cases) {
        facility.authorizationPhase = c.phase;
        EXPECT_EQ(facility.advancePhase(true), c.ok) << c.phase;
        EXPECT_EQ(facility.authorizationPhase, c.after) << c.phase;
        facility.authorizationPhase = c.phase;
        EXPECT_TRUE(facility.advancePhase(false));
        EXPECT_EQ(facility.authorizationPhase, c.phase);
    }
}

TEST(DownloadSession, AddressOfFileAndFtpUrls) {
    Rig rig;
    DownloadSession& session = rig.session;
    EXPECT_EQ(session.timeout(), 10u);
    EXPECT_TRUE(session.setUrl(Url("http://example.invalid/x/"), false));
    EXPECT_EQ(session.address.mode, 3);
    EXPECT_EQ(session.address.relativePath, "http://example.invalid/x/");
    EXPECT_FALSE(rig.traced("resolve"));

    EXPECT_TRUE(session.setUrl(Url("ftp://127.0.0.1:2121/pub//bases/"), false));
    // The second argument of setUrl() selects the FTP mode: false gives 2, traced as passive, and
    // true gives 1. The doubled slash in the path is merged.
    EXPECT_EQ(session.address.mode, 2);
    EXPECT_EQ(session.address.port, 2121);
    EXPECT_EQ(session.address.relativePath, "/pub/bases/");
    EXPECT_TRUE(rig.traced("log: URL is set to: protocol Passive FTP, host 127.0.0.1, IP address 127.0.0.1, "
                           "relative path on source /pub/bases/, port 2121"));
    rig.recorder.clear();
    EXPECT_TRUE(session.setUrl(Url("ftp://127.0.0.1:2121/pub//bases/"), true));
    EXPECT_EQ(session.address.mode, 1);
    EXPECT_TRUE(rig.recorder.lines().empty());  // same URL: only the mode changes

    // The host is empty, so setUrl() fails, and its message must quote the URL without user and
    // password. A failure also empties the stored URL, which leaves the same-URL shortcut no
    // earlier address to match.
    EXPECT_FALSE(session.setUrl(Url("ftp://user:secret@/pub/"), false));
    EXPECT_TRUE(rig.traced("log: Failed to resolve empty address 'ftp:///pub/'"));
    EXPECT_FALSE(rig.traced("secret"));
    EXPECT_EQ(session.address.url, "");
    EXPECT_FALSE(session.setUrl(Url("ftp://no-such-host.invalid/pub/"), false));
    EXPECT_TRUE(rig.traced("log: Unable to resolve address 'no-such-host.invalid'"));
    EXPECT_EQ(session.address.url, "");

    FileInfo entry{STRING("a.avc"), STRING("bases/")};
    entry.size = 12;
    session.setFile(entry);
    EXPECT_EQ(session.entry.fileName, "a.avc");
    session.reset();
    EXPECT_EQ(session.entry.fileName, "");
    EXPECT_EQ(session.entry.relativeUrlPath, "");
    EXPECT_EQ(session.entry.size, -1);
}

TEST(DownloadSession, TransportOfUrlAndFacilityActivation) {
    const struct {
        const char* url;
        int transport;
    } cases[] = {{"", 0}, {"HTTP://x/", 1}, {"http:", 1}, {"Ftp://x/", 2}, {"cs:agent", 4}, {"/srv/updates", 3},
                 {"https://x/", 3}};
    // The scheme is matched without regard to case and needs no slashes after the colon. A local
    // folder and an https URL both fall to 3, while an empty URL gives 0.
    for (const auto& c : cases) EXPECT_EQ(transportFromUrl(c.url), c.transport) << c.url;

    Rig rig;
    FileInfo entry{STRING("a"), STRING("/")};
    const Source sources[] = {Source(STRING("http://127.0.0.1/"), SOURCE_CASTELLAN),
                              Source(STRING("http://127.0.0.1/"), SOURCE_CASTELLAN_MASTER),
                              Source(STRING("ftp://127.0.0.1/"), SOURCE_USER_URL, false),
                              Source(STRING("/srv/updates/"), SOURCE_USER_URL, false)};
    for (const Source& source : sources) {
        rig.recorder.clear();
        EXPECT_EQ(getRemoteFile(rig.facilities, source, entry, "", AuthorizationList(), rig.proxy, Credentials(), nullptr),
                  28);
        EXPECT_TRUE(rig.traced("log: Failed to activate facility, unexpected source type"));
        EXPECT_TRUE(rig.traced("log: Failed to get file, unable activate facility"));
    }
    // FTP with true as the second argument is served by the HTTP facility, which is why the HTTP
    // activation below returns the same object.
    EXPECT_TRUE(rig.facilities.activate(TRANSPORT_FTP, true));
    EXPECT_NE(rig.http(), nullptr);
    CNetFacility* first = rig.facilities.activeFacility();
    EXPECT_TRUE(rig.facilities.activate(TRANSPORT_HTTP, false));
    EXPECT_EQ(rig.facilities.activeFacility(), first);  // created once, kept
    rig.facilities.clear();
    EXPECT_EQ(rig.facilities.active, 0);
    EXPECT_EQ(rig.http(), nullptr);
}

// The codes tell the failures apart: 33 for the server's name, 42 for the proxy's name and 32 when
// the authorization methods are used up. The .invalid domain is reserved and does not resolve, so
// no real host can change the outcome.
TEST(DownloadSession, NamesThatCannotBeResolved) {
    Rig rig;
    const FileInfo entry{STRING("a"), STRING("/")};
    EXPECT_EQ(rig.fetch("http://no-such-host.invalid/x/", "a", "/nonexistent/"), 33);
    rig.useProxy("no-such-proxy.invalid", 3128);
    EXPECT_EQ(rig.fetch("http://127.0.0.1/x/", "a", "/nonexistent/"), 42);
    rig.useProxy("127.0.0.1", 3128);
    rig.methods.add(AUTHORIZATION_BASIC, false);
    // The cursor stands past the method just added, so fetch() finds none left to try.
    rig.methods.cursor = 1;
    EXPECT_EQ(rig.fetch("http://127.0.0.1/x/", "a", "/nonexistent/"), 32);
    EXPECT_TRUE(rig.traced("log: Failed to get file, no more authorization methods"));
}

// detect() answers true for a name without a period, for a full name, and also with the last
// argument false. The proxy stays as it was given, since detection is not implemented here and
// merely leaves a warning.
TEST(ProxyDetector, EveryHostIsLocalOnThisPlatform) {
    Rig rig;
    ProxyDetector detector(&rig.callbacks, &rig.journal, &rig.log);
    AddressPort proxy(STRING("proxy.example"), 3128);
    const uint32_t address = htonl(0x0a000001);
    EXPECT_TRUE(detector.detect(proxy, "fileserver", address, true));
    EXPECT_TRUE(detector.detect(proxy, "updates.example.com", address, true));
    EXPECT_TRUE(detector.detect(proxy, "updates.example.com", address, false));
    EXPECT_EQ(proxy.address, "proxy.example");
    ASSERT_EQ(rig.recorder.lines().size(), 4u);
    EXPECT_EQ(rig.recorder.lines()[0],
              "log: address 10.0.0.1 'fileserver' is considered to be local, because no period symbol '.' is found");
    EXPECT_EQ(rig.recorder.lines()[1],
              "log: address 10.0.0.1 'updates.example.com' is considered to be local, because enumerate local "
              "networks is not implemeted for current platform");
    EXPECT_EQ(rig.recorder.lines()[2], "log: ");
    EXPECT_EQ(rig.recorder.lines()[3], "log: Warning: automatic proxy detection is not implemented");
}
