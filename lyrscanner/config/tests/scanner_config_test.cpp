/*
 * Checks the scanner's configuration from INI text to finished settings, mostly by taking a
 * complete set of values, changing a few, writing the result to a temporary folder and loading it
 * through readScannerConfig. Failures are compared by exact message and exit code, successes by
 * the derived settings. The process-ending loadScannerConfig is run in death tests, applyCureMode
 * on freshly loaded settings, and the schema class's constructors directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrscanner/config/scanner_config.h"
#include "lyrscanner/config/tests/scanner_ini.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

using scannertest::completeIni;
using scannertest::Ini;

std::string text(const Ini& ini) { return scannertest::iniText(ini); }

class ScannerConfigTest : public ::testing::Test {
protected:
    // The default name is the same for each call, so a second write in a test replaces the first
    // file. A test that loads two files together must name them apart.
    std::string write(const Ini& ini, const std::string& name = "lyrscanner.conf") {
        std::string path = dir.file(name);
        writeFile(path, text(ini));
        return path;
    }

    // The failure of loading, or {0, ""} when it loads.
    ScannerConfigFailure failureOf(const std::vector<std::string>& files) {
        std::ostringstream warnings;
        try {
            readScannerConfig(files, warnings);
        } catch (const ScannerConfigFailure& f) {
            return f;
        }
        // Zero cannot be mistaken for a failure, since the real codes are 65 and 66.
        return {0, ""};
    }

    // For configurations expected to load: warnings are dropped, and a ScannerConfigFailure is not
    // caught here, so it fails the calling test.
    std::unique_ptr<ScannerConfig> load(const Ini& ini) {
        std::ostringstream ignored;
        return readScannerConfig({write(ini)}, ignored);
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files of another.
    TempDir dir;
};

TEST_F(ScannerConfigTest, ConfigurationErrorsGiveTheirLineAndExitCode) {
    // One change to a complete configuration and the outcome expected from it; `what` only labels
    // a failed check.
    struct Case {
        const char* what;
        std::function<void(Ini&)> change;
        int exitCode;
        const char* message;
    };
    // The pairs mark the borders of the checks: an unknown key fails in a declared section but not
    // in a foreign one, and an empty value fails for a switch but not for basespath. The missing
    // backup folder is caught by the schema's directory check, hence the "Error reading config"
    // prefix, which the realpath failure in readScannerConfig does not carry.
    const Case cases[] = {
        {"complete", [](Ini&) {}, 0, ""},
        {"no showprogress", [](Ini& i) { i["scanner.display"].erase("showprogress"); }, 66,
         "Error reading config: parameter showprogress is not found in section [scanner.display]"},
        {"unknown key", [](Ini& i) { i["scanner.options"]["color"] = "red"; }, 66,
         "Error reading config: unknown parameter color in section [scanner.options]"},
        {"foreign section", [](Ini& i) { i["monitor.options"]["color"] = "red"; }, 0, ""},
        {"showok=1", [](Ini& i) { i["scanner.display"]["showok"] = "1"; }, 66,
         "Error reading config: wrong value of parameter showok found in section [scanner.display]"},
        {"showok empty", [](Ini& i) { i["scanner.display"]["showok"] = ""; }, 66,
         "Error reading config: wrong value of parameter showok found in section [scanner.display]"},
        {"basespath empty", [](Ini& i) { i["path"]["basespath"] = ""; }, 0, ""},
        {"reportlevel not a number", [](Ini& i) { i["scanner.report"]["reportlevel"] = "high"; }, 66,
         "Error reading config: wrong value of parameter reportlevel found in section [scanner.report]"},
        {"unknown base set", [](Ini& i) { i["scanner.options"]["useavbasesset"] = "everything"; }, 66,
         "Error reading config: wrong value of parameter useavbasesset found in section [scanner.options]"},
        {"missing backup folder", [](Ini& i) { i["scanner.path"]["backuppath"] = "/nonexistent/lyr-backup"; }, 66,
         "Error reading config: wrong value of parameter backuppath found in section [scanner.path]"},
        {"no timeformat", [](Ini& i) { i["locale"].erase("timeformat"); }, 66,
         "Error reading config: parameter timeformat is not found in section [locale]"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that changes do not add up and hide which one caused the
        // error.
        Ini ini = completeIni();
        c.change(ini);
        ScannerConfigFailure f = failureOf({write(ini)});
        EXPECT_EQ(f.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(f.message, c.message) << c.what;
    }
}

TEST_F(ScannerConfigTest, MissingFileIsUnreadableAndNoFileLacksTheFirstMandatoryKey) {
    const std::string missing = dir.file("absent.conf");
    ScannerConfigFailure f = failureOf({missing});
    EXPECT_EQ(f.exitCode, 65);
    EXPECT_EQ(f.message, "Error reading config: Cannot open " + missing);

    // With no files there are no values, so the mandatory check fails with 66, not 65. The key it
    // names is in [locale], although [scanner.display] is declared first: the check does not
    // follow the order of declaration.
    f = failureOf({});
    EXPECT_EQ(f.exitCode, 66);
    EXPECT_EQ(f.message, "Error reading config: parameter dateformat is not found in section [locale]");
}

TEST_F(ScannerConfigTest, EmptyValuesMeetTheirGetters) {
    Ini ini = completeIni();
    ini["path"]["basespath"] = "";
    // "0" is a valid switch word even though "1" is refused.
    ini["scanner.display"]["showok"] = "0";
    auto config = load(ini);
    EXPECT_EQ(config->settings.basesPath, "");
    EXPECT_FALSE(config->display.showok);
}

TEST_F(ScannerConfigTest, ScanFlagsFollowTheSwitches) {
    Ini ini = completeIni();
    // The value is 0x1000, set for every configuration, plus 0xFC0 from the six switches other
    // than cure, which are on in the complete configuration.
    EXPECT_EQ(load(ini)->settings.scanFlags, 0x1FC0u);
    ini["scanner.options"]["cure"] = "yes";
    // Cure adds 0x4: 0x1FC0 + 0x4 = 0x1FC4.
    EXPECT_EQ(load(ini)->settings.scanFlags, 0x1FC4u);
    for (const char* key : {"selfextarchives", "packed", "archives", "mailbases", "mailplain", "heuristic", "cure"})
        ini["scanner.options"][key] = "off";
    // With all seven switches off only the unconditional bit 0x1000 is left.
    EXPECT_EQ(load(ini)->settings.scanFlags, 0x1000u);
}

TEST_F(ScannerConfigTest, BaseSetWordsAndDefaults) {
    // Mixed case is deliberate in two rows, as the words must match in any case; "paranoid" and
    // "redundant" share the value 2.
    const std::pair<const char*, int32_t> words[] = {
        {"standard", 0}, {"Extended", 1}, {"redundant", 2}, {"PARANOID", 2}};
    for (const auto& w : words) {
        Ini ini = completeIni();
        ini["scanner.options"]["useavbasesset"] = w.first;
        EXPECT_EQ(load(ini)->settings.baseSetVariant, w.second) << w.first;
    }
    auto config = load(completeIni());
    EXPECT_EQ(config->settings.baseSetVariant, 0);
    EXPECT_TRUE(config->settings.followSymlinks);
    // The schema's default for recursion is false, so the true value here comes from the complete
    // configuration itself, where this mandatory key has to be present.
    EXPECT_TRUE(config->settings.recursion);
    EXPECT_FALSE(config->settings.vetterEnabled);
    EXPECT_EQ(config->settings.backupFolder, "");
    EXPECT_TRUE(config->settings.excludeMasks.empty());
}

TEST_F(ScannerConfigTest, ListsSplitAtColons) {
    Ini ini = completeIni();
    // A blank, no blank and a tab around the colons: none of them may end up in a mask, or it
    // would not match the expected names.
    ini["scanner.options"]["excludemask"] = "*.tmp : *.bak:\t*.log";
    ini["scanner.options"]["excludedirs"] = "/proc:/sys";
    auto config = load(ini);
    EXPECT_EQ(config->settings.excludeMasks, (std::vector<std::string>{"*.tmp", "*.bak", "*.log"}));
    EXPECT_EQ(config->settings.excludeDirs, (std::vector<std::string>{"/proc", "/sys"}));
}

// The configuration names a symbolic link, and the stored folder must be the directory behind it.
TEST_F(ScannerConfigTest, BackupFolderIsStoredResolved) {
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    Ini ini = completeIni();
    ini["scanner.path"]["backuppath"] = dir.file("link");
    char resolved[PATH_MAX];
    // The expected path is resolved as well, because the temporary folder may itself lie under a
    // symbolic link.
    ASSERT_NE(::realpath(dir.file("real").c_str(), resolved), nullptr);
    EXPECT_EQ(load(ini)->settings.backupFolder, resolved);
}

TEST_F(ScannerConfigTest, ActionsAreSplitAndUnknownWordsReportedAndKept) {
    Ini ini = completeIni();
    // "delete" is not an action word, yet the entry must still be split and stored; the other
    // three entries use known words, one of them in mixed case.
    ini["scanner.object"]["oninfected"] = "delete /q";
    ini["scanner.object"]["onwarning"] = "move";
    ini["scanner.object"]["onsuspicion"] = "exec /bin/echo  %FILENAME%";
    ini["scanner.container"]["oncured"] = "MovePath /quarantine";
    std::ostringstream warnings;
    auto config = readScannerConfig({write(ini)}, warnings);
    // Comparing the whole text also proves that the known words and the empty entries give no
    // warning.
    EXPECT_EQ(warnings.str(), "Invalid action in configuration file 'delete' in section [scanner.object]\n");
    const ActionTable& object = config->settings.objectActionTable;
    EXPECT_EQ(object[ACTION_INFECTED].action, "delete");
    EXPECT_EQ(object[ACTION_INFECTED].argument, "/q");
    EXPECT_EQ(object[ACTION_WARNING].action, "move");
    EXPECT_EQ(object[ACTION_WARNING].argument, "");
    // The two blanks inside the argument must survive the split.
    EXPECT_EQ(object[ACTION_SUSPICION].argument, "/bin/echo  %FILENAME%");
    EXPECT_EQ(object[ACTION_CURED].action, "");
    // Case is ignored only when a word is checked; the table keeps the spelling of the file.
    EXPECT_EQ(config->settings.containerActionTable[ACTION_CURED].action, "MovePath");
    EXPECT_EQ(config->settings.containerActionTable[ACTION_CURED].argument, "/quarantine");
}

TEST(IsKnownAction, WordsInAnyCase) {
    for (const char* word : {"", "move", "MOVE", "movepath", "Remove", "exec"}) EXPECT_TRUE(isKnownAction(word)) << word;
    // The whole word has to match: "moves" is not taken for "move", and a leading blank is not
    // trimmed. "cure" is a switch, not an action.
    for (const char* word : {"delete", "moves", " move", "cure"}) EXPECT_FALSE(isKnownAction(word)) << word;
}

TEST_F(ScannerConfigTest, LaterFileWinsKeyByKey) {
    Ini first = completeIni();
    first["scanner.report"]["reportlevel"] = "2";
    first["scanner.report"]["reportfilename"] = "/var/log/first.log";
    // Holds a single key and would fail the mandatory check alone. The load succeeds because the
    // check applies to the two files taken together.
    Ini second;
    second["scanner.report"]["reportlevel"] = "5";
    std::ostringstream ignored;
    auto config = readScannerConfig({write(first, "a.conf"), write(second, "b.conf")}, ignored);
    EXPECT_EQ(config->report.reportlevel, 5);
    // The second file does not mention this key, so the first file's value stays, although both
    // files have the section.
    EXPECT_EQ(config->report.reportfilename, "/var/log/first.log");
    // The schema keeps its own list of loaded files; configFiles is a separate member that loading
    // leaves empty.
    EXPECT_EQ(config->configFiles.size(), 0u);
    EXPECT_EQ(config->files().size(), 2u);
}

TEST_F(ScannerConfigTest, RepeatedKeyCountsWithItsFirstValue) {
    std::string path = write(completeIni());
    // The section is appended to a file that already sets reportlevel, so the key occurs three
    // times. Neither 7 nor 1 may win: within one file the first value counts, while across files
    // the later one does.
    writeFile(path, testsupport::readFile(path) + "[scanner.report]\nreportlevel=7\nreportlevel=1\n");
    std::ostringstream ignored;
    EXPECT_EQ(readScannerConfig({path}, ignored)->report.reportlevel, 3);
}

TEST_F(ScannerConfigTest, CureModesWriteTheCureBitAndActionWords) {
    struct Row {
        int mode;
        bool cure;
        const char* objectInfected;
        const char* containerInfected;
    };
    // Mode 4 removes like mode 3 but without the cure bit, so the bit cannot be derived from the
    // action words.
    const Row rows[] = {{0, false, "", ""},
                        {1, true, "", ""},
                        {2, true, "Remove", ""},
                        {3, true, "Remove", "Remove"},
                        {4, false, "Remove", "Remove"}};
    Ini ini = completeIni();
    // The words set here differ from those the modes write, so a word that was not cleared would
    // show up in the checks below.
    ini["scanner.object"]["oninfected"] = "move /q";
    ini["scanner.object"]["onwarning"] = "exec /bin/true";
    ini["scanner.container"]["onerror"] = "remove";
    for (const auto& row : rows) {
        // Loaded again for each row, because applyCureMode changes the settings in place and would
        // otherwise build on the previous mode.
        auto config = load(ini);
        ScanSettings& s = config->settings;
        ASSERT_TRUE(applyCureMode(s, row.mode));
        EXPECT_EQ((s.scanFlags & LYRAV_CURE) != 0, row.cure) << row.mode;
        // Masks out the cure bit to show that the other flags are the same as before the call.
        EXPECT_EQ(s.scanFlags & ~uint32_t(LYRAV_CURE), 0x1FC0u) << row.mode;
        EXPECT_EQ(s.objectActionTable[ACTION_INFECTED].action, row.objectInfected) << row.mode;
        // The argument of the old "move /q" stays in every mode, even where the word is cleared or
        // replaced.
        EXPECT_EQ(s.objectActionTable[ACTION_INFECTED].argument, "/q") << row.mode;
        EXPECT_EQ(s.containerActionTable[ACTION_INFECTED].action, row.containerInfected) << row.mode;
        EXPECT_EQ(s.objectActionTable[ACTION_WARNING].action, "") << row.mode;
        EXPECT_EQ(s.objectActionTable[ACTION_WARNING].argument, "/bin/true") << row.mode;
        EXPECT_EQ(s.containerActionTable[ACTION_ERROR].action, "") << row.mode;
    }
    ScanSettings untouched;
    // Mode 5 is the first value above the range; the range is checked before anything is written.
    EXPECT_FALSE(applyCureMode(untouched, 5));
    EXPECT_EQ(untouched.scanFlags, 0u);
}

TEST_F(ScannerConfigTest, LoadingEndsTheProcessWithTheLineOnStandardError) {
    Ini ini = completeIni();
    ini["scanner.display"]["showok"] = "1";
    const std::string bad = write(ini);
    // EXPECT_EXIT runs the call in a child process, so its std::exit does not end the test
    // program. The pattern is matched against the child's standard error, and the brackets are
    // escaped because it is a regular expression.
    EXPECT_EXIT(loadScannerConfig({bad}), ::testing::ExitedWithCode(66),
                "^Error reading config: wrong value of parameter showok found in section \\[scanner.display\\]\n$");
    const std::string missing = dir.file("absent.conf");
    EXPECT_EXIT(loadScannerConfig({missing}), ::testing::ExitedWithCode(65), "Cannot open .*absent.conf\n$");
    ini = completeIni();
    ini["scanner.path"]["backuppath"] = "";
    // An empty backup path is no error, so this call returns and can run in the test process
    // itself.
    EXPECT_NE(loadScannerConfig({write(ini)}), nullptr);
}

TEST(ScannerSchema, StorageKindMustFitTheConstructor) {
    // Gives the error code of the ConfigError thrown by make, or -1 when nothing is thrown, and
    // checks the message on the way.
    auto codeOf = [](auto make) {
        try {
            make();
        } catch (const LyrConfig::ConfigError& e) {
            EXPECT_EQ(e.message, "wrong number of params in constructor");
            return e.code;
        }
        return -1;
    };
    EXPECT_EQ(codeOf([] { LyrConfig::Config c(1, std::string("a.conf"), true); }), 9);
    EXPECT_EQ(codeOf([] { LyrConfig::Config c(0, "a", "b", "c", "d", true); }), 9);
    EXPECT_EQ(codeOf([] { LyrConfig::Config c(1, "a", "b", "c", "d", true); }), -1);
    // Kind 1 passes the constructor's check, so the error has to come from load().
    LyrConfig::Config described(1, "a", "b", "c", "d", true);
    try {
        described.load();
        // Reached only when load() returns; without it a missing exception would let the test
        // pass.
        FAIL();
    } catch (const LyrConfig::ConfigError& e) {
        EXPECT_EQ(e.code, 9);
        EXPECT_EQ(e.message, "This type of storage in unimplemented");
    }
}

}  // namespace
