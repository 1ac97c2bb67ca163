// The HTTP client against nginx on loopback: kept connections, byte ranges,
// a location without ranges, missing files and unreachable ports.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "netservers.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "transport_rig.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::Rig;

namespace {

std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 16);
    }
    return data;
}

// One nginx for the whole suite, serving files made here.
class NginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        const std::string docroot = folder->file("docroot");
        std::filesystem::create_directories(docroot + "/noranges");
        std::filesystem::create_directories(docroot + "/sub dir");
        for (int i = 0; i < 10; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            files[name] = pattern(size_t(1000 + 37000 * i), unsigned(i));
            writeFile(docroot + "/" + name, files[name]);
        }
        files["big.bin"] = pattern(3 << 20, 99);
        writeFile(docroot + "/big.bin", files["big.bin"]);
        writeFile(docroot + "/noranges/big.bin", files["big.bin"]);
        std::filesystem::create_directories(docroot + "/slow");
        writeFile(docroot + "/slow/big.bin", files["big.bin"]);
        writeFile(docroot + "/sub dir/a file.txt", "blank names\n");
        writeFile(docroot + "/empty.bin", "");
        for (int i = 0; i < 2; ++i) {
            servers[i].reset(new netservers::Nginx(folder->file("nginx" + std::to_string(i)), docroot));
            if (!servers[i]->start()) startError = servers[i]->error();
        }
    }
    static void TearDownTestSuite() {
        servers[0].reset();
        servers[1].reset();
        folder.reset();
    }
    void SetUp() override {
        ASSERT_EQ(startError, "");
        dest = folder->file("dest" + std::to_string(++testNumber));
        std::filesystem::create_directories(dest + "/second");
    }
    static std::string url(int server, const std::string& folderPath = "/") {
        return "http://127.0.0.1:" + std::to_string(servers[server]->port()) + folderPath;
    }
    // The access log lines of one server: "$connection $status $uri $bytes".
    static std::vector<std::vector<std::string>> accessLog(int server) {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(readFile(servers[server]->accessLog()));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> parts;
            std::string part;
            while (fields >> part) parts.push_back(part);
            lines.push_back(parts);
        }
        return lines;
    }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> servers[2];
    static std::map<std::string, std::string> files;
    static std::string startError;
    static int testNumber;
    std::string dest;
};

std::unique_ptr<testsupport::TempDir> NginxTest::folder;
std::unique_ptr<netservers::Nginx> NginxTest::servers[2];
std::map<std::string, std::string> NginxTest::files;
std::string NginxTest::startError;
int NginxTest::testNumber = 0;

}  // namespace

TEST_F(NginxTest, TenFilesOverOneKeptConnectionThenAnotherAddressReconnects) {
    Rig rig;
    const size_t logged = accessLog(0).size();
    uint64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        ASSERT_EQ(rig.fetch(url(0), name, dest, -1), 0) << name << "\n" << rig.trace();
        EXPECT_TRUE(readFile(dest + "/" + name) == files[name]) << name;
        total += files[name].size();
    }
    EXPECT_EQ(rig.callbacks.receivedBytes, total);
    const auto lines = accessLog(0);
    ASSERT_EQ(lines.size(), logged + 10);
    std::set<std::string> connections;
    for (size_t i = logged; i < lines.size(); ++i) connections.insert(lines[i][0]);
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(rig.recorder.count("log: Connected successfully to '127.0.0.1'"), 1u);

    ASSERT_EQ(rig.fetch(url(1), "file1.bin", dest + "/second", -1), 0);
    EXPECT_EQ(rig.recorder.count("log: Connection to HTTP server is closed by updater"), 1u);
    EXPECT_EQ(rig.recorder.count("log: Connected successfully to '127.0.0.1'"), 2u);
}

TEST_F(NginxTest, ProgressFollowsTheBytes) {
    Rig rig;
    rig.callbacks.recordProgress = true;
    rig.callbacks.phase = PHASE_DOWNLOAD;
    rig.callbacks.expectedBytes = files["big.bin"].size() + files["file3.bin"].size();
    ASSERT_EQ(rig.fetch(url(0), "file3.bin", dest, int(files["file3.bin"].size())), 0);
    ASSERT_EQ(rig.fetch(url(0), "big.bin", dest, int(files["big.bin"].size())), 0);
    EXPECT_EQ(rig.callbacks.receivedBytes, rig.callbacks.expectedBytes);
    // Every byte counted: the download's share is what the other phases' budgets leave.
    EXPECT_EQ(rig.callbacks.currentPercent, 100u - 7 - 20 - 10);
    EXPECT_GT(rig.recorder.count("callback: progress"), 3u);
}

TEST_F(NginxTest, RangeResumesAPartialFile) {
    Rig rig;
    const std::string& big = files["big.bin"];
    writeFile(dest + "/big.bin", big.substr(0, 1000));
    ASSERT_EQ(rig.fetch(url(0), "big.bin", dest, int(big.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/big.bin") == big);
    EXPECT_TRUE(rig.traced("\nRange: bytes=1000-"));
    EXPECT_TRUE(rig.traced("HTTP/1.1 206 Partial Content"));
    EXPECT_EQ(rig.callbacks.receivedBytes, big.size() - 1000);
    const auto lines = accessLog(0);
    EXPECT_EQ(lines.back()[1], "206");

    // No partial file, no range line.
    rig.recorder.clear();
    ASSERT_EQ(rig.fetch(url(0), "file2.bin", dest, -1), 0);
    EXPECT_FALSE(rig.traced("Range:"));
}

TEST_F(NginxTest, WholeFileAnswerToARangeReplacesThePartialFile) {
    Rig rig;
    const std::string& big = files["big.bin"];
    writeFile(dest + "/big.bin", big.substr(0, 5000));
    ASSERT_EQ(rig.fetch(url(0, "/noranges/"), "big.bin", dest, -1), 0) << rig.trace();
    EXPECT_TRUE(rig.traced("\nRange: bytes=5000-"));
    EXPECT_EQ(accessLog(0).back()[1], "200");
    EXPECT_EQ(readFile(dest + "/big.bin").size(), big.size());
    EXPECT_TRUE(readFile(dest + "/big.bin") == big);
}

TEST_F(NginxTest, MissingFileBlankNamesAndEmptyFiles) {
    Rig rig;
    EXPECT_EQ(rig.fetch(url(0), "no-such-file.bin", dest), 6);
    EXPECT_TRUE(rig.traced("log: Analyze proxy authorization request failed, error 'File does not exist on update source'"));
    EXPECT_FALSE(std::filesystem::exists(dest + "/no-such-file.bin"));
    // The kept connection serves the next file after the 404.
    ASSERT_EQ(rig.fetch(url(0, "/sub dir/"), "a file.txt", dest), 0) << rig.trace();
    EXPECT_EQ(readFile(dest + "/a file.txt"), "blank names\n");
    EXPECT_TRUE(rig.traced("GET /sub%20dir/a%20file.txt HTTP/1.0"));
    ASSERT_EQ(rig.fetch(url(0), "empty.bin", dest, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(dest + "/empty.bin"));
    // The 404 ended the first connection.
    EXPECT_EQ(rig.recorder.count("log: Connected successfully"), 2u);

    // The entry's relative URL lies between the source's path and the name.
    FileInfo entry{STRING("a file.txt"), STRING("sub dir")};
    entry.localPath = STRING(dest + "/second/");
    rig.recorder.clear();
    EXPECT_EQ(rig.fetchEntry(url(0), entry), 0) << rig.trace();
    EXPECT_TRUE(rig.traced("GET /sub%20dir/a%20file.txt HTTP/1.0"));
}

// A cancelled download leaves its partial file; the next fetch resumes it.
TEST_F(NginxTest, CancelledDownloadResumesLater) {
    const std::string& big = files["big.bin"];
    {
        Rig rig;
        rig.callbacks.cancelAfter(500);
        EXPECT_EQ(rig.fetch(url(0, "/slow/"), "big.bin", dest, int(big.size())), 19) << rig.trace();
    }
    const std::string partial = readFile(dest + "/big.bin");
    EXPECT_LT(partial.size(), big.size());
    EXPECT_TRUE(partial == big.substr(0, partial.size()));
    Rig rig;
    ASSERT_EQ(rig.fetch(url(0), "big.bin", dest, int(big.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/big.bin") == big);
    EXPECT_EQ(rig.callbacks.receivedBytes, big.size() - partial.size());
}

TEST_F(NginxTest, RefusedPortGives38AndDirectFetchToAFreePortFails) {
    Rig rig;
    const int port = netservers::freeLoopbackPort();
    EXPECT_EQ(rig.fetch("http://127.0.0.1:" + std::to_string(port) + "/", "a", dest), 38);
    EXPECT_TRUE(rig.traced("log: Failed to setup connection to HTTP Server, result 'Connection to source can not be established'"));
    rig.useProxy("127.0.0.1", port);
    EXPECT_EQ(rig.fetch(url(0), "file1.bin", dest), 41);
}

// The kit's fetch command: one session for all its URLs, its output lines.
TEST_F(NginxTest, KitFetchCommand) {
    testsupport::TempDir run;
    writeFile(run.file("settings"), "networkTimeout=10\n");
    testsupport::ProgramOptions options;
    options.folder = run.path().string();
    const auto result = testsupport::runProgram(
        {transporttest::kitProgram(), "fetch", run.file("settings"), dest, url(0) + "file1.bin#38000",
         url(0) + "file2.bin#75000", url(0) + "missing.bin"},
        options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("fetch file1.bin|0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fetch file2.bin|0\n"), std::string::npos);
    EXPECT_NE(result.out.find("fetch missing.bin|6\n"), std::string::npos);
    EXPECT_NE(result.out.find("progress "), std::string::npos);
    EXPECT_NE(result.out.find("bytes 113000\n"), std::string::npos);
    EXPECT_TRUE(readFile(dest + "/file2.bin") == files["file2.bin"]);
    EXPECT_NE(result.err.find("User-Agent: "), std::string::npos);
}
