// basefresh updating a product end to end: from nginx through tinyproxy with
// the stand-in middleware listening, stopped by signals in a slow download,
// refused by the base-test program, mirrored into a retranslation folder,
// and showing its progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "bffixture.h"
#include "middleware_standin.h"
#include "netservers.h"
#include "updatetrees.h"

namespace {

using bftest::Installation;
namespace fs = std::filesystem;

constexpr int kFiles = 12;

class BasefreshUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bftest::buildVersions(m_Install.path("trees"), kFiles));
        bftest::installVersion(m_Install.path("trees"), 1, m_Install.path("bases"));
        m_Install.spec.postUpdateCmd = "echo ran >> " + m_Install.path("ran");
        m_Install.spec.postRetranslateCmd = "echo mirror >> " + m_Install.path("ran");
    }
    int installed() const { return bftest::installedVersion(m_Install.path("trees"), m_Install.path("bases")); }
    void reinstall() { bftest::installVersion(m_Install.path("trees"), 1, m_Install.path("bases")); }
    std::string ran() const { return testsupport::readFile(m_Install.path("ran")); }
    std::string folderSource() const { return m_Install.path("trees") + "/v2/"; }

    // nginx serving the second version at / and, rate-limited, at /slow/.
    bool startNginx() {
        const std::string www = m_Install.path("www");
        fs::create_directories(www);
        fs::copy(m_Install.path("trees") + "/v2", www, fs::copy_options::recursive);
        fs::copy(m_Install.path("trees") + "/v2", www + "/slow", fs::copy_options::recursive);
        m_Nginx = std::make_unique<netservers::Nginx>(m_Install.path("nginx"), www);
        return m_Nginx->start();
    }
    std::string nginxUrl(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(m_Nginx->port()) + "/" + path;
    }

    Installation m_Install;
    std::unique_ptr<netservers::Nginx> m_Nginx;
};

std::vector<std::string> frameNames(const std::vector<Response>& frames) {
    std::vector<std::string> names;
    for (const Response& frame : frames) names.push_back(frame.name);
    return names;
}

TEST_F(BasefreshUpdate, FromNginxThroughTheProxyWithEventsAndThePostUpdateCommand) {
    if (netservers::findProgram("nginx").empty() || netservers::findProgram("tinyproxy").empty())
        GTEST_SKIP() << "nginx-light and tinyproxy are needed (./suite setup)";
    ASSERT_TRUE(startNginx()) << m_Nginx->error();
    netservers::Tinyproxy proxy(m_Install.path("tinyproxy"), "reader", "s3cret-pw");
    ASSERT_TRUE(proxy.start()) << proxy.error();
    const std::string socket = m_Install.path("mw.sock");
    MiddlewareStandIn middleware(socket, m_Install.path("standin"));
    m_Install.spec.middleware = socket;
    m_Install.spec.serverUrls = {nginxUrl()};
    m_Install.spec.proxyAddress = "http://reader:s3cret-pw@127.0.0.1:" + std::to_string(proxy.port());
    m_Install.spec.reportLevel = 4;
    m_Install.writeConfig();

    const auto first = m_Install.run({});
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_EQ(installed(), 2);
    EXPECT_EQ(ran(), "ran\n");
    EXPECT_NE(first.out.find("Update 'Lyr bases' completed successfully\n"), std::string::npos) << first.out;

    ASSERT_TRUE(middleware.waitFor("eof 1"));
    const std::vector<Response> frames = middleware.frames(1);
    const std::vector<std::string> names = frameNames(frames);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "basefresh_start");
    EXPECT_EQ(names.back(), "basefresh_stop");
    const auto source = std::find(names.begin(), names.end(), "basefresh_upd_source");
    const auto fileStart = std::find(names.begin(), names.end(), "basefresh_file_start");
    ASSERT_NE(source, names.end());
    ASSERT_NE(fileStart, names.end());
    EXPECT_LT(source - names.begin(), fileStart - names.begin());
    EXPECT_EQ(frames[size_t(source - names.begin())].values.at(0).member("url").as<std::string>(), nginxUrl());
    int last = 0;
    for (const Response& frame : frames) {
        if (frame.name != "basefresh_progress") continue;
        const int percent = frame.values.at(0).member("percent").as<int>();
        EXPECT_GE(percent, last) << "progress never falls";
        last = percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(std::count(names.begin(), names.end(), "basefresh_critical"), 0);
    for (const Response& frame : frames) {
        if (frame.name == "basefresh_error") {
            EXPECT_EQ(frame.values.at(0).member("error").as<std::string>(),
                      "Skip new bases check, AVBasesTestPath is not set");
        }
    }
    EXPECT_EQ(middleware.raw(1).find("s3cret"), std::string::npos);

    const std::string log = m_Install.log();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find(" D] "), std::string::npos) << "only lines of the configured level 4";
    EXPECT_NE(log.find(" I] Update 'Lyr bases' completed successfully"), std::string::npos) << log;
    EXPECT_NE(log.find(" A] Downloading file  'bases/f00000.avc'"), std::string::npos) << log;

    // Up to date: nothing installed, no command.
    const auto again = m_Install.run({});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("All files are up-to-date\n"), std::string::npos);
    EXPECT_EQ(ran(), "ran\n");

    // -k keeps the command from running; a failing command is 30.
    reinstall();
    EXPECT_EQ(m_Install.run({"-k", "-q"}).status, 1);
    EXPECT_EQ(ran(), "ran\n");
    reinstall();
    m_Install.spec.postUpdateCmd = "exit 3";
    m_Install.writeConfig();
    EXPECT_EQ(m_Install.run({"-q"}).status, 30);
    EXPECT_EQ(installed(), 2);
}

TEST_F(BasefreshUpdate, ATerminationSignalInASlowDownloadLeavesTheBasesAsTheyWere) {
    if (netservers::findProgram("nginx").empty()) GTEST_SKIP() << "nginx-light is needed (./suite setup)";
    // nginx sends the first second's share at once: files above it take
    // seconds each at 64 KiB/s.
    ASSERT_TRUE(bftest::buildVersions(m_Install.path("trees"), 3, 256 * 1024));
    reinstall();
    ASSERT_TRUE(startNginx()) << m_Nginx->error();
    const std::string socket = m_Install.path("mw.sock");
    MiddlewareStandIn middleware(socket, m_Install.path("standin"));
    m_Install.spec.middleware = socket;
    m_Install.spec.serverUrls = {nginxUrl("slow/")};
    m_Install.writeConfig();
    int connection = 0;
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        ++connection;
        auto run = m_Install.start({});
        // A base file is on its way.
        ASSERT_TRUE(bftest::waitUntil(
            [&] {
                for (const Response& frame : middleware.frames(connection))
                    if (frame.name == "basefresh_file_start" &&
                        frame.values.at(0).member("file_name").as<std::string>().rfind("bases/", 0) == 0)
                        return true;
                return false;
            },
            30000));
        run->signal(number);
        long took = 0;
        EXPECT_EQ(run->finish(20000, &took), 10);
        EXPECT_LT(took, 2000);
        ASSERT_EQ(installed(), 1) << m_Install.log();
        EXPECT_FALSE(fs::exists(m_Install.spec.pidFile));
        EXPECT_EQ(m_Install.runFolders(), 0u);
        ASSERT_TRUE(middleware.waitFor("eof " + std::to_string(connection)));
        const std::vector<Response> frames = middleware.frames(connection);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().name, "basefresh_critical");
        EXPECT_EQ(frames.back().values.at(0).member("error").as<std::string>(), "Terminating updater");
    }
    EXPECT_EQ(ran(), "");

    // The next run goes through.
    const auto next = m_Install.run({"-q", "-g", nginxUrl()});
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(installed(), 2);
}

TEST_F(BasefreshUpdate, TheBaseTestProgramDecidesWhatIsInstalledWithTwoPlainArguments) {
    const std::string strange = m_Install.path("bases \"q\" $(touch pwned1) `touch pwned2`");
    fs::create_directories(strange);
    bftest::installVersion(m_Install.path("trees"), 1, strange);
    const std::string program = m_Install.path("basetest");
    testsupport::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$2\" > " + m_Install.path("args") +
                                        "\nexit $(cat " + m_Install.path("code") + ")\n");
    ::chmod(program.c_str(), 0755);
    testsupport::writeFile(m_Install.path("code"), "1\n");
    m_Install.spec.basesPath = strange;
    m_Install.spec.avBasesTest = program;
    m_Install.spec.serverUrls = {folderSource()};
    m_Install.writeConfig();
    ASSERT_EQ(::chdir(m_Install.path("").c_str()), 0);

    const auto refused = m_Install.run({});
    EXPECT_EQ(refused.status, 10) << refused.out;
    EXPECT_NE(refused.out.find("Cancel update. New bases corrupted\n"), std::string::npos) << refused.out;
    EXPECT_EQ(bftest::installedVersion(m_Install.path("trees"), strange), 1);
    EXPECT_EQ(testsupport::readFile(m_Install.path("args")), "2\n" + strange + "/\n");
    EXPECT_EQ(ran(), "");

    testsupport::writeFile(m_Install.path("code"), "0\n");
    EXPECT_EQ(m_Install.run({"-q"}).status, 1);
    EXPECT_EQ(bftest::installedVersion(m_Install.path("trees"), strange), 2);
    EXPECT_FALSE(fs::exists(m_Install.path("pwned1")));
    EXPECT_FALSE(fs::exists(m_Install.path("pwned2")));
    ASSERT_EQ(::chdir("/"), 0);
}

// The keys the checks trust come from the files the configuration names (or
// their default place): with the kit's, files that signature 6 alone proves
// are installed.
TEST_F(BasefreshUpdate, FilesProvenBySignature6AloneNeedTheConfiguredKeys) {
    const std::string trees = m_Install.path("trees6");
    ASSERT_TRUE(bftest::buildVersions(trees, kFiles, 0, true));
    const std::string keys = trees + "/v2/keys/";
    const std::string keyFolder = m_Install.path("sysroot/var/opt/vexadyne/keys");
    const std::string named = "RootKeyRegistry=" + keys + "root-keys.vxrg\nSignature5Key=" + keys + "signature5.key\n";
    const std::string notARegistry = m_Install.path("not-a-registry");
    testsupport::writeFile(notARegistry, "VXrg but not a registry");
    struct Case {
        const char* what;
        std::string paths;
        bool atDefaultPlace;
        int status;
        int version;
        std::string out;
    };
    std::vector<Case> cases{
        {"no key files", "", false, 10, 1, ""},
        {"the kit's keys named", named, false, 1, 2, ""},
        {"the kit's keys at their default place", "", true, 1, 2, ""},
        {"no root key registry", "RootKeyRegistry=\nSignature5Key=" + keys + "signature5.key\n", true, 10, 1, ""},
        {"a named file that is missing", "RootKeyRegistry=" + keys + "missing\n", false, 75, 1,
         "Can't read the root key registry " + keys + "missing: No such file or directory\n"},
        {"a file that is not a registry", "RootKeyRegistry=" + notARegistry + "\n", false, 75, 1,
         "The root key registry " + notARegistry + " is not a key registry\n"},
        {"a file that is not a key", "Signature5Key=" + notARegistry + "\n", false, 75, 1,
         "The signature 5 key " + notARegistry + " is not a key\n"},
    };
    const std::string userKeys = m_Install.path("user-keys.vxrg");
    if (::geteuid() == 0) {
        fs::copy_file(keys + "root-keys.vxrg", userKeys);
        ASSERT_EQ(::chown(userKeys.c_str(), 1000, 1000), 0);
        cases.push_back({"root and a key file of another user", "RootKeyRegistry=" + userKeys + "\n", false, 75, 1,
                         "Refusing the root key registry: " + userKeys + " is not owned by root\n"});
    }
    m_Install.spec.serverUrls = {trees + "/v2/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bftest::installVersion(trees, 1, m_Install.path("bases"));
        fs::remove_all(m_Install.path("backup"));
        fs::create_directories(m_Install.path("backup"));
        fs::remove_all(keyFolder);
        if (c.atDefaultPlace) fs::copy(keys, keyFolder, fs::copy_options::recursive);
        m_Install.spec.extraPaths = c.paths;
        m_Install.writeConfig();
        const auto run = m_Install.run({"-k"});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(bftest::installedVersion(trees, m_Install.path("bases")), c.version);
    }
}

TEST_F(BasefreshUpdate, ARetranslationLeavesTheUpdatesCopiesAndRunsOnlyItsOwnCommand) {
    m_Install.spec.serverUrls = {folderSource()};
    m_Install.writeConfig();
    ASSERT_EQ(m_Install.run({"-q", "-k"}).status, 1);
    const std::string backup = m_Install.path("backup");
    const auto kept = bftest::folderSnapshot(backup);
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(fs::exists(backup + "/data/rollback.conf"));

    const std::string mirror = m_Install.path("mirror");
    fs::create_directories(mirror);
    const auto run = m_Install.run({"-u", mirror});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(ran(), "mirror\n");
    EXPECT_EQ(testsupport::readFile(mirror + "/index/master.xml"),
              testsupport::readFile(m_Install.path("trees") + "/v2/index/master.xml"));
    EXPECT_EQ(testsupport::readFile(mirror + "/bases/f00003.avc"),
              testsupport::readFile(m_Install.path("trees") + "/v2/bases/f00003.avc"));
    EXPECT_EQ(bftest::folderSnapshot(backup), kept);
    EXPECT_EQ(installed(), 2);

    // The update's copies still roll it back.
    EXPECT_EQ(m_Install.run({"-r", "-q", "-k"}).status, 1);
    EXPECT_EQ(installed(), 1);
}

TEST_F(BasefreshUpdate, AnUpdateOverDamagedBasesLeavesNothingToRollBack) {
    // One base of version 1 damaged before the update: its copy is worth nothing.
    const std::string damaged = m_Install.path("bases") + "/f00002.avc";
    std::string bytes = testsupport::readFile(damaged);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x20;
    testsupport::writeFile(damaged, bytes);
    m_Install.spec.serverUrls = {folderSource()};
    m_Install.writeConfig();
    const auto update = m_Install.run({"-q", "-k"});
    ASSERT_EQ(update.status, 1) << update.out;
    ASSERT_EQ(installed(), 2);
    EXPECT_NE(m_Install.log().find("Rollback information is not created"), std::string::npos);
    // Neither the transaction record nor a copy is left behind.
    const std::string backup = m_Install.path("backup");
    for (const auto& file : bftest::folderSnapshot(backup)) EXPECT_EQ(file.first, "/data/rollback.conf");

    const auto rollback = m_Install.run({"-r", "-k"});
    EXPECT_EQ(rollback.status, 12) << rollback.out;
    EXPECT_NE(rollback.out.find("Rollback 'Lyr bases' failed\n"), std::string::npos) << rollback.out;
    EXPECT_NE(m_Install.log().find("Rollback finished, result Files to perform rollback operation absent or damaged"),
              std::string::npos);
    EXPECT_NE(m_Install.log().find("No reserved files found, nothing to rollback"), std::string::npos);
    EXPECT_EQ(installed(), 2);
}

TEST_F(BasefreshUpdate, ATerminalShowsOneProgressLineRewrittenInPlace) {
    m_Install.spec.serverUrls = {folderSource()};
    m_Install.writeConfig();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const std::vector<std::string> argv = m_Install.argv({"-k"});
    const auto environment = m_Install.environment();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        for (const auto& e : environment) ::setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    std::string screen;
    for (;;) {
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, 30000) <= 0) break;
        char block[4096];
        const ssize_t n = ::read(master, block, sizeof block);
        if (n <= 0) break;  // EIO once the terminal's last writer has gone
        screen.append(block, size_t(n));
    }
    ::close(master);
    EXPECT_EQ(testsupport::reapWithin(child, 20000), 1) << screen;
    EXPECT_NE(screen.find("\r\033[K100% "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" of "), std::string::npos);
    EXPECT_NE(screen.find("bases/f0000"), std::string::npos) << "the current file";
    // Every other line starts on a cleared line.
    EXPECT_NE(screen.find("\r\033[KUpdate 'Lyr bases' completed successfully"), std::string::npos) << screen;

    // Without a terminal nothing of it.
    reinstall();
    const auto plain = m_Install.run({"-k"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out.find('\r'), std::string::npos);
    EXPECT_EQ(plain.out.find('\033'), std::string::npos);
}

}  // namespace
