/*
 * Checks the monitor's decisions without running a monitor: scan flags, the cache size limit, the
 * path filter, and the choice and record of an action. Each of these tests fills a default
 * configuration, changes the fields in question and calls the static rules directly. The path
 * filter needs real files, since missing and empty ones are refused, so it builds a small tree in
 * a temporary folder. The last test follows the folder of the actions socket from its creation to
 * its removal, steering its place through TMP and TEMP.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "monitor/actions_socket.h"
#include "monitor/request_rules.h"
#include "testsupport/processes.h"
#include "testsupport/tempdir.h"

namespace {

MonitorConfig blankConfig() { return MonitorConfig(LyrConfig::STORAGE_INI, "unused.conf", true); }

TEST(MonitorRules, ScanFlagsAndTheKernelCacheLimit) {
    MonitorConfig config = blankConfig();
    EXPECT_EQ(MonitorRules::scanFlags(config), 0x1FC2) << "the defaults";
    config.cure = true;
    // Cure adds the bit 0x4 to the defaults: 0x1FC2 becomes 0x1FC6.
    EXPECT_EQ(MonitorRules::scanFlags(config), 0x1FC6);
    // Besides cure, six switches go off here, and with them the six bits of 0x0FC0. What remains
    // of 0x1FC2 is 0x1002, which does not depend on any of these switches.
    config.cure = config.archives = config.packed = config.selfextarchives = config.mailbases = config.mailplain =
        config.heuristic = false;
    EXPECT_EQ(MonitorRules::scanFlags(config), 0x1002);

    // Both ends of the range are allowed; the next loop takes the values just outside, 1000001 and
    // -1.
    for (int32_t size : {0, 1000000}) {
        config.kernelcachesize = size;
        EXPECT_NO_THROW(MonitorRules::checkKernelCacheSize(config)) << size;
    }
    for (int32_t size : {1000001, -1}) {
        config.kernelcachesize = size;
        try {
            MonitorRules::checkKernelCacheSize(config);
            ADD_FAILURE() << size << " accepted";
        } catch (const MonitorError& error) {
            EXPECT_EQ(error.code, 5);
            EXPECT_EQ(error.text, "The maximal allowed size for kernel_cache_size is 1000000");
        }
    }
}

TEST(MonitorRules, PathFilter) {
    testsupport::TempDir dir;
    const std::string root = dir.path().string();
    // One folder is itself named x.log, so that a mask matching folder names would be noticed.
    for (const char* folder : {"/home", "/home/a", "/homework", "/var", "/var/x.log", "/other"})
        mkdir((root + folder).c_str(), 0700);
    for (const char* file : {"/home/a/b", "/homework/x", "/var/x.log/y", "/var/x.log2", "/other/f", "/home/db"})
        testsupport::writeFile(root + file, "data");
    testsupport::writeFile(root + "/home/empty", "");

    MonitorConfig config = blankConfig();
    // The include has no closing separator and works as a plain prefix, so /homework passes
    // through /home.
    config.includedirs = {root + "/home"};
    config.excludedirs = {root + "/home/a/*"};
    // The empty mask must exclude nothing: /homework/x is still admitted with it in the list.
    config.excludemask = {"*.log", ""};
    config.vetterdbfile = root + "/home/db";
    struct Case {
        const char* file;
        bool vetter;
        bool checked;
    } cases[] = {
        {"/homework/x", false, true},     // a prefix without separator admits
        {"/home/a/b", false, false},      // excluded folder (a mask) wins over the include
        {"/other/f", false, false},       // outside every include
        {"/home/empty", false, false},    // zero length
        {"/home/missing", false, false},  // unreachable
        {"/home/db", false, true},        // the database is a file like any other...
        {"/home/db", true, false},        // ...unless the cache uses it
    };
    for (const Case& c : cases) {
        // The same database file appears twice in the table, and this switch alone turns its
        // result from true to false.
        config.vetter = c.vetter;
        EXPECT_EQ(MonitorRules::checkPath(config, root + c.file), c.checked) << c.file;
    }
    // With both lists empty no folder is ruled out, which leaves the name masks to decide: y in
    // the folder x.log passes, z.log does not.
    config.includedirs.clear();
    config.excludedirs.clear();
    EXPECT_TRUE(MonitorRules::checkPath(config, root + "/var/x.log/y")) << "only the name after the last / is masked";
    testsupport::writeFile(root + "/var/z.log", "data");
    EXPECT_FALSE(MonitorRules::checkPath(config, root + "/var/z.log"));
    config.includedirs = {root + "/home/*"};
    EXPECT_TRUE(MonitorRules::checkPath(config, root + "/home/a/b")) << "a star crosses /";
}

TEST(MonitorRules, NamesActionsAndTheActionRecord) {
    // Codes without a name of their own, here 4, 9 and 11, read as OK just like 0.
    const std::pair<int32_t, const char*> names[] = {{0, "OK"},         {1, "INFECTED"},  {2, "CURED"},
                                                     {3, "CUREFAILED"}, {4, "OK"},        {5, "WARNING"},
                                                     {6, "SUSPICION"},  {7, "PROTECTED"}, {8, "CORRUPTED"},
                                                     {9, "OK"},         {10, "ERROR"},    {11, "OK"}};
    for (const auto& [code, name] : names) EXPECT_STREQ(MonitorRules::resultName(code), name) << code;

    MonitorConfig config = blankConfig();
    config.oninfected = {"Remove", ""};
    // An argument without an action word counts as no action, which is why status 2 is expected to
    // be false below.
    config.oncured = {"", "argument without action"};
    ScanResult result;
    // Status 3, a failed cure, has no setting of its own here and falls under oninfected like
    // status 1.
    for (int32_t code : {1, 3}) {
        result.status = code;
        EXPECT_TRUE(MonitorRules::hasActionFor(config, result)) << code;
    }
    for (int32_t code : {0, 2, 4, 5, 9, 10}) {
        result.status = code;
        EXPECT_FALSE(MonitorRules::hasActionFor(config, result)) << code;
    }

    result.status = 5;
    result.warnings = {"A", "B"};
    // The names of a list are joined with a space, and an empty list becomes a null pointer rather
    // than an empty string. The record holds memory of its own, so it must be given back with
    // ScanResultWire_Free.
    ScanResultWire record = MonitorRules::actionRequest(result);
    EXPECT_EQ(record.archive, 0);
    EXPECT_EQ(record.status, 5);
    EXPECT_STREQ(record.warnings, "A B");
    EXPECT_EQ(record.viruses, nullptr);
    EXPECT_EQ(record.suspicious, nullptr);
    EXPECT_EQ(record.cured, nullptr);
    ScanResultWire_Free(&record);
}

TEST(ActionsSocket, PrivateFolderInTheFirstUsableTemporaryFolder) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv tmp("TMP", dir.file("missing").c_str());
    std::string folder;
    {
        // TMP names a folder that does not exist, so the choice has to move on to TEMP. The inner
        // block ends the life of the name object before the removal is checked.
        testsupport::ScopedEnv temp("TEMP", dir.path().c_str());
        ActionsSocketName name;
        const std::string& path = name.make();
        // This is a copy, because the name object is gone when the folder is looked for again.
        folder = name.folder();
        EXPECT_EQ(folder.rfind(dir.path().string() + "/", 0), 0u) << folder;
        EXPECT_EQ(path.rfind(folder + "/mon", 0), 0u) << path;
        struct stat info;
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The name must be free, as binding a socket to an existing path fails.
        EXPECT_NE(lstat(path.c_str(), &info), 0) << "no file is left under the name";
        // A plain file stands in for the socket; the folder can go only if the file in it is
        // removed first.
        testsupport::writeFile(path, "a socket stands here");
    }
    struct stat info;
    EXPECT_NE(stat(folder.c_str(), &info), 0) << "the folder goes with the socket";
    // TMP still names the missing folder and TEMP now has no value, which leaves /tmp.
    testsupport::ScopedEnv temp("TEMP", nullptr);
    ActionsSocketName fallback;
    EXPECT_EQ(fallback.make().rfind("/tmp/", 0), 0u) << fallback.path();
}

}  // namespace
