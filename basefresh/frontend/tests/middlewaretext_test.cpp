// The configuration text the middleware writes for an update run loads
// without error, with and without a proxy and at every kind of report level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "config/appsetup.h"
#include "frontend/updaterconfiguration.h"
#include "middlewareconfig.h"
#include "programsettings.h"
#include "testsupport/tempdir.h"
#include "updaterun.h"

namespace {

// Checks two programs' views of one configuration against each other: the middleware's writer
// produces a text, and the updater's reader must load it with the same meaning. The fixture builds
// the folders and files the settings name and points the application setup at a middleware
// configuration in a temporary folder. A test writes that configuration first, then creates
// MiddlewareConfig, writes the generated text to run.conf and loads it. The setup path and the
// settings are shared by the process, so they are reset around each test.
class MiddlewareText : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected paths are compared as text, so the root is taken with its symbolic links
        // resolved. realpath allocates the result, which is freed once copied.
        char* resolved = ::realpath(m_Dir.path().string().c_str(), nullptr);
        m_Root = resolved;
        std::free(resolved);
        for (const char* folder : {"bases", "backup", "reports"}) ::mkdir((m_Root + "/" + folder).c_str(), 0755);
        testsupport::writeFile(m_Root + "/basetest", "#!/bin/sh\nexit 0\n");
        // Entry 52 leads to lyr.conf, which each test writes before it creates a MiddlewareConfig.
        testsupport::writeFile(m_Root + "/setup", "[52]\nDEFAULTCONFIG=" + m_Root + "/lyr.conf\n");
        LyrConfig::AppSetup::setPath(m_Root + "/setup");
        MiddlewareSettings::resetForTests();
        // A proxy in the environment could otherwise show up in the runs that expect none.
        for (const char* name : {"http_proxy", "HTTP_PROXY"}) ::unsetenv(name);
    }
    void TearDown() override {
        LyrConfig::AppSetup::resetPath();
        MiddlewareSettings::resetForTests();
    }

    // The middleware's own configuration at a report level.
    void writeMiddlewareConfig(int reportLevel) const {
        testsupport::writeFile(m_Root + "/lyr.conf",
                               "[path]\nBasesPath=" + m_Root + "/bases\nVetterDbFile=" + m_Root + "/vetter.db\n" +
                                   "[network]\nMiddlewareAddress=" + m_Root + "/mw.sock\n" +
                                   "[updater.path]\nAVBasesTestPath=" + m_Root + "/basetest\nBackUpPath=" + m_Root +
                                   "/backup\n[updater.options]\nRegionSettings=eu\n" +
                                   "[middleware.options]\nReportLevel=" + std::to_string(reportLevel) +
                                   "\nReportsDir=" + m_Root + "/reports\n");
    }

    testsupport::TempDir m_Dir;
    std::string m_Root;
};

TEST_F(MiddlewareText, AnUpdateRunsConfigurationLoads) {
    struct Run {
        const char* proxy;
        int reportLevel;
    };
    for (const Run& run : {Run{"", 0}, Run{"", 4}, Run{"user:secret@127.0.0.1:3128", 0},
                           Run{"user:secret@127.0.0.1:3128", 4}}) {
        SCOPED_TRACE(std::string("proxy '") + run.proxy + "' level " + std::to_string(run.reportLevel));
        writeMiddlewareConfig(run.reportLevel);
        // Created anew in each round, after the file is written, so that it sees the report level
        // of this round.
        MiddlewareConfig config;
        UpdaterOptions options;
        options.proxyAddress = run.proxy;
        options.passiveFtp = true;
        options.connectTimeout = 30;
        options.region = "eu";
        testsupport::writeFile(m_Root + "/run.conf", updaterConfigText(config, options));

        VXUPD::UpdaterConfiguration loaded;
        ASSERT_TRUE(loaded.load((m_Root + "/run.conf").c_str())) << loaded.errorText;
        // The folder comes back with a trailing slash, and the backup folder with "data/" added as
        // well.
        EXPECT_EQ(loaded.basesPath, m_Root + "/bases/");
        EXPECT_EQ(loaded.backupPath, m_Root + "/backup/data/");
        EXPECT_EQ(loaded.avBasesTestPath, m_Root + "/basetest");
        // An address that is a path fills the socket path and leaves the host empty.
        EXPECT_EQ(loaded.middlewareSocketPath, m_Root + "/mw.sock");
        EXPECT_EQ(loaded.middlewareHost, "");
        EXPECT_EQ(loaded.regionSettings, "eu");
        EXPECT_EQ(loaded.connectTimeout, 30);
        EXPECT_TRUE(loaded.passiveFtp);
        EXPECT_FALSE(loaded.keepSilent);
        EXPECT_FALSE(loaded.useUpdateServerUrl);
        EXPECT_EQ(loaded.reportLevel, run.reportLevel);
        // Level 0 means no report, so no file name is written; level 4 gives the log in the
        // reports folder.
        EXPECT_EQ(loaded.reportFileName, run.reportLevel == 0 ? "" : m_Root + "/reports/basefresh_middleware.log");
        EXPECT_EQ(loaded.useProxy, run.proxy[0] != '\0');
        if (run.proxy[0] != '\0') {
            EXPECT_EQ(loaded.proxyHost, "127.0.0.1");
            EXPECT_EQ(loaded.proxyPort, 3128);
            EXPECT_EQ(loaded.proxyUser, "user");
            EXPECT_EQ(loaded.proxyPassword, "secret");
        }
    }
}

// The accepted range is 1 to 100000, tested at both ends and just outside. A value such as 0 or
// 100001 is not passed on, and the reader then uses its default of 20.
TEST_F(MiddlewareText, ATimeoutOutsideTheUpdatersRangeLeavesItsDefault) {
    writeMiddlewareConfig(0);
    struct Case {
        int timeout;
        int loaded;
    };
    for (const Case& c : {Case{0, 20}, Case{-5, 20}, Case{100001, 20}, Case{1, 1}, Case{100000, 100000}}) {
        SCOPED_TRACE(c.timeout);
        MiddlewareConfig config;
        UpdaterOptions options;
        options.connectTimeout = c.timeout;
        const std::string text = updaterConfigText(config, options);
        testsupport::writeFile(m_Root + "/run.conf", text);
        VXUPD::UpdaterConfiguration loaded;
        ASSERT_TRUE(loaded.load((m_Root + "/run.conf").c_str())) << loaded.errorText;
        EXPECT_EQ(loaded.connectTimeout, c.loaded);
        // 20 marks the cases out of range, as no accepted value in the table equals it. For these
        // the key is written with nothing after the "=".
        if (c.loaded == 20) {
            EXPECT_NE(text.find("\nConnectTimeout=\n"), std::string::npos);
        }
    }
}

}  // namespace
