#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testsupport/tempdir.h"

namespace {

struct DriverResult {
    int status = -1;
    std::string out;
};

// Runs the built driver with the arguments (already quoted for the shell).
DriverResult runDriver(const std::string& arguments) {
    const std::string command = std::string(LYR_BINARY_DIR) + "/testkit/driver/lyrscan-driver " + arguments + " 2>/dev/null";
    DriverResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(DriverRun, CleanFilesExitZeroAndErrorsAreNamed) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("a.txt"), "nothing to see here\n");
    testsupport::writeFile(dir.file("b.bin"), std::string(3000, 'x'));
    DriverResult clean = runDriver("'" + dir.path().string() + "'");
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, dir.file("a.txt") + ": clean\n" + dir.file("b.bin") + ": clean\n");

    DriverResult missing = runDriver("'" + dir.file("absent") + "'");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, dir.file("absent") + ": not scanned: File not found\n");

    EXPECT_EQ(runDriver("").status, 2);
    EXPECT_EQ(runDriver("--bases '" + dir.file("nobases") + "' '" + dir.file("a.txt") + "'").status, 2);
}

}  // namespace
