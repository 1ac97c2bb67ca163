/*
 * Writes small INI files to a temporary folder, loads them as the daemon's configuration and
 * compares the resulting fields. Most tests start from the text IniFile produces, which already
 * satisfies the strict check, and change just the keys they are about. The fixture's load helper
 * always checks strictly, so the tests for the loose check and for refused storage kinds build the
 * object themselves.
 */
#include "config/monitorconfig.h"

#include <gtest/gtest.h>

#include "monitorconfigfixture.h"
#include "testsupport/tempdir.h"

using monitortest::IniFile;
using testsupport::TempDir;

namespace {

class MonitorConfigTest : public ::testing::Test {
protected:
    // Every call uses the same file name, so a test may load several texts in turn; the values
    // already read stay in their own object. A ConfigError from load passes through to the test,
    // which lets EXPECT_THROW wrap the helper.
    SmartPtr<MonitorConfig> load(const std::string& text) {
        const std::string path = m_Dir.file("lyr.conf");
        testsupport::writeFile(path, text);
        SmartPtr<MonitorConfig> config(new MonitorConfig(LyrConfig::STORAGE_INI, path, true));
        config->load();
        return config;
    }
    SmartPtr<MonitorConfig> load(const IniFile& file) { return load(file.text()); }

    // The test framework builds a new fixture object for each test, so no test sees a file left by
    // another.
    TempDir m_Dir;
};

TEST_F(MonitorConfigTest, KeysThatAreNotMandatoryTakeTheirDefaults) {
    // The unchanged fixture text holds the mandatory keys; what is expected empty below comes from
    // the defaults in readFields.
    auto config = load(IniFile());
    EXPECT_EQ(config->middlewareaddress, "");
    for (const char* key : {"onsuspicion", "onwarning", "onprotected", "oninfected", "oncorrupted", "onerror",
                            "oncured"}) {
        EXPECT_EQ(config->actionSetting(key).action, "") << key;
        EXPECT_EQ(config->actionSetting(key).argument, "") << key;
    }
    for (const std::string* text : {&config->passwordmessage, &config->filteredbynamemessage,
                                    &config->filteredbymimemessage, &config->curedmessage, &config->errormessage,
                                    &config->suspiciousmessage, &config->infectedmessage,
                                    &config->corruptedmessage, &config->monitorbackuppath, &config->userfile,
                                    &config->avspidpath, &config->backuppath, &config->updateserversfile,
                                    &config->temppath, &config->vetterdbfile, &config->localsocketpath})
        EXPECT_EQ(*text, "");
    EXPECT_TRUE(config->excludedirs.empty());
    EXPECT_TRUE(config->includedirs.empty());
    EXPECT_TRUE(config->excludemask.empty());
    EXPECT_EQ(config->useavbasesset, LyrMonitor::BASES_STANDARD);
    // The mandatory keys as the fixture writes them.
    EXPECT_EQ(config->dateformat, "%d-%m-%Y");
    EXPECT_EQ(config->timeformat, "%H:%M:%S");
    EXPECT_TRUE(config->append);
    EXPECT_FALSE(config->showok);
    EXPECT_EQ(config->reportlevel, 3);
    EXPECT_EQ(config->reportfilename, "/dev/null");
    EXPECT_EQ(config->pidfile, "/var/run/lyrmonitor.pid");
    EXPECT_EQ(config->basespath, "/var/db/lyr/bases");
    EXPECT_EQ(config->hashtype, LyrMonitor::HASH_MD5);
    EXPECT_EQ(config->filecachesize, 2000);
    EXPECT_EQ(config->kernelcachesize, 0);
    EXPECT_EQ(config->checkfileslimit, 10);
    EXPECT_TRUE(config->selfextarchives && config->packed && config->archives && config->mailbases &&
                config->mailplain && config->heuristic);
    EXPECT_FALSE(config->cure || config->vetter);
    // Neither this member nor engineFlags is a key of the file, so load must leave both at their
    // initial values.
    EXPECT_FALSE(config->reload);
    EXPECT_EQ(config->engineFlags, 0);
}

TEST_F(MonitorConfigTest, NamesAreReadWithoutRegardToCase) {
    // The mandatory key is removed first, so the strict check can pass only if the differently
    // written "Cure" is accepted in its place.
    std::string text = IniFile().dropKey("monitor.options", "cure").text();
    // 17 is the length of "[monitor.options]", so exactly the header is replaced and the rest of
    // its section stays below the new key. Were the header not found, replace would throw
    // std::out_of_range.
    text.replace(text.find("[monitor.options]"), 17, "[Monitor.Options]\nCure=Yes");
    EXPECT_TRUE(load(text)->cure);
    // Enumerated values ignore case as well, not just section and key names.
    EXPECT_EQ(load(IniFile().set("monitor.options", "hashtype", "CRC32"))->hashtype, LyrMonitor::HASH_CRC32);
    EXPECT_EQ(load(IniFile().set("monitor.options", "useavbasesset", "Redundant"))->useavbasesset,
              LyrMonitor::BASES_REDUNDANT);
}

TEST_F(MonitorConfigTest, ARepeatedKeyPassesTheCheckAndItsFirstValueCounts) {
    // The file holds cure=yes and then cure=no, and the first wins.
    EXPECT_TRUE(load(IniFile().set("monitor.options", "cure", "yes").add("monitor.options", "cure=no"))->cure);
    // The reverse order: the fixture already has cure=no, so the added cure=yes comes second and
    // changes nothing.
    EXPECT_FALSE(load(IniFile().add("monitor.options", "cure=yes"))->cure);
}

TEST_F(MonitorConfigTest, ListsKeepTheirEmptyItems) {
    // The rows cover blanks around a separator, empty items in the middle and at the end, an empty
    // value that gives no items instead of one empty item, and tabs at both ends.
    struct Case {
        const char* value;
        std::vector<std::string> items;
    } cases[] = {
        {"/tmp : /proc", {"/tmp", "/proc"}},
        {"a::b:", {"a", "", "b", ""}},
        {"", {}},
        {"\t/home\t", {"/home"}},
    };
    // The three list keys get the same value, which shows that they are split by the same rules.
    for (const auto& c : cases) {
        auto config = load(IniFile()
                               .set("monitor.options", "excludedirs", c.value)
                               .set("monitor.options", "includedirs", c.value)
                               .set("monitor.options", "excludemask", c.value));
        EXPECT_EQ(config->excludedirs, c.items) << c.value;
        EXPECT_EQ(config->includedirs, c.items) << c.value;
        EXPECT_EQ(config->excludemask, c.items) << c.value;
    }
}

TEST_F(MonitorConfigTest, AnActionIsItsFirstWordAndTheRestIsItsArgument) {
    auto config = load(IniFile()
                           .set("monitor.actions", "oninfected", "Exec /bin/notify %FILE%")
                           .set("monitor.actions", "onwarning", "Remove")
                           .set("monitor.actions", "oncured", "ab"));
    // The case of the action word is kept as written; loading does not fold it.
    EXPECT_EQ(config->oninfected.action, "Exec");
    EXPECT_EQ(config->oninfected.argument, "/bin/notify %FILE%");
    EXPECT_EQ(config->onwarning.action, "Remove");
    EXPECT_EQ(config->onwarning.argument, "");
    EXPECT_EQ(config->oncured.action, "ab");

    // The actions server reads the same settings through its narrow view.
    const LyrMonitor::ActionsView& view = *config;
    EXPECT_EQ(view.actionSetting("oninfected").argument, "/bin/notify %FILE%");
    EXPECT_EQ(view.actionSetting("onwarning").action, "Remove");
    // A name outside the table gives an empty setting and does not throw.
    EXPECT_EQ(view.actionSetting("onsomething").action, "");
}

TEST_F(MonitorConfigTest, TheMonitorBackupFolderIsItsOwnKey) {
    // The first value is a folder that exists, since this key is read as a directory. The second
    // is an arbitrary path, and the load succeeds because that key is plain text.
    auto config = load(IniFile()
                           .set("monitor.path", "backuppath", m_Dir.path().string())
                           .set("path", "backuppath", "/not/checked"));
    EXPECT_EQ(config->monitorbackuppath, m_Dir.path().string());
    EXPECT_EQ(config->backupPath(), m_Dir.path().string());
    EXPECT_EQ(config->backuppath, "/not/checked");
}

TEST_F(MonitorConfigTest, LargeAndZeroNumbersLoad) {
    auto config = load(IniFile()
                           .set("monitor.options", "filecachesize", "3000000")
                           .set("monitor.options", "checkfileslimit", "0"));
    EXPECT_EQ(config->filecachesize, 3000000);
    // The default is 10, so a zero here shows that the written value was kept and not taken for a
    // missing one.
    EXPECT_EQ(config->checkfileslimit, 0);
    // A mandatory key may not be empty.
    EXPECT_THROW(load(IniFile().set("monitor.options", "kernelcachesize", "")), LyrConfig::ConfigError);
}

// Explicit try blocks are used where the code and message matter, as EXPECT_THROW checks the type
// alone. The message is compared letter for letter, so changing its wording breaks this test.
TEST_F(MonitorConfigTest, StorageKindsThatCannotBeLoaded) {
    try {
        MonitorConfig config(LyrConfig::STORAGE_DESCRIBED, "a", "b", "c", "d", true);
        config.load();
        FAIL() << "a described storage loaded";
    } catch (const LyrConfig::ConfigError& error) {
        EXPECT_EQ(error.code, 9);
        EXPECT_EQ(error.message, "This type of storage in unimplemented");
    }
    // None of these kinds fits a single path. There is no call to load, so the exception has to
    // come from the constructor.
    for (int32_t kind : {1, 2, -1}) {
        try {
            MonitorConfig config(kind, "a", true);
            FAIL() << "storage kind " << kind << " constructed";
        } catch (const LyrConfig::ConfigError& error) {
            EXPECT_EQ(error.code, 9);
            EXPECT_EQ(error.message, "wrong number of params in constructor");
        }
    }
    // The opposite mismatch: an INI storage given four strings is refused at construction too.
    EXPECT_THROW(MonitorConfig(LyrConfig::STORAGE_INI, "a", "b", "c", "d", true), LyrConfig::ConfigError);
}

// The file has an undeclared key and lacks every mandatory one, and with the check off neither
// stops the load.
TEST_F(MonitorConfigTest, WithoutTheStrictCheckMissingKeysTakeDefaults) {
    const std::string path = m_Dir.file("loose.conf");
    testsupport::writeFile(path, "[monitor.options]\nunknown=1\n");
    MonitorConfig config(LyrConfig::STORAGE_INI, path, false);
    config.load();
    // This member has no initialiser in the class, so the text can only come from the default in
    // readFields. The same holds for basespath and dateformat, whereas filecachesize starts at
    // 2000 even before load.
    EXPECT_EQ(config.pidfile, "/var/run/lyrmonitor.pid");
    EXPECT_EQ(config.basespath, "/var/db/lyr/bases");
    EXPECT_EQ(config.filecachesize, 2000);
    EXPECT_EQ(config.dateformat, "%d-%m-%Y");
}

}  // namespace
