/*
 * Exercises configuration loading and the start of a monitor pass against real files in a
 * temporary directory. The first tests load a configuration directly and compare the full error
 * text. The later ones run preparePass() on a MonitorEntry and judge it by the report lines it
 * wrote, the configuration the entry then holds and the error it threw. Those tests share a
 * process-wide setup path, which has to be set before a pass and reset afterwards. Several run
 * more than one pass on the same entry, because what is kept and what is read again between passes
 * is part of the checked behaviour.
 */
#include "startup/passpreparation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/monitorerror.h"
#include "logfixture.h"
#include "monitorconfigfixture.h"
#include "startup/commandline.h"
#include "testsupport/tempdir.h"

using monitortest::IniFile;
using monitortest::logMessages;
using testsupport::TempDir;
using testsupport::writeFile;
using ::testing::Contains;
using ::testing::Not;

namespace {

// Turns a load into one comparable string: the error text, or "loaded" when nothing was thrown.
// The code check is an EXPECT, so a wrong code is recorded and the text is still returned for the
// caller's comparison.
std::string loadError(const std::string& path) {
    try {
        SmartPtr<MonitorConfig> config;
        loadMonitorConfig(path, config);
    } catch (const MonitorError& error) {
        EXPECT_EQ(error.code, 5);
        return error.text;
    }
    return "loaded";
}

TEST(LoadMonitorConfig, EveryFaultGivesItsReportedText) {
    TempDir dir;
    // An existing regular file, so that the backup path case fails because the path is not a
    // directory and not because it is absent.
    writeFile(dir.file("plain-file"), "");
    const std::string plainFile = dir.file("plain-file");
    ::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str());
    // Each case edits a fresh IniFile, so the default content must itself load, or the last case
    // could not give "loaded". The text is compared whole. For a nested section it carries only
    // the part after the colon: a key added to [monitor.options:extra] is reported under [extra].
    struct Case {
        const char* what;
        IniFile file;
        std::string text;
    } cases[] = {
        {"no locale", IniFile().dropSection("locale"),
         "Error reading config: parameter dateformat is not found in section [locale]"},
        {"empty dateformat", IniFile().set("locale", "dateformat", ""),
         "Error reading config: parameter dateformat is not found in section [locale]"},
        {"missing mandatory option", IniFile().dropKey("monitor.options", "vetter"),
         "Error reading config: parameter vetter is not found in section [monitor.options]"},
        {"unknown option", IniFile().add("monitor.options", "scanall=yes"),
         "Error reading config: unknown parameter scanall in section [monitor.options]"},
        {"unknown key in a nested section", IniFile().add("monitor.options:extra", "scanall=yes"),
         "Error reading config: unknown parameter scanall in section [extra]"},
        {"cure maybe", IniFile().set("monitor.options", "cure", "maybe"),
         "Error reading config: wrong value of parameter cure in section [monitor.options]"},
        {"sha1", IniFile().set("monitor.options", "hashtype", "sha1"),
         "Error reading config: wrong value of parameter hashtype in section [monitor.options]"},
        {"negative size", IniFile().set("monitor.options", "filecachesize", "-1"),
         "Error reading config: wrong value of parameter filecachesize in section [monitor.options]"},
        {"signed size", IniFile().set("monitor.options", "filecachesize", "+5"),
         "Error reading config: wrong value of parameter filecachesize in section [monitor.options]"},
        {"bases set", IniFile().set("monitor.options", "useavbasesset", "all"),
         "Error reading config: wrong value of parameter useavbasesset in section [monitor.options]"},
        {"report level", IniFile().set("monitor.report", "reportlevel", "high"),
         "Error reading config: wrong value of parameter reportlevel in section [monitor.report]"},
        {"backup path is a file", IniFile().set("monitor.path", "backuppath", plainFile),
         "Error reading config: wrong value of parameter backuppath in section [monitor.path]"},
        // The sections are checked in name order: [locale] before [network].
        {"two faults", IniFile().dropSection("locale").add("network", "unknown=1"),
         "Error reading config: parameter dateformat is not found in section [locale]"},
        {"other sections and leading keys", IniFile().add("scanner.options", "anything=1").lead("early=1"),
         "loaded"},
    };
    // All cases reuse one path, so each write has to replace the previous case's file before the
    // load. The case's label is printed on a mismatch, since many cases expect similar texts.
    for (const auto& c : cases) {
        writeFile(dir.file("lyr.conf"), c.file.text());
        EXPECT_EQ(loadError(dir.file("lyr.conf")), c.text) << c.what;
    }
    // A file that cannot be opened has no section or key to name, so only the prefix remains, with
    // nothing after the colon and space. A symlink without a target gives the same text as a path
    // that does not exist.
    EXPECT_EQ(loadError(dir.file("dangling")), "Error reading config: ");
    EXPECT_EQ(loadError(dir.file("missing")), "Error reading config: ");
}

// Covers the fallback text, which prints code, section, key and message as they are and ends in a
// newline, unlike the readable forms. Empty fields stay as gaps: code 9 without section or key
// gives "section= key = ".
TEST(LoadMonitorConfig, OtherCodesGiveTheRawForm) {
    try {
        MonitorConfig config(LyrConfig::STORAGE_DESCRIBED, "a", "b", "c", "d", true);
        config.load();
        FAIL() << "loaded";
    } catch (const LyrConfig::ConfigError& error) {
        EXPECT_EQ(configErrorText(error),
                  "Error reading config: err = 9 in section= key =  err_str=This type of storage in unimplemented\n");
    }
    // Code 5 with an empty key means that the section itself is absent. Dropping [locale] from a
    // file reports the missing dateformat instead, so this wording is checked on an error built by
    // hand.
    EXPECT_EQ(configErrorText(LyrConfig::ConfigError(5, "locale", "", "")),
              "Error reading config: section [locale] was not found");
    EXPECT_EQ(configErrorText(LyrConfig::ConfigError(4, "s", "k", "m")),
              "Error reading config: err = 4 in section=s key = k err_str=m\n");
}

// Gives each test its own directory with a setup file whose [52] section names the configuration
// file. The setup path is static state in AppSetup, so TearDown must reset it, or later tests
// would look for a file in a directory that is gone.
class PassPreparation : public ::testing::Test {
protected:
    void SetUp() override {
        m_Setup = m_Dir.file("applications.setup");
        m_Config = m_Dir.file("lyr.conf");
        m_Report = m_Dir.file("report.log");
        LyrConfig::AppSetup::setPath(m_Setup);
        writeFile(m_Setup, "[52]\ndefaultconfig=" + m_Config + "\n");
    }
    void TearDown() override { LyrConfig::AppSetup::resetPath(); }

    // Takes the file by value because it changes it. The report name is set last and so overrides
    // one chosen by the caller; a test that needs another report target has to write m_Config
    // itself.
    void writeConfig(IniFile file) {
        file.set("monitor.report", "reportfilename", m_Report);
        writeFile(m_Config, file.text());
    }
    std::vector<std::string> report() { return logMessages(m_Report); }

    TempDir m_Dir;
    std::string m_Setup;
    std::string m_Config;
    std::string m_Report;
};

TEST_F(PassPreparation, WritesTheBannerAndTurnsTheFileCacheOff) {
    writeConfig(IniFile());
    MonitorEntry entry(m_Config);
    EXPECT_TRUE(entry.config()->reload);  // the unloaded object that enters the loop
    auto setup = entry.preparePass();
    ASSERT_TRUE(setup);
    const auto lines = report();
    // Stops the test unless there are exactly five lines, which keeps the indexing below in range
    // and also shows that the default options give no cure warning.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string("Vexadyne Anti-Virus On-Access Scanner for Linux. Version 5.7.26/RELEASE build #34, "
                                    "compiled ") +
                            LyrMonitor::BUILD_DATE + ", " + LyrMonitor::BUILD_TIME);
    EXPECT_EQ(lines[1], LyrMonitor::NOTICES[0]);
    EXPECT_EQ(lines[2], LyrMonitor::NOTICES[1]);
    EXPECT_EQ(lines[3], "Config file " + m_Config);
    EXPECT_EQ(lines[4], "Warning: file cache is turned off");
    EXPECT_EQ(entry.config()->filecachesize, 0);
    EXPECT_TRUE(entry.config()->reload);
    EXPECT_EQ(entry.config()->configPath, m_Config);
    EXPECT_EQ(entry.log()->getLevel(), 3u);
}

// The cache warning depends on the configured size: 0 gives none, 3000000 gives one, and the entry
// ends with 0 either way. The cure warning needs cure=yes without a backup path. The last case
// leaves the size at its default, so it still expects the cache warning.
TEST_F(PassPreparation, TheWarningsFollowTheOptions) {
    struct Case {
        IniFile file;
        bool cacheWarning;
        bool cureWarning;
    } cases[] = {
        {IniFile().set("monitor.options", "filecachesize", "0"), false, false},
        {IniFile().set("monitor.options", "filecachesize", "3000000"), true, false},
        {IniFile().set("monitor.options", "filecachesize", "0").set("monitor.options", "cure", "yes"), false, true},
        {IniFile().set("monitor.options", "cure", "yes").set("monitor.path", "backuppath", m_Dir.path().string()),
         true, false},
    };
    for (auto& c : cases) {
        ::unlink(m_Report.c_str());
        writeConfig(c.file);
        MonitorEntry entry(m_Config);
        entry.preparePass();
        const auto lines = report();
        // The bool converts to 0 or 1, so an expected warning must appear exactly once. This
        // relies on the report being removed before each case.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Warning: file cache is turned off"), c.cacheWarning);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Warning: the cure option is set, but there is no backup path set"),
                  c.cureWarning);
        EXPECT_EQ(entry.config()->filecachesize, 0);
    }
}

// Two passes with append=no leave one "Config file" line, as the second pass discards the first
// one's report along with the old line. Switching to append=yes on the same entry brings the count
// to 2, which shows that the option is read again on each pass.
TEST_F(PassPreparation, AppendOffStartsEveryPassWithANewReport) {
    writeConfig(IniFile().set("monitor.report", "append", "no"));
    writeFile(m_Report, "old line\n");
    MonitorEntry entry(m_Config);
    entry.preparePass();
    entry.preparePass();
    auto lines = report();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], ::testing::StartsWith("Vexadyne Anti-Virus On-Access Scanner"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Config file " + m_Config), 1);

    writeConfig(IniFile().set("monitor.report", "append", "yes"));
    entry.preparePass();
    lines = report();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Config file " + m_Config), 2);
}

TEST_F(PassPreparation, ASyslogTargetRemovesNothing) {
    // Static so that the lambda below can reach it without a capture. It outlives the test body,
    // hence the clear() for repeated runs.
    static std::vector<std::string> logged;
    logged.clear();
    LyrLogSyslogCalls saved = lyrLogSyslogCalls();
    lyrLogSyslogCalls().openlog = [](const char*, int, int) {};
    lyrLogSyslogCalls().syslog = [](int, const char* message) { logged.push_back(message); };
    lyrLogSyslogCalls().closelog = [] {};
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Makes the relative name "syslog" resolve to the file written next. With append=no, a pass
    // that took the target for a file name would remove or empty it.
    ASSERT_EQ(::chdir(m_Dir.path().c_str()), 0);
    writeFile(m_Dir.file("syslog"), "kept\n");
    writeFile(m_Config, IniFile().set("monitor.report", "append", "no").set("monitor.report", "reportfilename",
                                                                           "syslog").text());
    {
        // The inner scope destroys the entry while the replaced syslog calls are still in place,
        // so whatever it logs on closing does not reach the real ones.
        MonitorEntry entry(m_Config);
        entry.preparePass();
    }
    EXPECT_EQ(testsupport::readFile(m_Dir.file("syslog")), "kept\n");
    EXPECT_THAT(logged, Contains("Config file " + m_Config));
    EXPECT_EQ(::chdir(cwd), 0);
    lyrLogSyslogCalls() = saved;
}

TEST_F(PassPreparation, TheDefaultPathIsTakenFromTheSetupOnce) {
    writeConfig(IniFile());
    MonitorEntry entry("");
    entry.preparePass();
    EXPECT_EQ(entry.configPath(), m_Config);

    // Later passes keep the path, yet still read the setup.
    writeFile(m_Setup, "[52]\ndefaultconfig=" + m_Dir.file("other.conf") + "\n");
    // other.conf is never created, so a pass that followed the changed setup would fail to load
    // instead of merely reporting another path.
    entry.preparePass();
    EXPECT_EQ(entry.configPath(), m_Config);
    EXPECT_EQ(entry.config()->configPath, m_Config);

    ::unlink(m_Setup.c_str());
    try {
        entry.preparePass();
        FAIL() << "prepared without an applications setup";
    } catch (const MonitorError& error) {
        EXPECT_EQ(error.code, 5);
        EXPECT_EQ(error.text, "Cannot load the application setup file " + m_Setup);
    }
}

// The first pass succeeds, so the empty pointer afterwards shows that a failed load drops the
// earlier configuration too. Code that catches the error must not dereference config().
TEST_F(PassPreparation, AFailedLoadLeavesNoConfiguration) {
    writeConfig(IniFile());
    MonitorEntry entry(m_Config);
    entry.preparePass();
    writeConfig(IniFile().set("monitor.options", "cure", "maybe"));
    EXPECT_THROW(entry.preparePass(), MonitorError);
    EXPECT_FALSE(entry.config());
    EXPECT_THAT(report(), Not(Contains("Warning: the cure option is set, but there is no backup path set")));
}

// As root, a setup or configuration that another user owns or may write
// (its Exec actions would run as root) ends the pass before anything is read.
TEST_F(PassPreparation, RootRefusesFilesOthersCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "the ownership checks are root's";
    writeConfig(IniFile());
    const struct {
        std::string path;
        uid_t owner;
        mode_t mode;
        const char* what;
        const char* reason;
    } cases[] = {
        {m_Config, 1000, 0644, "configuration file", " is not owned by root"},
        {m_Config, 0, 0666, "configuration file", " is writable by group or others"},
        {m_Config, 0, 0620, "configuration file", " is writable by group or others"},
        {m_Setup, 1000, 0600, "application setup file", " is not owned by root"},
        {m_Setup, 0, 0646, "application setup file", " is writable by group or others"},
    };
    // Each case spoils one file and then restores root ownership and mode 0644, so the next case
    // has a single fault. Modes 0620 and 0646 grant write access to the group alone and to others
    // alone. The expected text is assembled from the case, for example "Refusing the configuration
    // file: <path> is not owned by root".
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        MonitorEntry entry(m_Config);
        try {
            entry.preparePass();
            ADD_FAILURE() << c.path << " was obeyed";
        } catch (const MonitorError& error) {
            EXPECT_EQ(error.code, MonitorError::CONFIGURATION);
            EXPECT_EQ(error.text, std::string("Refusing the ") + c.what + ": " + c.path + c.reason);
        }
        // A new entry already holds an unloaded object, so a null pointer here means the pass
        // cleared it. The setup cases make no demand on what the entry holds.
        if (c.path == m_Config) {
            EXPECT_FALSE(entry.config());
        }
        EXPECT_FALSE(std::filesystem::exists(m_Report));
        ASSERT_EQ(::chown(c.path.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), 0644), 0);
    }
}

}  // namespace
