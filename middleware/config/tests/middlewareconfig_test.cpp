/*
 * Checks how the configuration is found, read, refused and written back, using real files in a
 * private installation. A test writes the setup or configuration text, builds a MiddlewareConfig
 * and compares its fields, the process-wide settings or the error text. Installation resets those
 * settings when it is made and when it goes, so tests do not see each other's values. Within one
 * test they persist from one construction to the next.
 */
#include "middlewareconfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "configfixture.h"

namespace {

using mwtest::Installation;

// Returns an empty string when construction succeeds, so a case that expects "" expects success.
// Other exception types pass through and fail the test. A successful construction also overwrites
// the process-wide settings whose keys it finds.
std::string constructionError() {
    try {
        MiddlewareConfig config;
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

const char* const NO_PATH = "Invalid installation, can't find path to configuration file";
const char* const BAD_LEVEL =
    "LogsLevel must integer greater or equal to 0 and less or equal to 9 in section [middleware.options]";
const char* const BAD_CAST = "bad lexical cast: source type value could not be interpreted as target";

TEST(MiddlewareConfigSetup, TheProductSectionNamesTheConfigurationFile) {
    Installation install;
    // The path is what follows the last equals sign, so "/etc/a=b.conf" gives "b.conf". The key
    // counts only inside [52]: before that header, after the next one or in lower case it yields
    // an empty path.
    struct Case {
        const char* setup;
        const char* path;
    } cases[] = {
        {"[52]\nDEFAULTCONFIG=/etc/a=b.conf\n", "b.conf"},
        {"[1]\nx=y\n  [52]  \n  DEFAULTCONFIG=/etc/lyr.conf  \n", "/etc/lyr.conf"},
        {"DEFAULTCONFIG=/etc/lyr.conf\n[52]\n", ""},
        {"[52]\n[53]\nDEFAULTCONFIG=/etc/lyr.conf\n", ""},
        {"[52]\ndefaultconfig=/etc/lyr.conf\n", ""},
        {"[52]\nDEFAULTCONFIG=\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        install.writeSetup(c.setup);
        EXPECT_EQ(readDefaultConfigPath(), c.path) << c.setup;
        // Construction is tried only where no path was found; the other cases name files outside
        // the private installation, whose presence a test cannot rely on.
        if (c.path[0] == '\0') {
            EXPECT_EQ(constructionError(), NO_PATH) << c.setup;
        }
    }
    // A setup file that does not exist ends in the same error as one without the key.
    LyrConfig::AppSetup::setPath(install.file("absent.setup"));
    EXPECT_EQ(constructionError(), NO_PATH);
}

TEST(MiddlewareConfigRead, KeysAreExactAndValuesKeptAsWritten) {
    Installation install;
    // Near misses surround the real keys: [Path] and basespath differ in case, and #BasesPath is
    // simply another key. Within the first [path] section the later BasesPath replaces /first, and
    // the second [path] section is not read.
    install.writeConfig(
        "  [network]  \nMiddlewareAddress = /run/mw.sock   \n"
        "[Path]\nBasesPath=/wrong\n"
        "[path]\nbasespath=/wrong\n#BasesPath=/commented\nBasesPath = /first\nVetterDbFile=\"/q/v.db\"\n"
        "BasesPath = /var/db/lyr/bases   \n"
        "[path]\nBasesPath=/second-section\n"
        "[middleware.options]\nScannerExe=/opt/x=y\nReportLevel=9\nReportsDir=/r\n"
        "[updater.path]\nAVBasesTestPath=/opt/avbasetest\nBackUpPath=/b\nRootKeyRegistry=/k/root.vxrg\n"
        "Signature5Key=/k/s5.key\n"
        "[updater.options]\nRegionSettings=Europe\n");
    MiddlewareConfig config;
    EXPECT_EQ(config.path, install.configPath());
    EXPECT_EQ(config.MiddlewareAddress, "/run/mw.sock");
    EXPECT_EQ(config.BasesPath, "/var/db/lyr/bases");
    // Quotes are part of the value and are not stripped.
    EXPECT_EQ(config.VetterDbFile, "\"/q/v.db\"");
    // Here the value starts after the first equals sign, unlike DEFAULTCONFIG in the setup file,
    // so "/opt/x=y" stays whole.
    EXPECT_EQ(MiddlewareSettings::ScannerExe, "/opt/x=y");
    EXPECT_EQ(MiddlewareSettings::AVBasesTestPath, "/opt/avbasetest");
    EXPECT_EQ(config.ReportLevel, 9);
    EXPECT_EQ(config.ReportsDir, "/r");
    EXPECT_EQ(config.updaterOptions.RegionSettings, "Europe");
    EXPECT_EQ(config.updaterOptions.BackUpPath, "/b");
    EXPECT_EQ(config.updaterOptions.RootKeyRegistry, "/k/root.vxrg");
    EXPECT_EQ(config.updaterOptions.Signature5Key, "/k/s5.key");
    // The header was written with spaces around it; the kept lines are already trimmed, and the
    // rewrite puts out that form.
    EXPECT_EQ(config.lines.front(), "[network]");
}

TEST(MiddlewareConfigRead, BlankLinesGiveEveryDefault) {
    Installation install;
    // This must come after the Installation, whose constructor clears the setting, and before the
    // MiddlewareConfig, which is expected to leave it alone.
    MiddlewareSettings::ScannerExe = "/kept/from/before";
    install.writeConfig("\n   \n\t\n");
    MiddlewareConfig config;
    // Blank lines are kept as empty entries, so this file counts as three lines and not as empty;
    // a file of zero bytes is an error instead.
    EXPECT_EQ(config.lines.size(), 3u);
    EXPECT_EQ(config.MiddlewareAddress, "");
    EXPECT_EQ(config.BasesPath, "");
    EXPECT_EQ(config.VetterDbFile, "");
    EXPECT_EQ(config.ReportsDir, "");
    EXPECT_EQ(config.ReportLevel, 0);
    EXPECT_EQ(config.updaterOptions.RegionSettings, "Russia");
    EXPECT_EQ(config.updaterOptions.BackUpPath, "");
    for (const auto& option : config.monitorOptionTable()) EXPECT_EQ(*option.second, "") << option.first;
    // A key that is absent leaves the process-wide setting as it was.
    EXPECT_EQ(MiddlewareSettings::ScannerExe, "/kept/from/before");
    EXPECT_EQ(MiddlewareSettings::BasefreshExe, "");
    EXPECT_EQ(MiddlewareSettings::AVBasesTestPath, "");
    EXPECT_EQ(MiddlewareSettings::MonitorInitdScript, "");
    EXPECT_EQ(MiddlewareSettings::DirToStoreFiles, "/var/opt/vexadyne/");
}

TEST(MiddlewareConfigRead, FailuresNameTheirReason) {
    Installation install;
    // The levels 10 and -1 lie just outside the range 0 to 9 and give the range error. Text that
    // is no int, including 99999999999, which is too large for one, fails earlier in the
    // conversion. A leading plus sign is accepted.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[middleware.options]\nReportLevel=10\n", BAD_LEVEL},
        {"[middleware.options]\nReportLevel=-1\n", BAD_LEVEL},
        {"[middleware.options]\nReportLevel=\n", BAD_CAST},
        {"[middleware.options]\nReportLevel=3x\n", BAD_CAST},
        {"[middleware.options]\nReportLevel=99999999999\n", BAD_CAST},
        {"", "Empty config file"},
        {"[middleware.options]\nReportLevel=+5\n", ""},
    };
    for (const Case& c : cases) {
        install.writeConfig(c.text);
        EXPECT_EQ(constructionError(), c.error) << c.text;
    }
    // The setup still names the file, so the failure is now in opening it and not in finding its
    // path.
    std::filesystem::remove(install.configPath());
    EXPECT_EQ(constructionError(), "Failed to open config file");
}

TEST(MiddlewareConfigRead, ScheduleBoundsAreReadAndMustBePositive) {
    Installation install;
    // The start values come from the reset in Installation: 1024 * 1024 = 1048576 and four times
    // that, 4194304.
    EXPECT_EQ(MiddlewareSettings::MaxSchedTaskBytes, 1048576u);
    EXPECT_EQ(MiddlewareSettings::MaxSchedBytesPerUser, 4194304u);
    install.writeConfig("[middleware.options]\nMaxSchedTaskBytes=4096\nMaxSchedBytesPerUser=65536\n");
    MiddlewareConfig config;
    EXPECT_EQ(MiddlewareSettings::MaxSchedTaskBytes, 4096u);
    EXPECT_EQ(MiddlewareSettings::MaxSchedBytesPerUser, 65536u);
    // Zero and a negative number are refused with the same message, which does not name the key.
    for (const char* text : {"[middleware.options]\nMaxSchedTaskBytes=0\n", "[middleware.options]\nMaxSchedBytesPerUser=-1\n"}) {
        install.writeConfig(text);
        EXPECT_EQ(constructionError(), "Bounds must be positive integers in section [middleware.options]") << text;
    }
}

TEST(MiddlewareConfigWrite, MonitorOptionsMoveToTheEndWithTheSixteenKeys) {
    Installation install;
    // Only the first [monitor.options] section is taken out, and its comment, unknown key and
    // closing blank line go with it. The second one stays as ordinary text with its Cure=no, while
    // the fresh section at the end carries Cure=yes from the first.
    install.writeConfig(
        "[network]\nMiddlewareAddress=/s\n\n"
        "[monitor.options]\n; a comment\nCure=yes\nUnknownKey=1\nExcludeDirs=/proc:/sys\n\n"
        "[path]\n  BasesPath=/b  \n[monitor.options]\nCure=no\n");
    MiddlewareConfig config;
    EXPECT_EQ(config.monitorOptions.Cure, "yes");
    // Changed after reading, to show that the rewrite takes the current fields and not the text
    // that was read.
    config.monitorOptions.HashType = "md5";
    EXPECT_EQ(writeMonitorOptions(config),
              "[network]\nMiddlewareAddress=/s\n\n"
              "[path]\nBasesPath=/b\n[monitor.options]\nCure=no\n\n"
              "[monitor.options]\nExcludeDirs=/proc:/sys\nExcludeMask=\nIncludeDirs=\nPacked=\nArchives=\n"
              "SelfExtArchives=\nMailBases=\nMailPlain=\nHeuristic=\nCure=yes\nVetter=\nFileCacheSize=\n"
              "KernelCacheSize=\nCheckFilesLimit=\nHashType=md5\nUseAVbasesSet=\n");

    // The file already ends in a blank line, so no second one is put before the new section; in
    // the case above one was added after Cure=no.
    install.writeConfig("[path]\nBasesPath=/b\n\n");
    MiddlewareConfig blankEnd;
    const std::string text = writeMonitorOptions(blankEnd);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("[path]\nBasesPath=/b\n\n[monitor.options]\nExcludeDirs=\n", 0), 0u) << text;
}

}  // namespace
