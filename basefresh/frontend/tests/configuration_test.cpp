// The configuration file reader over a table of files: each gives either the
// fields it sets or the exact text of its failure.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "frontend/updaterconfiguration.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::UpdaterConfiguration;
using Fields = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const auto& item : list) text += "[" + item + "]";
    return text;
}

// The record as field=value texts, so that a case names only what it checks.
Fields fieldsOf(const UpdaterConfiguration& c) {
    // Booleans become the same "1" and "0" texts that std::to_string gives for numbers, so the
    // table can compare all fields as strings.
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    // The keys of this map are the names a case may list in its expected fields. A new
    // configuration field needs an entry here before a case can check it; until then, naming it
    // fails the lookup in the table test.
    return {{"osName", c.osName},
            {"basesPath", c.basesPath},
            {"pidFile", c.pidFile},
            {"userId", std::to_string(c.userId)},
            {"groupId", std::to_string(c.groupId)},
            {"backupPath", c.backupPath},
            {"avBasesTestPath", c.avBasesTestPath},
            {"dateFormat", c.dateFormat},
            {"timeFormat", c.timeFormat},
            {"middlewareHost", c.middlewareHost},
            {"middlewarePort", std::to_string(c.middlewarePort)},
            {"middlewareSocketPath", c.middlewareSocketPath},
            {"reportFileName", c.reportFileName},
            {"appendReport", flag(c.appendReport)},
            {"reportLevel", std::to_string(c.reportLevel)},
            {"updateBases", c.updateBases},
            {"keepSilent", flag(c.keepSilent)},
            {"useUpdateServerUrl", flag(c.useUpdateServerUrl)},
            {"useUpdateServerUrlOnly", flag(c.useUpdateServerUrlOnly)},
            {"postUpdateCmd", c.postUpdateCmd},
            {"postRetranslateCmd", c.postRetranslateCmd},
            {"updateServerUrls", joined(c.updateServerUrls)},
            {"regionSettings", c.regionSettings},
            {"useProxy", flag(c.useProxy)},
            {"proxyHost", c.proxyHost},
            {"proxyPort", std::to_string(c.proxyPort)},
            {"connectTimeout", std::to_string(c.connectTimeout)},
            {"proxyUser", c.proxyUser},
            {"proxyPassword", c.proxyPassword},
            {"passiveFtp", flag(c.passiveFtp)}};
}

// The cases fill this struct by position, so the order of the members matters. A failing case
// writes {} for the fields to reach the error text, and a case with variables but no error writes
// "" to reach env. A non-empty error is what marks a case as one whose load must fail.
struct Case {
    const char* name;
    // A std::string and not a char pointer, because one case carries a NUL inside its text and
    // another a line of more than 70000 characters built at run time.
    std::string text;   // @BASES@, @BACKUP@, @DIR@ stand for the fixture's folders
    // Fields left out of this map are not compared at all, so a case says nothing about them.
    Fields expected = {};     // fields after a successful load
    std::string error = "";  // the failure text instead (same placeholders)
    // The values are set as they stand, without expanding the placeholders. The names should also
    // be in kProxyVariables, since that list is what gets cleared after a load; another name would
    // stay set for the cases that follow.
    std::map<std::string, std::string> env = {};  // proxy variables; "<unset>" removes one
};

// Lower case and upper case are separate variables, and the cases check their precedence:
// http_proxy comes first, and when it is set but empty it still hides HTTP_PROXY, so no proxy
// address is found.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY"};

// Gives each test its own folder tree and an environment free of the two proxy variables. SetUp
// builds the tree and saves the variables, load writes one configuration file into the tree and
// reads it, and TearDown puts the variables back.
class ConfigurationTable : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader gives folders back with links resolved, so the expected paths must start from
        // the resolved root too. If the system's temporary folder were itself reached through a
        // link, "@BASES@/" would otherwise not match basesPath.
        char* resolved = ::realpath(m_Dir.path().string().c_str(), nullptr);
        // realpath returns null on failure; the path is then used unresolved, and the free below
        // accepts null.
        m_Root = resolved != nullptr ? resolved : m_Dir.path().string();
        // realpath allocated the buffer because it was given a null one, so it is freed here,
        // after m_Root has taken its copy.
        std::free(resolved);
        ::mkdir(m_Dir.file("bases").c_str(), 0755);
        ::mkdir(m_Dir.file("backup").c_str(), 0755);
        ::symlink(m_Dir.file("bases").c_str(), m_Dir.file("baseslink").c_str());
        // An existing path that is not a folder, for the case where BackUpPath names a file.
        testsupport::writeFile(m_Dir.file("plainfile"), "x");
        // The readable file that AVBasesTestPath names; the matching failure case uses a name that
        // is not created here.
        testsupport::writeFile(m_Dir.file("basetest"), "#!/bin/sh\n");
        // Proxy settings of the machine running the tests would reach the reader and break cases
        // such as "defaults", which expects useProxy to be 0.
        for (const char* name : kProxyVariables) {
            // The value is copied into the map before unsetenv, since the pointer from getenv need
            // not stay valid after the environment changes. A variable set to an empty text is
            // saved as well, because getenv returns null just for an absent one.
            if (const char* value = std::getenv(name)) m_SavedEnv[name] = value;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Each variable is removed first and set again only when SetUp found it, so one that was
        // absent ends absent and one that was empty ends empty.
        for (const char* name : kProxyVariables) {
            ::unsetenv(name);
            if (m_SavedEnv.count(name)) ::setenv(name, m_SavedEnv[name].c_str(), 1);
        }
    }

    // Applied to the file text, the expected error and the expected fields alike, so both sides of
    // a comparison name the same folders.
    std::string expand(std::string text) const {
        const std::pair<std::string, std::string> marks[] = {
            {"@BASES@", m_Root + "/bases"}, {"@BACKUP@", m_Root + "/backup"}, {"@DIR@", m_Root}};
        // Each search starts again at the beginning of the text, so the loop ends only because the
        // inserted paths hold no mark themselves. With the root /t/x, "@DIR@//baseslink/../bases/"
        // becomes "/t/x//baseslink/../bases/"; the doubled slash is left for the reader to fold.
        for (const auto& mark : marks)
            for (size_t at = text.find(mark.first); at != std::string::npos; at = text.find(mark.first))
                text.replace(at, mark.first.size(), mark.second);
        return text;
    }

    // Loads the case's text; the record's fields or its error text.
    bool load(UpdaterConfiguration& config, const Case& c) {
        // The variables must be in place before config.load, which consults them when the file
        // gives no proxy address.
        for (const auto& variable : c.env) {
            if (variable.second == "<unset>") ::unsetenv(variable.first.c_str());
            else ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        }
        const std::string path = m_Dir.file("updater.conf");
        testsupport::writeFile(path, expand(c.text));
        // The result is held back so that the variables are cleared after a failed load as well as
        // a successful one; a leftover http_proxy would switch the proxy on in the next case.
        const bool loaded = config.load(path.c_str());
        for (const char* name : kProxyVariables) ::unsetenv(name);
        return loaded;
    }

    testsupport::TempDir m_Dir;
    // The fixture's folder with links resolved where possible, and the text that replaces @DIR@.
    std::string m_Root;
    // Holds just the variables that were set before the test; a missing entry means the variable
    // was absent.
    std::map<std::string, std::string> m_SavedEnv;
};

// An array, so that sizeof counts past the NUL in the middle. The text has 28 characters and
// sizeof gives 29 with the terminator, hence the "- 1" where it is used; a string built from the
// bare pointer would stop after "%H", at 22 characters.
const char kNulLine[] = "[locale]\nTimeFormat=%H\0junk\n";

const std::string kPaths = "[path]\nBasesPath=@BASES@\n[updater.path]\nBackUpPath=@BACKUP@\n";

// Looks up the name of user 0 so that the case can expect userId "0" whatever that account is
// called. The name is returned as a copy because getpwuid may reuse its buffer on a later call.
std::string someUser() {
    const passwd* user = ::getpwuid(0);
    return user != nullptr ? user->pw_name : "root";
}

// The same for group 0, whose name differs more between systems, being "wheel" on some of them.
std::string someGroup() {
    const group* found = ::getgrgid(0);
    return found != nullptr ? found->gr_name : "root";
}

// All cases run in one test. Errors are compared as whole texts, so wording, doubled blanks and
// line numbers are all part of what the reader must keep.
TEST_F(ConfigurationTable, EachFileGivesItsFieldsOrItsExactError) {
    const std::string user = someUser();
    const std::string groupName = someGroup();
    // Built inside the test because one case needs the user and group names found at run time.
    // Some rows pin down odd but accepted input: "1-2" is read as 1, a lone minus as 0, and an
    // empty ConnectTimeout leaves 20. In the row on links, "baseslink/.." leads back to the root
    // because the link points to a sibling folder, so BasesPath comes out as "@BASES@/", while
    // BackUpPath through the same link gives "@BASES@/data/".
    const Case cases[] = {
        {"comments only", "# a comment\n; another\n\n   \n\t\n", {}, "Config error: Bases path not found"},
        {"section header without its bracket", "[updater.options\n", {}, "Config error in line 1: not a key=value pair"},
        {"stray word", "[path]\n\nword\n", {}, "Config error in line 3: not a key=value pair"},
        {"equals sign first", "[path]\n=value\n", {}, "Config error in line 2: not a key=value pair"},
        {"key before any section", "# head\nBasesPath=@BASES@\n" + kPaths, {},
         "Config error in line 2: key BasesPath belongs to no section"},
        {"empty section name is no section", "[]\nBasesPath=@BASES@\n", {},
         "Config error in line 2: key BasesPath belongs to no section"},
        {"section names are case-sensitive", "[Path]\nBasesPath=@BASES@\n[updater.path]\nBackUpPath=@BACKUP@\n", {},
         "Config error: Bases path not found"},
        {"key names are case-sensitive", "[path]\nbasespath=@BASES@\n[updater.path]\nBackUpPath=@BACKUP@\n", {},
         "Config error: Bases path not found"},
        {"trailing text after the header",
         "[path] trailing\nBasesPath=@BASES@\n[updater.path]junk]\n[updater.path]\nBackUpPath=@BACKUP@\n",
         {{"basesPath", "@BASES@/"}}},
        {"defaults",
         kPaths,
         {{"osName", "Linux"}, {"basesPath", "@BASES@/"}, {"backupPath", "@BACKUP@/data/"}, {"dateFormat", "%d-%m-%Y"},
          {"timeFormat", "%H:%M:%S"}, {"appendReport", "1"}, {"reportLevel", "4"}, {"updateBases", "all"},
          {"keepSilent", "0"}, {"useProxy", "0"}, {"connectTimeout", "20"}, {"passiveFtp", "0"},
          {"middlewareHost", ""}, {"middlewareSocketPath", ""}, {"updateServerUrls", ""}}},
        {"CRLF line ends",
         "[path]\r\nBasesPath = @BASES@ \r\n[updater.path]\r\nBackUpPath=@BACKUP@\r\n[locale]\r\nDateFormat=%d/%m\r\n",
         {{"basesPath", "@BASES@/"}, {"dateFormat", "%d/%m"}}},
        {"folders are resolved through links and folded",
         "[path]\nBasesPath=@DIR@//baseslink/../bases/\n[updater.path]\nBackUpPath=@DIR@/baseslink\n",
         {{"basesPath", "@BASES@/"}, {"backupPath", "@BASES@/data/"}}},
        {"empty values",
         kPaths + "[updater.options]\nKeepSilent=\nUseUpdateServerUrl=\nUseUpdateServerUrlOnly=\nPassiveFtp=\n"
                  "UseProxy=\nConnectTimeout=\nUpdateServerUrl=\nUpdateBases=\nRegionSettings=\nPostUpdateCmd=\n"
                  "[updater.path]\nAVBasesTestPath=\nPidFile=\n[updater.report]\nReportLevel=\nReportFileName=\n"
                  "[locale]\nDateFormat=\n[network]\nMiddlewareAddress=\n",
         {{"keepSilent", "0"}, {"useUpdateServerUrl", "0"}, {"useUpdateServerUrlOnly", "0"}, {"passiveFtp", "1"},
          {"useProxy", "0"}, {"connectTimeout", "20"}, {"updateServerUrls", "[]"}, {"updateBases", ""},
          {"avBasesTestPath", ""}, {"reportLevel", "0"}, {"dateFormat", ""}, {"middlewareSocketPath", ""}}},
        {"empty Append is no boolean", kPaths + "[updater.report]\nAppend=\n", {},
         "Config error in line 6: value  is not a valid boolean value"},
        {"empty BasesPath", "[path]\nBasesPath=\n", {}, "Config error in line 2: path  is not an existing directory"},
        {"empty User", kPaths + "[options]\nUser=\n", {}, "Config error in line 6:   no such user :  found"},
        {"empty Group", kPaths + "[options]\nGroup=\n", {}, "Config error in line 6:   no such group :   found"},
        {"booleans",
         kPaths + "[updater.options]\nKeepSilent=YES\nUseUpdateServerUrlOnly=y\nPassiveFtp=0\nUseUpdateServerUrl=True\n"
                  "UpdateServerUrl=http://a/\nUpdateServerUrl=ftp://b/\n[updater.report]\nAppend=N\n",
         {{"keepSilent", "1"}, {"useUpdateServerUrlOnly", "1"}, {"passiveFtp", "0"}, {"useUpdateServerUrl", "1"},
          {"updateServerUrls", "[http://a/][ftp://b/]"}, {"appendReport", "0"}}},
        {"not a boolean", kPaths + "[updater.options]\nKeepSilent=01\n", {},
         "Config error in line 6: value 01 is not a valid boolean value"},
        {"1-2 reads as 1", kPaths + "[updater.report]\nReportLevel=1-2\n", {{"reportLevel", "1"}}},
        {"--5 is no integer", kPaths + "[updater.report]\nReportLevel=--5\n", {},
         "Config error in line 6: value --5 is not a valid integer number"},
        {"a lone minus is 0", kPaths + "[updater.report]\nReportLevel=-\n", {{"reportLevel", "0"}}},
        {"blanks inside a number", kPaths + "[updater.options]\nConnectTimeout=1 0\n", {},
         "Config error in line 6: value 1 0 is not a valid integer number"},
        {"ConnectTimeout 0", kPaths + "[updater.options]\nConnectTimeout=0\n", {},
         "Config error in line 6: value 0 is less than minimum allowed value 1"},
        {"ConnectTimeout at its limits", kPaths + "[updater.options]\nConnectTimeout=1\nConnectTimeout=100000\n",
         {{"connectTimeout", "100000"}}},
        {"ReportLevel 11", kPaths + "[updater.report]\nReportLevel=11\n", {},
         "Config error in line 6: value 11 is greater than maximum allowed value 10"},
        {"a number beyond long", kPaths + "[updater.report]\nReportLevel=99999999999999\n", {},
         "Config error in line 6: value 99999999999999 is greater than maximum allowed value 10"},
        {"ExtraWgetOptions", kPaths + "[updater.options]\nExtraWgetOptions=\n", {},
         "Config error in line 6:  deprecated key ExtraWgetOptions"},
        {"RandomServerOrder", kPaths + "[updater.options]\nRandomServerOrder=\n", {},
         "Config error in line 6:  deprecated key RandomServerOrder"},
        {"ReloadApplication", kPaths + "[updater.options]\nReloadApplication=\n", {},
         "Config error in line 6:  deprecated key ReloadApplication"},
        {"ShowExternalCmdOutput", kPaths + "[updater.options]\nShowExternalCmdOutput=no\n", {},
         "Config error in line 6:  deprecated key ShowExternalCmdOutput"},
        {"unknown updater.options key", kPaths + "[updater.options]\nUseWget=yes\n", {},
         "Config error in line 6:  invalid key UseWget"},
        {"unknown updater.path key", "[updater.path]\nBasesPath=@BASES@\n", {},
         "Config error in line 2:  invalid key BasesPath"},
        {"unknown updater.report key", kPaths + "[updater.report]\nreportlevel=3\n", {},
         "Config error in line 6:  invalid key reportlevel"},
        {"unknown keys elsewhere are ignored",
         kPaths + "[path]\nVetterDbFile=/x\n[locale]\nLang=C\n[network]\nPort=1\n[options]\nNice=3\n"
                  "[scanner.options]\nCure=maybe\n[updater.extra]\nAnything=1\n",
         {{"basesPath", "@BASES@/"}}},
        {"BackUpPath a file", "[path]\nBasesPath=@BASES@\n\n[updater.path]\nBackUpPath=@DIR@/plainfile\n", {},
         "Config error in line 5: path @DIR@/plainfile is not an existing directory"},
        {"missing backup path", "[path]\nBasesPath=@BASES@\n", {}, "Config error: Backup path not found"},
        {"AVBasesTestPath readable", kPaths + "AVBasesTestPath=@DIR@/basetest\nPidFile=/run/bf.pid\n",
         {{"avBasesTestPath", "@DIR@/basetest"}, {"pidFile", "/run/bf.pid"}}},
        {"AVBasesTestPath missing", kPaths + "AVBasesTestPath=@DIR@/nothing\n", {},
         "Config error in line 5: Could not read file @DIR@/nothing: No such file or directory"},
        {"old path keys are accepted", kPaths + "UploadPatchPath=/a\nDiffUtilPath=/b\n", {{"pidFile", ""}}},
        {"unknown User", kPaths + "[options]\nUser=no-such-user-here\n", {},
         "Config error in line 6:   no such user : no-such-user-here found"},
        {"unknown Group", kPaths + "[options]\nGroup=no-such-group-here\n", {},
         "Config error in line 6:   no such group :  no-such-group-here found"},
        {"known User and Group", kPaths + "[options]\nUser=" + user + "\nGroup=" + groupName + "\n",
         {{"userId", "0"}, {"groupId", "0"}}},
        {"proxy with credentials",
         kPaths + "[updater.options]\nProxyAddress=http://u:p@h:3128\n",
         {{"useProxy", "1"}, {"proxyUser", "u"}, {"proxyPassword", "p"}, {"proxyHost", "h"}, {"proxyPort", "3128"}}},
        {"proxy without a port hides its password", kPaths + "[updater.options]\nProxyAddress=http://u:secret@h\n",
         {}, "Bad proxy address h"},
        {"a password holding @ stays whole",
         kPaths + "[updater.options]\nProxyAddress=u:se@cret@h:8080\n",
         {{"proxyUser", "u"}, {"proxyPassword", "se@cret"}, {"proxyHost", "h"}, {"proxyPort", "8080"}}},
        {"proxy host alone", kPaths + "[updater.options]\nProxyAddress=proxy\n", {}, "Bad proxy address proxy"},
        {"proxy port 0", kPaths + "[updater.options]\nProxyAddress=proxy:0\n", {}, "Bad proxy address proxy:0"},
        {"UseProxy=no skips a bad address", kPaths + "[updater.options]\nUseProxy=no\nProxyAddress=proxy\n",
         {{"useProxy", "0"}, {"proxyHost", ""}}},
        {"UseProxy=yes with no address", kPaths + "[updater.options]\nUseProxy=yes\n", {},
         "Config error: Proxy address not found neither in the config file or enviroment."},
        {"no UseProxy and no address clears it", kPaths, {{"useProxy", "0"}}},
        {"http_proxy", kPaths, {{"useProxy", "1"}, {"proxyHost", "envhost"}, {"proxyPort", "8080"}}, "",
         {{"http_proxy", "http://envhost:8080/"}, {"HTTP_PROXY", "other:1"}}},
        {"HTTP_PROXY when http_proxy is unset", kPaths, {{"useProxy", "1"}, {"proxyHost", "other"}}, "",
         {{"HTTP_PROXY", "other:1"}}},
        {"http_proxy empty beside HTTP_PROXY", kPaths, {{"useProxy", "0"}, {"proxyHost", ""}}, "",
         {{"http_proxy", ""}, {"HTTP_PROXY", "other:1"}}},
        {"http_proxy empty beside HTTP_PROXY with UseProxy=yes", kPaths + "[updater.options]\nUseProxy=yes\n", {},
         "Config error: Proxy address not found neither in the config file or enviroment.",
         {{"http_proxy", ""}, {"HTTP_PROXY", "other:1"}}},
        {"the file's address before the environment", kPaths + "[updater.options]\nProxyAddress=file:3\n",
         {{"proxyHost", "file"}, {"proxyPort", "3"}}, "", {{"http_proxy", "env:4"}}},
        {"middleware over TCP", kPaths + "[network]\nMiddlewareAddress=127.0.0.1:3000\n",
         {{"middlewareHost", "127.0.0.1"}, {"middlewarePort", "3000"}, {"middlewareSocketPath", ""}}},
        {"middleware socket path", kPaths + "[network]\nMiddlewareAddress=/run/mw.sock\n",
         {{"middlewareHost", ""}, {"middlewareSocketPath", "/run/mw.sock"}}},
        {"host:abc is a socket path", kPaths + "[network]\nMiddlewareAddress=host:abc\n",
         {{"middlewareHost", ""}, {"middlewarePort", "0"}, {"middlewareSocketPath", "host:abc"}}},
        {"update server url required", kPaths + "[updater.options]\nUseUpdateServerUrl=yes\n", {},
         "Config error: Update server url is empty"},
        {"final checks in order", "[updater.options]\nUseUpdateServerUrl=yes\n", {},
         "Config error: Bases path not found"},
        {"the later line wins",
         kPaths + "[updater.options]\nRegionSettings=eu\nRegionSettings=us\nPostRetranslateCmd=a=b\n"
                  "[updater.report]\nReportFileName=/a\nReportFileName=/b\n",
         {{"regionSettings", "us"}, {"postRetranslateCmd", "a=b"}, {"reportFileName", "/b"}}},
        {"a value keeps further equals signs", kPaths + "[updater.options]\nPostUpdateCmd = x=1 && y==2 \n",
         {{"postUpdateCmd", "x=1 && y==2"}}},
        {"a NUL ends the line's text", kPaths + std::string(kNulLine, sizeof kNulLine - 1),
         {{"timeFormat", "%H"}}},
        {"an over-long line", kPaths + "[locale]\nDateFormat=" + std::string(70000, 'x') + "\n", {},
         "Config error in line 6: line too long"},
    };
    for (const Case& c : cases) {
        // The cases share the same assertion lines, so this puts the case's name into any failure
        // message.
        SCOPED_TRACE(c.name);
        // A new record for each case: a load does not reset all fields, so a shared one would
        // carry values such as regionSettings into later cases.
        UpdaterConfiguration config;
        const bool loaded = load(config, c);
        if (!c.error.empty()) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(config.errorText, expand(c.error));
            EXPECT_EQ(config.errorText.find("secret"), std::string::npos);
            // After a failed load the fields are not compared; a case can't state what they hold.
            continue;
        }
        // A failed ASSERT leaves the whole test, so the remaining cases are then not run; the
        // error text is printed to show why the load failed.
        ASSERT_TRUE(loaded) << config.errorText;
        const Fields actual = fieldsOf(config);
        for (const auto& field : c.expected) {
            // Catches a misspelt field name in the table before at() would throw for it.
            ASSERT_TRUE(actual.count(field.first)) << field.first;
            EXPECT_EQ(actual.at(field.first), expand(field.second)) << field.first;
        }
    }
}

// Loads two files into the same record, to fix which fields go back to their defaults and which
// keep the value from the first file when the second does not mention them.
TEST_F(ConfigurationTable, ASecondLoadResetsOnlyTheResetFields) {
    UpdaterConfiguration config;
    // Each value here differs from its default, so a reset can be told from a kept value. PidFile
    // needs no header since kPaths ends in [updater.path].
    ASSERT_TRUE(load(config, {"first",
                              kPaths + "PidFile=/run/a.pid\n[updater.options]\nConnectTimeout=7\nRegionSettings=eu\n"
                                       "UpdateServerUrl=http://a/\n[updater.report]\nReportLevel=2\n",
                              {}, ""}))
        << config.errorText;
    ASSERT_TRUE(load(config, {"second", kPaths, {}, ""})) << config.errorText;
    // The first file set 7 and 2; the second names neither key, so the defaults 20 and 4 are back.
    EXPECT_EQ(config.connectTimeout, 20);
    EXPECT_EQ(config.reportLevel, 4);
    // These three survive from the first file, the list of servers included. Code that needs a
    // record holding nothing but one file's settings must load into a new object.
    EXPECT_EQ(config.pidFile, "/run/a.pid");
    EXPECT_EQ(config.regionSettings, "eu");
    EXPECT_EQ(config.updateServerUrls, std::vector<std::string>({"http://a/"}));
}

TEST_F(ConfigurationTable, AFileThatCannotBeReadGivesTheSystemText) {
    UpdaterConfiguration config;
    // With no line to blame, the error is the bare system text, without the "Config error" prefix.
    EXPECT_FALSE(config.load(m_Dir.file("missing.conf").c_str()));
    EXPECT_EQ(config.errorText, "No such file or directory");
    // On Linux a folder can be opened for reading and fails only when it is read, so this covers a
    // failure that comes after a successful open.
    EXPECT_FALSE(config.load(m_Dir.path().string().c_str()));
    EXPECT_EQ(config.errorText, "Is a directory");
}

TEST(ConfigValueChecks, IntegerTextsAndHostPorts) {
    // The check concerns form, not range. An empty text and a lone minus pass, and so does a minus
    // between digits, but two leading minuses, a plus sign, a letter or a leading blank do not.
    // Limits such as 1 to 100000 for ConnectTimeout are enforced apart from it.
    const std::pair<const char*, bool> integers[] = {{"", true},    {"0", true},  {"-0", true},  {"-", true},
                                                     {"1-2", true}, {"-7", true}, {"--5", false}, {"+5", false},
                                                     {"5a", false}, {" 5", false}, {"00", true}};
    for (const auto& c : integers) EXPECT_EQ(VXUPD::isIntegerText(c.first), c.second) << c.first;

    // Starting values that no input below contains, so that an output left alone can be told from
    // one written. The calls share both variables, so their order matters to the checks.
    std::string host = "kept";
    int port = 9;
    // Without a colon the call fails before touching the port.
    EXPECT_FALSE(VXUPD::splitHostPort("noport", host, port));
    EXPECT_EQ(port, 9);
    // A port of 0 is refused, yet it has already been written to port while host is left alone.
    // After a false result the caller can't rely on port keeping its old value; the "host:abc"
    // case in the table likewise ends with middlewarePort 0.
    EXPECT_FALSE(VXUPD::splitHostPort("h:0", host, port));
    EXPECT_EQ(port, 0);
    EXPECT_EQ(host, "kept");
    // The host ends at the first colon and the number at the first character that is not a digit,
    // so "h:12x:3" gives "h" and 12, and the rest is ignored.
    EXPECT_TRUE(VXUPD::splitHostPort("h:12x:3", host, port));
    EXPECT_EQ(host, "h");
    EXPECT_EQ(port, 12);

    // These names get the "deprecated key" error instead of the "invalid key" one. The match is
    // exact, so the lower-case spelling below is not recognised.
    for (const char* key : {"ExtraWgetOptions", "RandomServerOrder", "ReloadApplication", "ShowExternalCmdOutput"})
        EXPECT_TRUE(VXUPD::isDeprecatedKey(key)) << key;
    EXPECT_FALSE(VXUPD::isDeprecatedKey(""));
    EXPECT_FALSE(VXUPD::isDeprecatedKey("extrawgetoptions"));
}

}  // namespace
