/*
 * Checks what ModuleStatus::probe() reports for a made-up system root. The test's table gives the
 * text of the two proc files and the fields expected from them. probeWith() writes those files to
 * a temporary folder, points LYR_SYSTEM_ROOT at it, probes and returns the status for comparison.
 */
#include "device/modulestatus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "sysroot/systempaths.h"
#include "testsupport/tempdir.h"

namespace {

struct Files {
    const char* modules;  // null: no /proc/modules
    const char* monitor;  // null: no /proc/lyrmonitor
};

ModuleStatus probeWith(const Files& files) {
    testsupport::TempDir root;
    std::filesystem::create_directories(root.path() / "proc");
    if (files.modules) testsupport::writeFile(root.file("proc/modules"), files.modules);
    if (files.monitor) testsupport::writeFile(root.file("proc/lyrmonitor"), files.monitor);
    ::setenv("LYR_SYSTEM_ROOT", root.path().c_str(), 1);
    // The reset follows both changes of the variable, before the probe and after the unset, so
    // that one row's folder is not used for the next.
    LyrSystem::resetSystemRootForTests();
    ModuleStatus status;
    status.probe();
    ::unsetenv("LYR_SYSTEM_ROOT");
    LyrSystem::resetSystemRootForTests();
    return status;
}

TEST(ModuleStatus, ProbeReadsTheProcFilesUnderTheSystemRoot) {
    const std::string longLine = std::string(300, 'x') + "\n";
    // The tail of a long line is not the start of a line.
    const std::string hiddenName = std::string(255, 'x') + "lyrmon 1 0\n";
    // The module's own line follows a 300-character one, so the reader must find its way back to a
    // true line start.
    const std::string afterLong = longLine + "lyrmon 1 0 - Live\n";
    struct Case {
        const char* what;
        Files files;
        bool loaded;
        // The monitor file's first line gives version and its second gives the other three:
        // "13\n240 3 1\n" yields 13, 240, 3 and 1. They stay 0 when the module is not listed, even
        // if that file exists.
        int version, major, minor, installed;
    } cases[] = {
        {"listed", {"ext4 1 0\nlyrmonxyz 4096 0 - Live\n", "14\n254 0 0\n0 0 0\n"}, true, 14, 254, 0, 0},
        {"installed", {"lyrmon 1 0\n", "13\n240 3 1\n"}, true, 13, 240, 3, 1},
        {"no monitor file", {"lyrmon 1 0\n", nullptr}, true, 0, 0, 0, 0},
        {"not listed", {"ext4 1 0\nlyr 1 0\n", "14\n254 0 0\n"}, false, 0, 0, 0, 0},
        {"no modules file", {nullptr, "14\n254 0 0\n"}, false, 0, 0, 0, 0},
        {"long line first", {afterLong.c_str(), "14\n"}, true, 14, 0, 0, 0},
        {"name past a long line's cut", {hiddenName.c_str(), "14\n"}, false, 0, 0, 0, 0},
        {"long monitor line", {"lyrmon\n", longLine.c_str()}, true, 0, 0, 0, 0},
        {"short monitor file", {"lyrmon\n", "14"}, true, 14, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const ModuleStatus status = probeWith(c.files);
        EXPECT_EQ(status.loaded, c.loaded) << c.what;
        EXPECT_EQ(status.version, c.version) << c.what;
        EXPECT_EQ(status.major, c.major) << c.what;
        EXPECT_EQ(status.minor, c.minor) << c.what;
        EXPECT_EQ(status.installed, c.installed) << c.what;
    }
}

}  // namespace
