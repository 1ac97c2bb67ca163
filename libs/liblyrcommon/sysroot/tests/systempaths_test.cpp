/*
 * Checks how the environment value becomes the prefix of the fixed paths. The root is remembered
 * for the whole process, so the tests reset it after a change that should count, and once more
 * after unsetting the variable, which leaves no root behind for the next test.
 */
#include "sysroot/systempaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace LyrSystem;

namespace {

std::string underRoot(const char* root, const char* path) {
    if (root == nullptr) {
        ::unsetenv("LYR_SYSTEM_ROOT");
    } else {
        ::setenv("LYR_SYSTEM_ROOT", root, 1);
    }
    resetSystemRootForTests();
    std::string result = systemPath(path);
    ::unsetenv("LYR_SYSTEM_ROOT");
    resetSystemRootForTests();
    return result;
}

}  // namespace

TEST(SystemPaths, EveryFixedPathMovesUnderTheRoot) {
    const char* fixed[] = {APPLICATIONS_SETUP, PROC_MODULES, PROC_MONITOR, MONITOR_DEVICE, MODPROBE};
    for (const char* path : fixed) {
        EXPECT_EQ(underRoot(nullptr, path), path);
        EXPECT_EQ(underRoot("", path), path);
        EXPECT_EQ(underRoot("/tmp/t1", path), std::string("/tmp/t1") + path);
        // Both trailing slashes go, so the join has a single one, as in /tmp/t1/dev/lyrmonitor.
        EXPECT_EQ(underRoot("/tmp/t1//", path), std::string("/tmp/t1") + path);
        EXPECT_EQ(underRoot("/", path), path);
        // A relative root would move the paths with the working folder: ignored.
        EXPECT_EQ(underRoot("relative", path), path);
    }
}

TEST(SystemPaths, TheRootIsReadOncePerProcess) {
    ::setenv("LYR_SYSTEM_ROOT", "/first", 1);
    resetSystemRootForTests();
    EXPECT_EQ(systemPath(MONITOR_DEVICE), "/first/dev/lyrmonitor");
    ::setenv("LYR_SYSTEM_ROOT", "/second", 1);
    // No reset has followed the change, so the remembered /first still counts.
    EXPECT_EQ(systemPath(MONITOR_DEVICE), "/first/dev/lyrmonitor");
    ::unsetenv("LYR_SYSTEM_ROOT");
    resetSystemRootForTests();
}
