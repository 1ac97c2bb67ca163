// The host side of the update library in this process: the journal and the
// trace log, the settings the callbacks build, the rollback information and
// its folders, and the base-test program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "bffixture.h"
#include "capture.h"
#include "frontend/eventclient.h"
#include "frontend/installinfo.h"
#include "frontend/updaterconfiguration.h"
#include "middleware_standin.h"
#include "options.h"
#include "unixcallbacks.h"
#include "unixjournal.h"

namespace {

using namespace VXUPD;

std::vector<std::string> frameNames(const std::vector<Response>& frames) {
    std::vector<std::string> names;
    for (const Response& frame : frames) names.push_back(frame.name);
    return names;
}

// The frames of connection 1 once at least count have arrived.
std::vector<Response> framesOf(MiddlewareStandIn& standIn, size_t count) {
    std::vector<Response> frames;
    bftest::waitUntil([&] {
        frames = standIn.frames(1);
        return frames.size() >= count;
    }, 10000);
    return frames;
}

class BasefreshJournal : public ::testing::Test {
protected:
    void SetUp() override {
        m_StandIn = std::make_unique<MiddlewareStandIn>(m_Dir.file("mw.sock"), m_Dir.file("standin"));
        EventClient::connectUnix(m_Dir.file("mw.sock"));
        updaterLog.closeFile();
        updaterLog.open("BaseFresh", m_Dir.file("log").c_str(), LOG_USER);
        updaterLog.setLevel(9);
        selectedProduct.name = "Lyr bases";
        outputMode = OUTPUT_NORMAL;
    }
    std::string log() const { return testsupport::readFile(m_Dir.file("log")); }

    testsupport::TempDir m_Dir;
    std::unique_ptr<MiddlewareStandIn> m_StandIn;
};

TEST_F(BasefreshJournal, EventsReachTheLogTheMiddlewareAndTheConsoleByLevel) {
    Unix_Log trace(&updaterLog);
    Unix_Journal journal(&trace);
    bftest::StdoutCapture console;
    journal.event(100, "ftp://reader:secret@127.0.0.1:21/bases/", "");
    journal.event(103, "kit_main.oxm", "");
    journal.event(104, "kit_main.oxm", "");
    journal.event(28, "http://user:secret@127.0.0.1:8080/index/master.xml", "");
    journal.event(110, "", "");
    journal.event(109, "", "");
    journal.event(17, "/bases/a.avc", "second text");
    journal.updateResult(11);
    journal.updateResult(0);
    journal.updateResult(10);
    journal.retranslationResult(35);
    journal.rollbackResult(21);
    const std::string printed = console.take();

    const std::string text = log();
    for (const char* line : {"I] Update source is selected 'ftp://127.0.0.1:21/bases/'\n",
                             "A] Downloading file  'kit_main.oxm'\n", "E] Download error 'http://127.0.0.1:8080/index/master.xml'\n",
                             "I] === Update task started\n", "' 'second text'\n", "F] Update 'Lyr bases' failed\n",
                             "I] Update 'Lyr bases' completed successfully\n", "I] All files are up-to-date\n",
                             "I] Retranslation 'Lyr bases' completed successfully\n", "F] Rollback 'Lyr bases' failed\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("File downloaded"), std::string::npos) << "the finished events say nothing";
    EXPECT_EQ(text.find("Update finished"), std::string::npos);
    EXPECT_NE(printed.find("Downloading file  'kit_main.oxm'\nDownload error 'http://127.0.0.1:8080/index/master.xml'\n"),
              std::string::npos)
        << printed;

    const std::vector<Response> frames = framesOf(*m_StandIn, 6);
    ASSERT_EQ(frameNames(frames),
              (std::vector<std::string>{"basefresh_upd_source", "basefresh_file_start", "basefresh_error",
                                        "basefresh_error", "basefresh_critical", "basefresh_critical"}));
    EXPECT_EQ(frames[0].values.at(0).member("url").as<std::string>(), "ftp://127.0.0.1:21/bases/");
    EXPECT_EQ(frames[1].values.at(0).member("file_name").as<std::string>(), "kit_main.oxm");
    EXPECT_EQ(frames[2].values.at(0).member("error").as<std::string>(),
              "Download error 'http://127.0.0.1:8080/index/master.xml'");
    EXPECT_EQ(frames[4].values.at(0).member("error").as<std::string>(), "Update 'Lyr bases' failed");
    EXPECT_EQ(frames[5].values.at(0).member("error").as<std::string>(), "Rollback 'Lyr bases' failed");
}

TEST_F(BasefreshJournal, ErrorsOnlyModePrintsFailuresAloneAndAJournalWithoutLogStillSends) {
    outputMode = OUTPUT_ERRORS_ONLY;
    Unix_Journal journal(nullptr);
    bftest::StdoutCapture console;
    journal.event(28, "http://127.0.0.1/x", "");
    journal.event(103, "a.avc", "");
    journal.updateResult(0);
    journal.updateResult(19);
    EXPECT_EQ(console.take(), "Update 'Lyr bases' failed\n");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(frameNames(framesOf(*m_StandIn, 3)),
              (std::vector<std::string>{"basefresh_error", "basefresh_file_start", "basefresh_critical"}));
}

TEST_F(BasefreshJournal, TraceLinesGoToTheLogAtLevel9CutAt1022Characters) {
    Unix_Log trace(&updaterLog);
    errno = 42;
    trace.print("%s", std::string(1500, 'x').c_str());
    EXPECT_EQ(errno, 42);
    trace.printLevel(2, "warned %d", 7);
    updaterLog.setLevel(4);
    trace.print("not at level 4");
    const std::string text = log();
    const size_t start = text.find("D] ");
    ASSERT_NE(start, std::string::npos) << text;
    EXPECT_EQ(text.substr(start + 3, text.find('\n', start) - start - 3), std::string(1022, 'x'));
    EXPECT_NE(text.find("W] warned 7\n"), std::string::npos);
    EXPECT_EQ(text.find("not at level 4"), std::string::npos);
}

// The callbacks over a loaded configuration in a private folder.
class BasefreshCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        bftest::fs::create_directories(m_Install.path("run"));
        // A fresh record, as each run of the program has: a load keeps the
        // lists of an earlier one.
        updaterConfiguration.~UpdaterConfiguration();
        new (&updaterConfiguration) UpdaterConfiguration();
        commandLineOptions = CommandLineOptions();
        outputMode = OUTPUT_SILENT;
    }
    void load() {
        m_Install.writeConfig();
        ASSERT_TRUE(updaterConfiguration.load(m_Install.configPath().c_str())) << updaterConfiguration.errorText;
        ASSERT_TRUE(updaterConfiguration.createTempFolder(m_Install.path("run")));
        updaterConfiguration.updateComponents = {"Updater", "DAZ"};
    }

    bftest::Installation m_Install;
};

TEST_F(BasefreshCallbacks, SettingsComeFromTheConfigurationAndTheCommandLine) {
    m_Install.spec.serverUrls = {"http://127.0.0.1:1/one/", "ftp://127.0.0.1:2/two/"};
    m_Install.spec.serverUrlsOnly = false;
    m_Install.spec.proxyAddress = "http://reader:secret@127.0.0.1:3128";
    m_Install.spec.connectTimeout = "7";
    load();
    UnixCallbacks callbacks(true, nullptr);
    callbacks.retranslationFilter.components = {"Updater", "DAZ"};
    ASSERT_TRUE(callbacks.loadSettings());
    const UpdaterSettings& settings = callbacks.updaterSettings();
    ASSERT_EQ(settings.sources.size(), 3u);
    EXPECT_EQ(settings.sources.sources[0].type, SOURCE_USER_URL);
    EXPECT_EQ(settings.sources.sources[0].url, "http://127.0.0.1:1/one/");
    EXPECT_EQ(settings.sources.sources[1].url, "ftp://127.0.0.1:2/two/");
    EXPECT_EQ(settings.sources.sources[2].type, SOURCE_VENDOR);
    EXPECT_TRUE(settings.sources.sources[0].useProxy);
    EXPECT_EQ(settings.proxyHost, "127.0.0.1");
    EXPECT_EQ(settings.proxyPort, 3128);
    EXPECT_EQ(settings.proxyCredentials.userName, "reader");
    EXPECT_EQ(settings.proxyCredentials.password, "secret");
    EXPECT_FALSE(settings.authorizationMethods.empty());
    EXPECT_EQ(settings.networkTimeout, 7);
    EXPECT_EQ(settings.temporaryFolder, updaterConfiguration.tempFolder);
    EXPECT_TRUE(settings.updateRequested());
    EXPECT_FALSE(settings.retranslationRequested());
    EXPECT_TRUE(settings.retranslateListedOnly);
    EXPECT_EQ(settings.updateComponents, (std::vector<std::string>{"Updater", "DAZ"}));
    ASSERT_EQ(settings.folderVariables.size(), 5u);
    EXPECT_EQ(settings.folderVariables[1].first, "%BaseFolder%");
    for (const auto& variable : settings.folderVariables) EXPECT_EQ(variable.second, m_Install.path("bases") + "/");
    EXPECT_EQ(settings.osName, "Linux");
    EXPECT_EQ(settings.toString("").find("secret"), std::string::npos);

    commandLineOptions.retranslate = true;
    commandLineOptions.retranslateAll = true;
    commandLineOptions.retranslationFolder = m_Install.path("mirror") + "/";
    UnixCallbacks mirror(true, nullptr);
    mirror.loadSettings();
    EXPECT_FALSE(mirror.settings.updateRequested());
    EXPECT_TRUE(mirror.settings.retranslationRequested());
    EXPECT_EQ(mirror.settings.retranslationFolder, m_Install.path("mirror") + "/");
    EXPECT_FALSE(mirror.settings.retranslateListedOnly);
}

TEST_F(BasefreshCallbacks, OnlyTheUpdateKeepsItsCopiesAndRollbackInformationInTheBackupFolder) {
    load();
    const std::string backup = m_Install.path("backup") + "/data/";
    testsupport::TempDir elsewhere;
    {
        UnixCallbacks callbacks(true, nullptr);
        callbacks.loadSettings();
        EXPECT_TRUE(bftest::fs::is_directory(backup)) << "made when the callbacks are built";
        EXPECT_EQ(callbacks.rollbackInfoPath(), backup + "rollback.conf");
        EXPECT_EQ(callbacks.rollbackFolder(false), backup);
        // The other transactions' copies outlive the run too, beside the update's.
        EXPECT_EQ(callbacks.rollbackFolder(true), m_Install.path("backup") + "/retranslation/");
        EXPECT_EQ(callbacks.rollbackTemporaryFolder(false), m_Install.path("backup") + "/rollbackTemporary/");

        FileList files{FileInfo("a.avc", "bases/")};
        EXPECT_FALSE(callbacks.saveRollbackInformation(files, true, STRING(backup), true));
        EXPECT_FALSE(callbacks.componentsSelected(files[0], false)) << "no component is ever selected";
        EXPECT_FALSE(callbacks.cancelled());
    }
    EXPECT_FALSE(bftest::fs::exists(backup + "rollback.conf")) << "a retranslation writes no rollback information";
}

// The base-test program records its arguments and exits with the code in a
// file.
class BasefreshBaseTest : public BasefreshCallbacks {
protected:
    void SetUp() override {
        BasefreshCallbacks::SetUp();
        m_Program = m_Install.path("basetest");
        testsupport::writeFile(m_Program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > " + m_Install.path("args") +
                                              "\nexit $(cat " + m_Install.path("code") + ")\n");
        ::chmod(m_Program.c_str(), 0755);
        setCode(0);
    }
    void setCode(int code) { testsupport::writeFile(m_Install.path("code"), std::to_string(code) + "\n"); }
    FileList downloaded() const {
        FileInfo entry("kit_main.oxm", "bases/");
        entry.components = {"DAZ"};
        entry.change.status = STATUS_MODIFIED;
        FileInfo index("master.xml", "index/", TYPE_INDEX);
        index.components = {"DAZ"};
        index.change.status = STATUS_ADDED;
        return FileList{index, entry};
    }

    std::string m_Program;
};

TEST_F(BasefreshBaseTest, GetsExactlyTwoArgumentsWhateverThePathsHold) {
    const std::string strange = m_Install.path("bases \"quoted\" $(touch pwned1) `touch pwned2` 'x'");
    bftest::fs::create_directories(strange);
    m_Install.spec.basesPath = strange;
    m_Install.spec.avBasesTest = m_Program;
    load();
    UnixCallbacks callbacks(true, nullptr);
    callbacks.loadSettings();
    const std::string expectedTemporary = callbacks.temporaryFilePath(downloaded()[1]).str();
    {
        // A command substitution that ran would leave its file here.
        ASSERT_EQ(::chdir(m_Install.path("").c_str()), 0);
        bftest::StdoutCapture console;
        EXPECT_TRUE(callbacks.checkDownloadedFiles(downloaded(), false));
        ASSERT_EQ(::chdir("/"), 0);
    }
    EXPECT_EQ(testsupport::readFile(m_Install.path("args")), "2\n" + expectedTemporary + "\n" + strange + "/\n");
    EXPECT_FALSE(bftest::fs::exists(m_Install.path("pwned1")));
    EXPECT_FALSE(bftest::fs::exists(m_Install.path("pwned2")));
    EXPECT_FALSE(bftest::fs::exists(strange + "/pwned1"));
    EXPECT_FALSE(callbacks.cancelled());
}

TEST_F(BasefreshBaseTest, RefusedOrUnrunnableBasesCancelTheUpdate) {
    m_Install.spec.avBasesTest = m_Program;
    load();
    struct Case {
        const char* what;
        int code;
        mode_t mode;
        bool accepted;
        const char* message;
    };
    for (const Case& c : {Case{"exit 1", 1, 0755, false, "Cancel update. New bases corrupted\n"},
                          Case{"not executable", 0, 0644, false, "Cancel update. Can't exec command '"}}) {
        SCOPED_TRACE(c.what);
        setCode(c.code);
        ::chmod(m_Program.c_str(), c.mode);
        outputMode = OUTPUT_ERRORS_ONLY;
        UnixCallbacks callbacks(true, nullptr);
        callbacks.loadSettings();
        bftest::StdoutCapture console;
        EXPECT_EQ(callbacks.checkDownloadedFiles(downloaded(), false), c.accepted);
        EXPECT_NE(console.take().find(c.message), std::string::npos);
        EXPECT_TRUE(callbacks.cancelled()) << "every later question is answered with a cancel";
    }
}

TEST_F(BasefreshBaseTest, ASetWithoutNewBasesOrWithoutAProgramIsAccepted) {
    m_Install.spec.avBasesTest = m_Program;
    load();
    setCode(1);
    UnixCallbacks callbacks(true, nullptr);
    callbacks.loadSettings();
    FileList noBases = downloaded();
    noBases[1].components = {"Other"};
    EXPECT_TRUE(callbacks.checkDownloadedFiles(noBases, false));
    FileList unchanged = downloaded();
    unchanged[1].change.status = STATUS_UNCHANGED;
    EXPECT_TRUE(callbacks.checkDownloadedFiles(unchanged, false));
    EXPECT_FALSE(bftest::fs::exists(m_Install.path("args"))) << "nothing ran";

    outputMode = OUTPUT_NORMAL;
    updaterConfiguration.avBasesTestPath = m_Install.path("missing");
    {
        bftest::StdoutCapture console;
        EXPECT_TRUE(callbacks.checkDownloadedFiles(downloaded(), false));
        EXPECT_NE(console.take().find("Can't check new bases, util '" + m_Install.path("missing") + "' doesn't exists."),
                  std::string::npos);
    }
    updaterConfiguration.avBasesTestPath.clear();
    bftest::StdoutCapture console;
    EXPECT_TRUE(callbacks.checkDownloadedFiles(downloaded(), false));
    EXPECT_NE(console.take().find("Skip new bases check, AVBasesTestPath is not set"), std::string::npos);
    EXPECT_FALSE(callbacks.cancelled());
}

TEST(BasefreshExitCodes, ResultCodesMapToExitCodes) {
    for (int code = -3; code <= 60; ++code) {
        int expected = 0;
        if (code == 0 || code == 35) expected = 1;
        for (int failure : {1, 2, 3, 6, 9, 15, 17, 18, 19, 21, 22, 27, 28, 29, 30, 31, 32, 33, 34, 37, 38, 39, 41, 42,
                            43, 44, 45, 46, 47, 48, 49, 50, 51})
            if (code == failure) expected = 10;
        EXPECT_EQ(coreResultToExitCode(code), expected) << code;
    }
}

}  // namespace
