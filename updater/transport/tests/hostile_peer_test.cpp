// Peers that try to fill the disk, the memory or the log, or to hold a run for
// ever: every transport stops at its bound with its result code and keeps at
// most the bound on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ftp_rig.h"
#include "netservers.h"
#include "testsupport/tempdir.h"
#include "transport/ftpclient.h"
#include "transport/peertext.h"

using namespace VXUPD;
using testsupport::writeFile;
using transporttest::patternBytes;
using transporttest::Rig;
using transporttest::sessionGet;

namespace {

// Bytes the fetch left under the name (0 when there is no file).
uint64_t sizeOnDisk(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : uint64_t(size);
}

// No trace line carries more than a cut piece of what the peer sent.
void expectShortTraceLines(const Rig& rig) {
    for (const std::string& line : rig.recorder.lines())
        EXPECT_LE(line.size(), kTracedPeerTextLimit + 120) << line.substr(0, 120);
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override {
        dest = folder.file("dest") + "/";
        std::filesystem::create_directories(dest);
        std::filesystem::create_directories(folder.file("root/pub"));
        writeFile(folder.file("root/pub/a.bin"), patternBytes(150000, 3));
        // Each wait ends here at the latest, whatever the client does.
        rig.callbacks.cancelAfter(20000);
    }

    testsupport::TempDir folder;
    Rig rig;
    std::string dest;
};

TEST_F(HostilePeer, HttpBoundsHoldWithTheirResults) {
    const std::string endless = "endless\n";
    const struct {
        const char* name;
        std::string script;
        int size;
        unsigned timeout;
        int result;
        const char* line;
        uint64_t mostOnDisk;
    } cases[] = {
        {"announced length past the entry",
         "raw HTTP/1.0 200 OK\\r\\nContent-Length: 5000000\\r\\n\\r\\n\n" + endless, 1000, 10, 17,
         "log: HTTP message body is longer than 1000 bytes", 0},
        {"announced length past the cap",
         "raw HTTP/1.0 200 OK\\r\\nContent-Length: 5000000\\r\\n\\r\\n\n" + endless, -1, 10, 28,
         "log: HTTP message body is longer than 100000 bytes", 0},
        {"error page without an end", "raw HTTP/1.0 404 Not Found\\r\\n\\r\\n\n" + endless, -1, 10, 6,
         "log: HTTP answer 404 not saved, its body passes 65536 bytes: connection closed", 0},
        {"busy page with a huge length",
         "raw HTTP/1.0 503 Busy\\r\\nContent-Length: 90000000\\r\\n\\r\\n\n" + endless, -1, 10, 38,
         "log: HTTP answer 503 not saved, its body passes 65536 bytes: connection closed", 0},
        {"header one byte at a time", "raw HTTP/1.0 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok\ndrip 250\n",
         2, 2, 30, "log: HTTP response header not received within 2 seconds", 0},
    };
    int stubs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netservers::HttpStub stub(folder.file("http" + std::to_string(++stubs)), transporttest::stubProgram(),
                                  c.script);
        ASSERT_TRUE(stub.start()) << stub.error();
        Rig fresh;
        fresh.callbacks.cancelAfter(20000);
        fresh.session.setTimeout(c.timeout);
        fresh.session.unknownSizeCap = 100000;
        const std::string name = "f" + std::to_string(stubs);
        const std::string base = "http://127.0.0.1:" + std::to_string(stub.port()) + "/files/";
        EXPECT_EQ(fresh.fetch(base, name, dest, c.size), c.result) << fresh.trace();
        EXPECT_TRUE(fresh.traced(c.line)) << fresh.trace();
        EXPECT_LE(sizeOnDisk(dest + name), c.mostOnDisk);
        EXPECT_FALSE(fresh.http()->connected);
    }
}

TEST_F(HostilePeer, FtpRepliesAreBoundedInLinesBytesAndTime) {
    const std::string longText(4000, 'x');
    const struct {
        const char* name;
        std::string script;
        unsigned timeout;
        int result;
        const char* line;
    } cases[] = {
        {"a flood of continuation lines", "lines PASS 1000 0 220-flood\n", 5, 28,
         "log: FTP reply longer than 200 lines"},
        {"a greeting that never ends", "lines greeting 1000 0 220-welcome\n", 5, 28,
         "log: FTP reply longer than 200 lines"},
        {"long continuation lines", "lines PASS 100 0 220-" + longText + "\n", 5, 28,
         "log: FTP reply longer than 65536 bytes"},
        {"one line at a time", "lines PASS 40 250 220-slow\n", 2, 30,
         "log: FTP reply not complete within 2 seconds"},
    };
    int stubs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netservers::FtpStub stub(folder.file("ftp" + std::to_string(++stubs)),
                                 transporttest::ftpStubProgram(), c.script, folder.file("root"));
        ASSERT_TRUE(stub.start()) << stub.error();
        Rig fresh;
        fresh.callbacks.cancelAfter(20000);
        fresh.session.setTimeout(c.timeout);
        const std::string source = "ftp://127.0.0.1:" + std::to_string(stub.port()) + "/pub/";
        EXPECT_EQ(sessionGet(fresh, source, "a.bin", dest), c.result) << fresh.trace().substr(0, 4000);
        EXPECT_TRUE(fresh.traced(c.line)) << fresh.trace().substr(0, 4000);
        EXPECT_EQ(sizeOnDisk(dest + "a.bin"), 0u);
        expectShortTraceLines(fresh);
    }
}

TEST_F(HostilePeer, FtpTraceLinesOfPeerTextAreCut) {
    netservers::FtpStub stub(folder.file("ftp"), transporttest::ftpStubProgram(),
                             "lines PASS 3 0 220-" + std::string(6000, 'y') + "\\x01\n", folder.file("root"));
    ASSERT_TRUE(stub.start()) << stub.error();
    const std::string source = "ftp://127.0.0.1:" + std::to_string(stub.port()) + "/pub/";
    ASSERT_EQ(sessionGet(rig, source, "a.bin", dest), 0) << rig.trace().substr(0, 4000);
    EXPECT_TRUE(rig.traced("log: Response from FTP server: '220-" + std::string(252, 'y') + "...'"));
    expectShortTraceLines(rig);
}

TEST_F(HostilePeer, FilesOfUnknownSizeStopAtTheCapOnEveryTransport) {
    netservers::FtpStub stub(folder.file("ftp"), transporttest::ftpStubProgram(), "", folder.file("root"));
    ASSERT_TRUE(stub.start()) << stub.error();
    const struct {
        const char* name;
        std::string source;
        const char* line;
    } cases[] = {
        {"ftp", "ftp://127.0.0.1:" + std::to_string(stub.port()) + "/pub/",
         "log: FTP get file error: data of file '/a.bin' of unknown size passes 100000 bytes"},
        {"folder", folder.file("root/pub") + "/", "passes 100000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig fresh;
        fresh.session.unknownSizeCap = 100000;
        std::filesystem::remove(dest + "a.bin");
        EXPECT_EQ(sessionGet(fresh, c.source, "a.bin", dest), 28) << fresh.trace();
        EXPECT_TRUE(fresh.traced(c.line)) << fresh.trace();
        EXPECT_LE(sizeOnDisk(dest + "a.bin"), 100000u);
        // Within the cap the same file comes whole.
        Rig roomy;
        roomy.session.unknownSizeCap = 150000;
        std::filesystem::remove(dest + "a.bin");
        EXPECT_EQ(sessionGet(roomy, c.source, "a.bin", dest), 0) << roomy.trace();
        EXPECT_EQ(sizeOnDisk(dest + "a.bin"), 150000u);
        roomy.session.closeFtpSession();
    }
}

}  // namespace
