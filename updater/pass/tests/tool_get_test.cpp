// lyrkit_upd update and get as checks drive them: a tree from lyrkit_updtree
// served by nginx, vsftpd and a folder, nginx reached through tinyproxy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netservers.h"
#include "passrun.h"
#include "testsupport/tempdir.h"

namespace {

const std::string kBuild = LYR_BINARY_DIR;
const std::string kTree = kBuild + "/testkit/updkit/lyrkit_updtree";
const std::string kKit = kBuild + "/testkit/updkit/lyrkit_upd";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

using passrun::ToolRun;

ToolRun run(const std::string& command, const std::string& errFile) { return passrun::runTool(command, errFile); }

// One directoried tree, one plain tree, and the servers for the whole suite.
class ToolGet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        tree = folder->file("tree");
        plain = folder->file("plain");
        if (std::system((kTree + " " + tree).c_str()) != 0 || std::system((kTree + " " + plain + " --plain").c_str()) != 0) {
            startError = "lyrkit_updtree failed";
            return;
        }
        nginx.reset(new netservers::Nginx(folder->file("nginx"), tree + "/source"));
        tinyproxy.reset(new netservers::Tinyproxy(folder->file("tinyproxy"), "lyruser", "lyrpass"));
        ftp.reset(new netservers::Vsftpd(folder->file("vsftpd"), tree + "/source"));
        if (!nginx->start()) startError += nginx->error();
        if (!tinyproxy->start()) startError += tinyproxy->error();
        if (!ftp->start()) startError += ftp->error();
    }
    static void TearDownTestSuite() {
        nginx.reset();
        tinyproxy.reset();
        ftp.reset();
        folder.reset();
    }
    void SetUp() override { ASSERT_EQ(startError, ""); }

    // The tree's settings with lines added, in this test's folder.
    std::string settings(const std::string& more, const std::string& base = std::string()) {
        const std::string path = dir.file("settings.conf");
        std::ofstream out(path);
        out << readText((base.empty() ? tree : base) + "/settings.conf") << "temporaryFolder=" << dir.file("work")
            << "/\nnetworkTimeout=10\n" << more;
        return path;
    }
    ToolRun kit(const std::string& command, const std::string& settingsPath, const std::string& keys = std::string()) {
        return run(kKit + " " + command + " " + settingsPath + " " + keys, dir.file("stderr.txt"));
    }
    static std::string http() { return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/"; }
    static std::string proxy() {
        return "proxyHost=127.0.0.1\nproxyPort=" + std::to_string(tinyproxy->port()) +
               "\nauthorization=2,1\n";
    }

    testsupport::TempDir dir;
    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> nginx;
    static std::unique_ptr<netservers::Tinyproxy> tinyproxy;
    static std::unique_ptr<netservers::Vsftpd> ftp;
    static std::string tree;
    static std::string plain;
    static std::string startError;
};

std::unique_ptr<testsupport::TempDir> ToolGet::folder;
std::unique_ptr<netservers::Nginx> ToolGet::nginx;
std::unique_ptr<netservers::Tinyproxy> ToolGet::tinyproxy;
std::unique_ptr<netservers::Vsftpd> ToolGet::ftp;
std::string ToolGet::tree;
std::string ToolGet::plain;
std::string ToolGet::startError;

TEST_F(ToolGet, HttpThroughTheProxyAsksForCredentialsOnce) {
    const ToolRun r = kit("get", settings(proxy() + "source=3,1," + http() + ",diffs/\n"), "askCredentials=lyruser:lyrpass");
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.count("source "), 1u);
    EXPECT_GE(r.gets("0"), 4u);
    EXPECT_EQ(r.count("get "), r.gets("0"));
    EXPECT_EQ(r.count("journal event 102|127.0.0.1:" + std::to_string(tinyproxy->port()) + "|"), 1u);
    EXPECT_EQ(r.count("journal event 32|index/master.xml|127.0.0.1:"), 1u) << r.all();
    EXPECT_EQ(r.count("host askProxyCredentials"), 1u);
    EXPECT_EQ(r.count("host proxyCredentialsAccepted lyruser"), 1u);
    EXPECT_LT(r.indexOf("host askProxyCredentials"), r.indexOf("host proxyCredentialsAccepted lyruser"));
    EXPECT_TRUE(r.has("structure 0"));
    EXPECT_EQ(r.err.find("lyrpass"), std::string::npos);
}

TEST_F(ToolGet, RefusedOrWrongCredentialsEndWith32) {
    const std::string path = settings(proxy() + "source=3,1," + http() + ",diffs/\n");
    const ToolRun refused = kit("get", path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.count("get index/master.xml|32|"), 1u) << refused.all();
    EXPECT_EQ(refused.count("host askProxyCredentials"), 1u);
    EXPECT_EQ(refused.count("host proxyCredentialsAccepted"), 0u);

    const ToolRun wrong = kit("get", path, "askCredentials=lyruser:nope");
    EXPECT_EQ(wrong.count("get index/master.xml|32|"), 1u) << wrong.all();
    EXPECT_EQ(wrong.count("host askProxyCredentials"), 3u);
    EXPECT_EQ(wrong.count("journal event 32|"), 3u);
    EXPECT_EQ(wrong.count("host proxyCredentialsAccepted"), 0u);

    const ToolRun nameless = kit("get", path, "askCredentials=:lyrpass");
    EXPECT_EQ(nameless.count("get index/master.xml|32|"), 1u) << nameless.all();
    EXPECT_EQ(nameless.count("host askProxyCredentials"), 1u);
    EXPECT_NE(nameless.err.find("Credentials to authenticate on proxy were asked, but not obtained from Product: user "
                                "name is empty"),
              std::string::npos);
}

TEST_F(ToolGet, FtpActiveAndPassiveKeepTheLoginOutOfEveryText) {
    for (const char* passive : {"0", "1"}) {
        SCOPED_TRACE(passive);
        const std::string before = readText(ftp->log());
        const std::string url = "ftp://anonymous:Secr3tPw@127.0.0.1:" + std::to_string(ftp->port()) + "/";
        const ToolRun r = kit("get", settings("passiveFtp=" + std::string(passive) + "\nsource=3,0," + url + ",diffs/\n"));
        ASSERT_EQ(r.status, 0) << r.all();
        EXPECT_GE(r.gets("0"), 4u);
        EXPECT_EQ(r.all().find("Secr3tPw"), std::string::npos) << r.all();
        EXPECT_TRUE(r.has("journal event 100|ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/|")) << r.all();
        const std::string session = readText(ftp->log()).substr(before.size());
        // The commands as the server logs them (a reply may name the other mode).
        const std::string pasv = "\"PASV\"", port = "\"PORT ";
        EXPECT_NE(session.find(std::string(passive) == "1" ? pasv : port), std::string::npos);
        EXPECT_EQ(session.find(std::string(passive) == "1" ? port : pasv), std::string::npos) << session;
    }
}

TEST_F(ToolGet, FolderSourcesInBothLayouts) {
    const ToolRun directoried = kit("get", settings("source=3,0," + tree + "/source/,diffs/\n"));
    ASSERT_EQ(directoried.status, 0) << directoried.all();
    EXPECT_GE(directoried.gets("0"), 4u);
    EXPECT_TRUE(directoried.has("structure 0"));

    // The primary index is missing under index/: found at the root, and every
    // later file of the source is taken from there.
    const ToolRun flat = kit("get", settings("source=3,0," + plain + "/source/,diffs/\n", plain));
    ASSERT_EQ(flat.status, 0) << flat.all();
    EXPECT_EQ(flat.count("get "), directoried.count("get "));
    EXPECT_TRUE(flat.has("structure 1"));
    EXPECT_NE(flat.err.find("Plain update structure is used, because failed to get file 'master.xml' from directoried "
                            "structure"),
              std::string::npos);
}

TEST_F(ToolGet, DetectionConnectsDirectly) {
    const int closed = netservers::freeLoopbackPort();
    const ToolRun r = kit("get", settings("detectProxy=1\nbypassProxyForLocal=1\nproxyHost=127.0.0.1\nproxyPort=" +
                                          std::to_string(closed) + "\nsource=3,1," + http() + ",diffs/\n"));
    ASSERT_EQ(r.status, 0) << r.all();
    EXPECT_GE(r.gets("0"), 4u);
    EXPECT_NE(r.err.find("Automatic proxy server address detection result: direct connection for '" + http() + "'"),
              std::string::npos);
    EXPECT_EQ(r.count("journal event 102|"), 0u);
}

TEST_F(ToolGet, UpdatePreparation) {
    struct Case {
        const char* name;
        std::string more;
        std::vector<std::string> expected;  // lines that must be there
    };
    const std::string blocker = dir.file("blocker");
    std::ofstream(blocker) << "a file where a folder should be\n";
    const Case cases[] = {
        {"nothing requested", "updateObjects=0,0,0\nretranslate=0\nregion=\n", {"result 36"}},
        {"temporary folder", "temporaryFolder=" + blocker + "/work/\n",
         {"journal event 1|" + blocker + "/work/temporaryFolder/|", "result 1"}},
        {"no source", "retranslate=0\n",
         {"journal event 118||", "journal event 109||", "journal update 9", "journal event 110||", "result 9"}},
        {"retranslation folder", "retranslationFolder=" + blocker + "/mirror/\nsource=3,0," + tree + "/source/,diffs/\n",
         {"journal event 1|" + blocker + "/mirror/|", "journal retranslation 1", "journal event 109||"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = kit("update", settings(c.more));
        EXPECT_EQ(r.status, 0);
        for (const std::string& line : c.expected) EXPECT_TRUE(r.has(line)) << line << "\n" << r.all();
        if (std::string(c.name) == "nothing requested") {
            EXPECT_NE(r.err.find("Updater build: 1.3.100, project version 5.7.20/RELEASE, component build 57, project "
                                 "build 1\n"),
                      std::string::npos);
            EXPECT_NE(r.err.find("Empty self_region, set to '*'"), std::string::npos);
            EXPECT_NE(r.err.find("Updater settings:\n\t"), std::string::npos);
            EXPECT_NE(r.err.find("***** Update operation result: "), std::string::npos);
            EXPECT_EQ(r.journal().size(), 0u);
        }
        if (std::string(c.name) == "no source") {
            EXPECT_EQ(r.journal(), (std::vector<std::string>{"event 118||", "event 109||", "update 9", "event 110||"}));
        }
        if (std::string(c.name) == "retranslation folder") {
            EXPECT_FALSE(r.has("journal event 111||"));
        }
    }
}

}  // namespace
