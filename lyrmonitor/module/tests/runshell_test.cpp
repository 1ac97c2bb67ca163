/*
 * Checks that a shell command starts with descriptors 0, 1 and 2 closed, that its exit code comes
 * back unchanged, and that the caller's SIGCHLD action is left as it was.
 */
#include "module/runshell.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "testsupport/tempdir.h"

namespace {

TEST(RunShell, RunsWithoutStandardDescriptorsAndRestoresSigchld) {
    testsupport::TempDir dir;
    struct sigaction ignore {}, saved {};
    // With SIGCHLD ignored the kernel discards the status of ended children, so a plain wait would
    // lose the exit codes expected below.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &saved);

    // No redirection here: the shell itself must start without 0, 1 and 2.
    EXPECT_EQ(runShell("for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && exit 7; done; exit 3"), 3);
    EXPECT_EQ(runShell("touch '" + dir.file("ran") + "'"), 0);
    EXPECT_EQ(testsupport::readFile(dir.file("ran")), "");
    EXPECT_TRUE(std::ifstream(dir.file("ran")).good());
    EXPECT_EQ(runShell("true"), 0);
    EXPECT_EQ(runShell("exit 255"), 255);

    struct sigaction after {};
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGCHLD, &saved, nullptr);
}

}  // namespace
