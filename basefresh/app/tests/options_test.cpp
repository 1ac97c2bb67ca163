// basefresh's command line and its start-up refusals, run as a program: the
// usage and version texts, bad options, the applications setup, the
// configuration, the retranslation and backup folders, the pid file, and the
// console rules of the output modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bffixture.h"

namespace {

using bftest::Installation;

// Compared in full, with the final newline, so a change of the version text in the program has to
// be made here as well.
const char kVersion[] = "Vexadyne BaseFresh 5.7.20/RELEASE build #57, compiled Jul 25 2008, 13:16:21\n";

// The options are obeyed in the order given and the first of -v and -h ends the run: "-v -h"
// prints the version alone, "-h -v" the usage.
TEST(BasefreshOptions, HelpAndVersionEndTheRunWhereTheyStand) {
    Installation install;  // no configuration file: nothing else is read
    const auto version = install.run({"-v", "-h"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, kVersion);
    const auto quietVersion = install.run({"-q", "-v"});
    EXPECT_EQ(quietVersion.out, kVersion) << "the version text ignores the output mode";

    const auto help = install.run({"-h", "-v"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The tests below use the same form for the banner, the sites heading and the log.
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + BASEFRESH_PROGRAM + " [-v|h|r|s|q|k|e] [-c cfile]", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("\n   -x rdir  Retranslation all updates to <rdir>\n"), std::string::npos);
    EXPECT_NE(help.out.find("   -e       display only critical errors.\n"), std::string::npos);
    EXPECT_EQ(help.out.back(), '\n');
}

// Each case is refused before an update starts, with 10 for a command line that cannot be parsed
// and 75 for a path that cannot be used. The expected text is searched for anywhere in the output,
// so the "" of the first two cases fits whatever is printed and only their status counts.
TEST(BasefreshOptions, RefusalsBeforeTheRunHaveTheirExitCodes) {
    Installation install;
    install.writeConfig();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string missing = install.path("missing");
    // The configuration file doubles as a path that exists but is no folder, which shows that
    // existence alone is not enough for -x.
    const std::string file = install.path("basefresh.conf");
    for (const Case& c : std::vector<Case>{
             {"an unknown option", {"-p"}, 10, ""},
             {"an option without its argument", {"-c"}, 10, ""},
             {"a retranslation folder that does not exist", {"-u", missing}, 75,
              "Path " + missing + "/ is not an existing directory.\n"},
             {"a retranslation folder that is a file", {"-x", file}, 75, "is not an existing directory.\n"},
             {"an empty retranslation folder", {"-u", ""}, 75, "is not an existing directory.\n"},
             {"a missing configuration file", {"-c", missing}, 75, "Could not load configuration file " + missing},
             {"a backup folder that does not exist", {"-b", missing}, 75,
              "Can't set backup dir to " + missing + ": directory does not exists\n"},
             {"a temporary base folder that does not exist", {"-t", missing}, 75, "Can't set temp dir to " + missing},
         }) {
        SCOPED_TRACE(c.what);
        const auto run = install.run(c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
}

// Both faults are present in the first run, and its 75 shows that the folder was looked at first.
// Without -u the same broken setup file gives 10.
TEST(BasefreshOptions, TheRetranslationFolderIsCheckedBeforeTheSetupIsRead) {
    Installation install;
    install.writeSetup("not a setup file at all\n");
    EXPECT_EQ(install.run({"-u", install.path("missing")}).status, 75);
    EXPECT_EQ(install.run({"-s"}).status, 10);
}

// The product is looked up by ID 52. One case has no setup file at all, the other a valid entry
// for ID 1 only; both end with 10 but with different messages.
TEST(BasefreshOptions, TheProductMustBeInstalled) {
    Installation install;
    install.writeConfig();
    struct Case {
        const char* setup;
        const char* out;
    };
    for (const Case& c : {Case{"", "Can't load install info. No product installed\n"},
                          Case{"[1]\nID=1\nDEFAULTCONFIG=/x\n", "Can't update product with ID=52. Product not installed\n"}}) {
        SCOPED_TRACE(c.setup);
        // An empty text stands for "no setup file": the file is deleted rather than written empty.
        if (c.setup[0] == '\0')
            ::unlink(install.setupPath().c_str());
        else
            install.writeSetup(c.setup);
        // The configuration is named with -c because neither case has a setup entry for product 52
        // that could lead to it.
        const auto run = install.run({"-s", "-c", install.configPath()});
        EXPECT_EQ(run.status, 10);
        // Compared as a whole: the refusal is the only thing printed, without the banner or the
        // configuration line.
        EXPECT_EQ(run.out, c.out);
    }
}

// Two faults are tried one after the other. The bases path is made good again before the time-out
// is set to 0, so the second 75 can come only from the time-out. A change in spec reaches the
// program only through writeConfig.
TEST(BasefreshOptions, ABadConfigurationIsRefusedWith75) {
    Installation install;
    install.spec.basesPath = install.path("no-bases");
    install.writeConfig();
    const auto run = install.run({"-s"});
    EXPECT_EQ(run.status, 75);
    EXPECT_NE(run.out.find("Could not load configuration file " + install.configPath() + ": "), std::string::npos)
        << run.out;

    // The middleware's old form of a bad time-out.
    install.spec.basesPath = install.path("bases");
    install.spec.connectTimeout = "0";
    install.writeConfig();
    EXPECT_EQ(install.run({"-s"}).status, 75);
}

// The list of sites is the answer that -s asks for and is printed in each of these modes. What the
// modes take away is the text around it: the banner and the configuration line come first in a
// normal run, while with -q, with -e or with the silent setting the output begins with the sites
// heading.
TEST(BasefreshOptions, OutputModesDecideWhatReachesTheConsole) {
    Installation install;
    install.writeConfig();
    const std::string banner = "Vexadyne BaseFresh 5.7.20/RELEASE build #57\n";
    const std::string configLine = "Configuration file: " + install.configPath() + "\n";
    const std::string sitesHead = "Update sites info (URL and regions)\n";

    const auto normal = install.run({"-s"});
    EXPECT_EQ(normal.status, 0) << normal.out;
    EXPECT_EQ(normal.out.rfind(banner + configLine, 0), 0u) << normal.out;
    EXPECT_NE(normal.out.find(sitesHead), std::string::npos);

    // The third set gives both options, and before -s, so neither their combination nor their
    // place on the command line may bring the banner back.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-s", "-q"},
                                                 std::vector<std::string>{"-s", "-e"},
                                                 std::vector<std::string>{"-e", "-q", "-s"}}) {
        const auto run = install.run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(sitesHead, 0), 0u) << "only the sites: " << run.out;
    }
    // Now the silence comes from the configuration and no option is given. The old report file is
    // deleted after the setting is written, otherwise the banner logged by the normal run above
    // would still be found in it.
    install.spec.keepSilent = true;
    install.writeConfig();
    ::unlink(install.spec.reportFile.c_str());
    const auto silent = install.run({"-s"});
    EXPECT_EQ(silent.out.rfind(sitesHead, 0), 0u) << silent.out;
    EXPECT_EQ(install.log().find("build #57"), std::string::npos) << "no banner in the log either";

    // -r then -s lists the sites; -s then -r would roll back.
    const auto sites = install.run({"-q", "-r", "-s"});
    EXPECT_EQ(sites.out.rfind(sitesHead, 0), 0u);
}

// Covers both ways to a log. The configured report file obeys the append setting, while a file
// given with -l is appended to although that setting is off.
TEST(BasefreshOptions, ALogFileOptionReplacesTheConfiguredReportFile) {
    Installation install;
    install.spec.append = false;
    install.writeConfig();
    testsupport::writeFile(install.spec.reportFile, "old line\n");
    EXPECT_EQ(install.run({"-s", "-q"}).status, 0);
    const std::string log = install.log();
    EXPECT_EQ(log.find("old line"), std::string::npos) << "Append=no starts the log afresh";
    EXPECT_NE(log.find("Configuration file: "), std::string::npos);

    const std::string other = install.path("other.log");
    testsupport::writeFile(other, "kept line\n");
    // Known text in the configured file: with appending off, a run that opened it as its log would
    // have wiped this line, so finding it unchanged proves that -l took its place completely.
    testsupport::writeFile(install.spec.reportFile, "untouched\n");
    EXPECT_EQ(install.run({"-s", "-q", "-l", other}).status, 0);
    EXPECT_EQ(install.log(), "untouched\n");
    const std::string written = testsupport::readFile(other);
    EXPECT_EQ(written.rfind("kept line\n", 0), 0u) << "-l appends";
    EXPECT_NE(written.find("Process return code:0"), std::string::npos) << "at the configured level 9";
}

// The lock, not the mere existence of the file, marks a running instance. The test process holds
// the lock itself and starts basefresh as a second process, which then has to give up with 11. A
// symbolic link in place of the pid file ends with the same code but another message.
TEST(BasefreshOptions, AnotherInstanceOrALinkedPidFileEndsTheRunWith11) {
    Installation install;
    install.writeConfig();
    // This process holds the lock, as a running instance would.
    const int fd = ::open(install.spec.pidFile.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The zeroed l_start and l_len, with SEEK_SET, lock the file from its first byte to its end,
    // however long it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    // A known text to compare afterwards: a second instance that emptied or wrote the file before
    // it noticed the lock would change it.
    ASSERT_EQ(::write(fd, "4242\n", 5), 5);
    const auto second = install.run({"-s"});
    EXPECT_EQ(second.status, 11);
    EXPECT_NE(second.out.find("Other basefresh instance is running.\n"), std::string::npos) << second.out;
    // Read only after the second run has ended, because closing any descriptor of the file gives
    // up the fcntl lock of this process.
    EXPECT_EQ(testsupport::readFile(install.spec.pidFile), "4242\n") << "the other's file stays as it is";
    ::close(fd);

    // A pid file that is a link is never opened through it.
    ::unlink(install.spec.pidFile.c_str());
    const std::string target = install.path("target");
    // If the program followed the link, opening or writing the pid file would alter this text.
    testsupport::writeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), install.spec.pidFile.c_str()), 0);
    const auto linked = install.run({"-s"});
    EXPECT_EQ(linked.status, 11);
    EXPECT_NE(linked.out.find("Could not open pid file " + install.spec.pidFile + ": "), std::string::npos)
        << linked.out;
    EXPECT_EQ(testsupport::readFile(target), "precious\n");

    // Without a pid file nothing is opened at all.
    ::unlink(install.spec.pidFile.c_str());
    install.spec.pidFile.clear();
    install.writeConfig();
    EXPECT_EQ(install.run({"-s"}).status, 0);
}

// Checks the clean-up for the default place of the run folder and for a base folder given with -t.
// In the second case the base itself stays and only has to be empty again.
TEST(BasefreshOptions, TheRunFolderIsGoneAfterTheRun) {
    Installation install;
    install.writeConfig();
    EXPECT_EQ(install.run({"-s", "-q"}).status, 0);
    EXPECT_EQ(install.runFolders(), 0u);
    const std::string base = install.path("own-tmp");
    // The folder has to be there before the run, since -t with a missing one is refused with 75.
    bftest::fs::create_directories(base);
    EXPECT_EQ(install.run({"-s", "-q", "-t", base}).status, 0);
    EXPECT_TRUE(bftest::fs::is_empty(base));
}

}  // namespace

namespace {

// The list comes from updcfg.xml in the bases folder, so the test builds a whole update tree and
// points BasesPath at its product folder. The expected output is exact: the heading, then the
// address, two tabs and "*", and nothing else with -q.
TEST(BasefreshSites, TheSignedSitesOfTheUpdaterConfigurationAreListedWhateverTheMode) {
    Installation install;
    testsupport::ProgramOptions options;
    options.folder = install.path("out");
    ASSERT_EQ(testsupport::runProgram({UPDTREE_PROGRAM, install.path("tree")}, options).status, 0);
    install.spec.basesPath = install.path("tree/product");
    install.writeConfig();
    const auto run = install.run({"-s", "-q"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Update sites info (URL and regions)\nhttp://127.0.0.1/\t\t*\n");

    // A damaged file gives the built-in list instead.
    testsupport::writeFile(install.path("tree/product/updcfg.xml"), "<UpdaterSettingsSection/>\n");
    const auto builtIn = install.run({"-s", "-q"});
    EXPECT_EQ(builtIn.status, 0);
    EXPECT_EQ(builtIn.out.rfind("Update sites info (URL and regions)\n", 0), 0u);
    EXPECT_EQ(builtIn.out.find("http://127.0.0.1/\t\t*\n"), std::string::npos) << builtIn.out;
}

}  // namespace
