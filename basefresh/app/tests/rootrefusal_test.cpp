// What basefresh, run as root, refuses to obey or to write through: a
// configuration or applications setup that another user can change, a
// temporary base folder another user can rename things in, and a report file
// replaced by a link or a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bffixture.h"

namespace {

using bftest::Installation;

constexpr uid_t kOtherUser = 1000;

void own(const std::string& path, uid_t user, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), user, user), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(BasefreshRootRefusals, FilesAndFoldersOthersCanChangeAreRefusedWithTheirExitCodes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
    struct Case {
        const char* what;
        std::function<void(Installation&)> arrange;
        std::vector<std::string> args;
        int status;
        std::function<std::string(const Installation&)> out;
    };
    const std::vector<Case> cases{
        {"a configuration of another user", [](Installation& i) { own(i.configPath(), kOtherUser, 0644); }, {}, 75,
         [](const Installation& i) {
             return "Refusing the configuration file: " + i.configPath() + " is not owned by root\n";
         }},
        {"a configuration others can write", [](Installation& i) { own(i.configPath(), 0, 0666); }, {}, 75,
         [](const Installation& i) {
             return "Refusing the configuration file: " + i.configPath() + " is writable by group or others\n";
         }},
        {"a -c configuration of another user", [](Installation& i) { own(i.path("other.conf"), kOtherUser, 0600); },
         {"-c", "other.conf"}, 75,
         [](const Installation& i) {
             return "Refusing the configuration file: " + i.path("other.conf") + " is not owned by root\n";
         }},
        {"an applications setup of another user", [](Installation& i) { own(i.setupPath(), kOtherUser, 0644); }, {},
         10,
         [](const Installation& i) {
             return "Refusing the applications setup: " + i.setupPath() + " is not owned by root\n";
         }},
        {"an applications setup its group can write", [](Installation& i) { own(i.setupPath(), 0, 0664); }, {}, 10,
         [](const Installation& i) {
             return "Refusing the applications setup: " + i.setupPath() + " is writable by group or others\n";
         }},
        {"a -t folder of another user", [](Installation& i) { own(i.path("tmp"), kOtherUser, 0700); },
         {"-t", "tmp"}, 75,
         [](const Installation& i) {
             return "Can't set temp dir to " + i.path("tmp") + ": " + i.path("tmp") + " is owned by another user\n";
         }},
        {"a -t folder all can write without the sticky bit", [](Installation& i) { own(i.path("tmp"), 0, 0777); },
         {"-t", "tmp"}, 75,
         [](const Installation& i) {
             return "Can't set temp dir to " + i.path("tmp") + ": " + i.path("tmp") +
                    " is writable by group or others without the sticky bit\n";
         }},
        {"a -t folder inside a folder of another user",
         [](Installation& i) {
             bftest::fs::create_directories(i.path("user/tmp"));
             own(i.path("user"), kOtherUser, 0755);
         },
         {"-t", "user/tmp"}, 75,
         [](const Installation& i) {
             return "Can't set temp dir to " + i.path("user/tmp") + ": " + i.path("user") +
                    " is owned by another user\n";
         }},
        {"a TMP folder of another user", [](Installation& i) { own(i.path("tmp"), kOtherUser, 0700); }, {}, 75,
         [](const Installation& i) {
             return "Can't set init temp dir to: " + i.path("tmp") + " is owned by another user\n";
         }},
        {"a -t folder all can write with the sticky bit", [](Installation& i) { own(i.path("tmp"), 0, 01777); },
         {"-t", "tmp"}, 0, [](const Installation&) { return std::string("Update sites info"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation install;
        install.writeConfig();
        testsupport::writeFile(install.path("other.conf"), testsupport::readFile(install.configPath()));
        c.arrange(install);
        std::vector<std::string> args{"-s"};
        for (const std::string& arg : c.args) args.push_back(arg == "-t" || arg == "-c" ? arg : install.path(arg));
        const auto run = install.run(args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.out(install)), std::string::npos) << run.out;
    }
}

TEST(BasefreshRootRefusals, TheReportFileIsNeverWrittenThroughALinkOrAFifo) {
    Installation install;
    install.writeConfig();
    const std::string target = install.path("precious");
    testsupport::writeFile(target, "precious\n");
    for (const bool option : {false, true}) {
        SCOPED_TRACE(option ? "-l" : "ReportFileName");
        const std::string log = option ? install.path("option.log") : install.spec.reportFile;
        ::unlink(log.c_str());
        ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
        const auto linked = install.run(option ? std::vector<std::string>{"-s", "-l", log} : std::vector<std::string>{"-s"});
        EXPECT_EQ(linked.status, 0) << linked.out;
        EXPECT_EQ(testsupport::readFile(target), "precious\n");

        ASSERT_EQ(::unlink(log.c_str()), 0);
        ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        const auto fifo = install.run(option ? std::vector<std::string>{"-s", "-l", log} : std::vector<std::string>{"-s"},
                                      20000);
        EXPECT_EQ(fifo.status, 0) << "no reader never holds the run";
        ASSERT_EQ(::unlink(log.c_str()), 0);
    }
    // A plain file is still appended to.
    EXPECT_EQ(install.run({"-s"}).status, 0);
    EXPECT_NE(install.log().find("Configuration file: "), std::string::npos);
}

}  // namespace
