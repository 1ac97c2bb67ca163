// The real lyrmonitor program, run with its command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logfixture.h"
#include "monitorconfigfixture.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

using monitortest::IniFile;
using testsupport::ProgramOptions;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string PROGRAM = LYRMONITOR_PROGRAM;

// printUsage() echoes argv[0], which is the PROGRAM path that command() puts in front, so the
// expected text starts with the same path.
std::string usage() {
    return PROGRAM + " [-options]\n-c(C) config file\n-v show program version\n-h this help\n";
}

// The vector comes by value, so the insertion leaves the caller's list, such as a table row,
// without the program name.
std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), PROGRAM);
    return args;
}

// Run without root, a command line that passes the options and the file check stops at the user
// check with 30. The status and the text together show how far each case got.
TEST(MonitorCommandLine, AsAUserWhoIsNotRoot) {
    TempDir dir;
    // The caller must be able to look into the folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                                 ~std::filesystem::perms::group_write);
    const std::string config = dir.file("lyr.conf");
    writeFile(config, IniFile().text());
    ::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str());
    // Stops before the compile date and time, which differ from build to build.
    const std::string version =
        "Vexadyne Anti-Virus On-Access Scanner for Linux. Version 5.7.26/RELEASE build #34, compiled ";
    // The order of the checks decides the rows. "-h -x" gives 0 because -h returns before -x is
    // parsed, and "-c /missing -h" gives 0 because the file is looked at only after all options.
    // "-c config -C /missing" gives 65, since the last path replaces the good one.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of standard output
        std::string err;  // the start of standard error
    } cases[] = {
        {{"-h"}, 0, usage(), ""},
        {{"-h", "-x"}, 0, usage(), ""},
        {{"-c", "/missing", "-h"}, 0, usage(), ""},
        {{"-x"}, 30, usage(), ""},
        {{"-c"}, 30, usage(), ""},
        {{"-c", "/missing"}, 65, usage(), "Cannot open config file /missing\n"},
        {{"-c", config, "-C", "/missing"}, 65, usage(), "Cannot open config file /missing\n"},
        {{}, 30, "", "Only root can run lyrmonitor\n"},
        {{"-c", ""}, 30, "", "Only root can run lyrmonitor\n"},
        // lstat only: a dangling link passes the file check.
        {{"-c", dir.file("dangling")}, 30, "", "Only root can run lyrmonitor\n"},
        {{"-c", config, "-v"}, 0, version, ""},
    };
    ProgramOptions options;
    options.asNobody = true;
    options.folder = dir.path().string();
    for (const auto& c : cases) {
        const auto run = runProgram(command(c.args), options);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << what;
        // Any string starts with "", so an empty expectation has to be compared for equality or it
        // would accept any output.
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "") << what;
        } else {
            EXPECT_THAT(run.out, StartsWith(c.out)) << what;
        }
        // With an empty expectation and a status other than 0, standard error is left unchecked:
        // for "-x" and a bare "-c" getopt writes its own message there.
        if (c.err.empty() && c.status == 0) {
            EXPECT_EQ(run.err, "") << what;
        } else if (!c.err.empty()) {
            EXPECT_THAT(run.err, StartsWith(c.err)) << what;
        }
    }
    // The version ends with the two notices.
    const auto run = runProgram(command({"-v"}), options);
    // Three line ends: one for the version line and one for each notice.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
    // The option parser names the unknown option itself.
    EXPECT_THAT(runProgram(command({"-x"}), options).err, HasSubstr("x"));
}

// Runs the program as root against a private system root, so that parsing succeeds and
// preparePass() is reached. Each test writes its own setup and configuration there and tells from
// the log, the status and standard error which step ended the run.
class MonitorAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and the test body is then not run.
        if (::getuid() != 0) GTEST_SKIP() << "runs lyrmonitor as root";
        std::filesystem::create_directories(m_Dir.path() / "var/opt/vexadyne");
        m_Options.folder = m_Dir.path().string();
        // Makes the program look for its application setup below the test's folder, where
        // writeSetup() puts it.
        m_Options.env = {{"LYR_SYSTEM_ROOT", m_Dir.path().string()}};
    }
    // The log is named after the configuration, "b" giving "b.log", so the log that appears tells
    // which configuration was used.
    std::string writeConfig(const std::string& name, IniFile file = IniFile()) {
        file.set("monitor.report", "reportfilename", m_Dir.file(name + ".log"));
        file.set("monitor.path", "pidfile", m_Dir.file("lyrmonitor.pid"));
        writeFile(m_Dir.file(name), file.text());
        return m_Dir.file(name);
    }
    void writeSetup(const std::string& text) { writeFile(m_Dir.file("var/opt/vexadyne/applications.setup"), text); }
    std::vector<std::string> report(const std::string& name) { return monitortest::logMessages(m_Dir.file(name + ".log")); }
    // The test root has no kernel module, so a prepared pass ends there.
    void expectPreparedPass(const testsupport::ProgramRun& run) {
        // Many failures end with 30, so the text is compared too: it comes from a step after
        // preparePass(), which means both files were accepted and loaded.
        EXPECT_EQ(run.status, 30) << run.err;
        EXPECT_EQ(run.err, "Cannot load lyrmon kernel module\n");
    }

    TempDir m_Dir;
    ProgramOptions m_Options;
};

TEST_F(MonitorAsRoot, TheLastConfigOptionCounts) {
    // With an empty default in the setup, the path can come only from the options.
    writeSetup("[52]\ndefaultconfig=\n");
    const std::string second = writeConfig("b");
    // The file "a" is never written. If the first option counted, the file check would end the run
    // with 65.
    expectPreparedPass(runProgram(command({"-c", m_Dir.file("a"), "-C", second}), m_Options));
    EXPECT_THAT(report("b"), Contains("Config file " + second));
}

TEST_F(MonitorAsRoot, AnEmptyConfigOptionTakesThePathFromTheSetup) {
    const std::string config = writeConfig("default.conf");
    writeSetup("[52]\ndefaultconfig=" + config + "\n");
    // An empty -c argument leaves the path empty, just as no option does, so both runs must take
    // the default.
    for (const auto& args : {std::vector<std::string>{"-c", ""}, std::vector<std::string>{}}) {
        expectPreparedPass(runProgram(command(args), m_Options));
    }
    const auto lines = report("default.conf");
    // One line from each of the two runs; the second run therefore has to keep what the first one
    // wrote.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Config file " + config), 2);
}

TEST_F(MonitorAsRoot, PreparationFailuresEndWith30AndTheirText) {
    // "sha1" is refused as a value of hashtype, and configErrorText() builds the sentence expected
    // below from the key and the section of that error.
    const std::string broken = writeConfig("broken", IniFile().set("monitor.options", "hashtype", "sha1"));
    writeSetup("[52]\ndefaultconfig=\n");
    auto run = runProgram(command({"-c", broken}), m_Options);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "Error reading config: wrong value of parameter hashtype in section [monitor.options]\n");

    ::unlink(m_Dir.file("var/opt/vexadyne/applications.setup").c_str());
    // The configuration is a good one now, so the setup that was just removed is the only fault.
    // The expected text is that of the failed load, not a refusal: a missing setup gets past
    // requireTrusted() and fails in load().
    run = runProgram(command({"-c", writeConfig("good")}), m_Options);
    EXPECT_EQ(run.status, 30);
    EXPECT_EQ(run.err, "Cannot load the application setup file " + m_Dir.file("var/opt/vexadyne/applications.setup") +
                           "\n");
}

}  // namespace

namespace {

// Started as root with a setup or configuration that another user owns or
// may write (its Exec actions would run as root), the program ends with 30
// and its reason before it writes, locks or runs anything.
TEST_F(MonitorAsRoot, RefusesASetupOrConfigurationOthersCanChange) {
    const std::string config = writeConfig("others.conf");
    const std::string setup = m_Dir.file("var/opt/vexadyne/applications.setup");
    writeSetup("[52]\ndefaultconfig=\n");
    // Each row spoils one file in one way: a foreign owner with a harmless mode, or root's file
    // with write permission for group and others (0666), group alone (0664) or others alone
    // (0646).
    const struct {
        std::string path;
        uid_t owner;
        mode_t mode;
        std::string error;
    } cases[] = {
        {config, 1000, 0644, "Refusing the configuration file: " + config + " is not owned by root\n"},
        {config, 0, 0666, "Refusing the configuration file: " + config + " is writable by group or others\n"},
        {config, 0, 0664, "Refusing the configuration file: " + config + " is writable by group or others\n"},
        {setup, 1000, 0644, "Refusing the application setup file: " + setup + " is not owned by root\n"},
        {setup, 0, 0646, "Refusing the application setup file: " + setup + " is writable by group or others\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        const auto run = runProgram(command({"-c", config}), m_Options);
        EXPECT_EQ(run.status, 30);
        EXPECT_EQ(run.err, c.error);
        // The log path is known only from the configuration, so a log file would mean that the
        // refused file had been read after all.
        EXPECT_FALSE(std::filesystem::exists(m_Dir.file("others.conf.log"))) << "the configuration was read";
        EXPECT_FALSE(std::filesystem::exists(m_Dir.file("lyrmonitor.pid")));
        // Puts the file back to root and 0644, so that the next row again has a single fault and
        // the last run below finds both files acceptable.
        ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), 0644), 0);
    }
    // The same files as root's own: the pass is prepared.
    expectPreparedPass(runProgram(command({"-c", config}), m_Options));
}

}  // namespace
