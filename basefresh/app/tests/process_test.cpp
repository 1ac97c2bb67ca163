// The pid file and the commands of basefresh in this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bffixture.h"
#include "capture.h"
#include "frontend/updaterconfiguration.h"
#include "options.h"
#include "process.h"

namespace {

using namespace VXUPD;

// The functions under test take the path and the output mode from global variables, so SetUp sets
// both anew for each test. Each test gets a fresh folder and therefore starts without a pid file.
class BasefreshPidFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_Path = m_Dir.file("basefresh.pid");
        updaterConfiguration.pidFile = m_Path;
        outputMode = OUTPUT_SILENT;
    }
    // Gives up the file and its lock while the folder still exists, as m_Dir is destroyed only
    // after TearDown.
    void TearDown() override { removePidFile(); }

    // Whether another process, opening the file as a second instance does,
    // finds it locked.
    bool lockedForOthers() {
        // A record lock is not inherited over fork and is never in conflict with its own process,
        // so only a child can see it as a second instance would. The child opens its own
        // descriptor and leaves by _exit, because normal destructors would delete the folder that
        // the parent still uses.
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(m_Path.c_str(), O_RDWR);
            ::_exit(fd >= 0 && isPidFileLocked(fd) ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that could not open the file exits with 0 and one that was killed has no exit
        // status; both count as "not locked".
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    }

    testsupport::TempDir m_Dir;
    std::string m_Path;
};

// Follows the order check, write, remove. The old content is longer than a pid with its newline,
// so the exact comparison also shows that the remainder was cut off and not just overwritten at
// the front.
TEST_F(BasefreshPidFile, AStaleFileIsOverwrittenLockedAndRemoved) {
    testsupport::writeFile(m_Path, "99999999\nleft over from an old run\n");
    ASSERT_TRUE(checkPidFile());
    ASSERT_TRUE(writePidFile());
    EXPECT_TRUE(checkPidFile()) << "a process never sees its own lock";
    EXPECT_TRUE(lockedForOthers());
    // Last: closing any descriptor of the file ends this process's lock.
    EXPECT_EQ(testsupport::readFile(m_Path), std::to_string(::getpid()) + "\n");
    EXPECT_TRUE(removePidFile());
    EXPECT_FALSE(bftest::fs::exists(m_Path));
    EXPECT_TRUE(removePidFile()) << "nothing more to remove";
}

TEST_F(BasefreshPidFile, ANewFileIsReadableByAllAndWritableByItsOwnerOnly) {
    // With a umask of 0 the file keeps exactly the mode it was created with. Under the common 022
    // a careless 0666 would also come out as 0644, and the comparison below could not tell the two
    // apart.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(checkPidFile());
    ::umask(old);
    EXPECT_TRUE(bftest::fs::exists(m_Path)) << "the check leaves an empty file";
    EXPECT_EQ(testsupport::readFile(m_Path), "");
    EXPECT_EQ(bftest::fs::status(m_Path).permissions() & bftest::fs::perms::all,
              bftest::fs::perms::owner_read | bftest::fs::perms::owner_write | bftest::fs::perms::group_read |
                  bftest::fs::perms::others_read);
}

// With a link in place both the check and the write have to fail. After that the path is emptied,
// and the same calls succeed without doing anything.
TEST_F(BasefreshPidFile, ALinkIsNeverFollowedAndAnEmptyPathTurnsItAllOff) {
    const std::string target = m_Dir.file("target");
    testsupport::writeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), m_Path.c_str()), 0);
    EXPECT_FALSE(checkPidFile());
    EXPECT_FALSE(writePidFile());
    EXPECT_EQ(testsupport::readFile(target), "precious\n");

    updaterConfiguration.pidFile.clear();
    EXPECT_TRUE(checkPidFile());
    EXPECT_TRUE(writePidFile());
    EXPECT_TRUE(removePidFile());
    // The link is still there, so removePidFile did not act on the path that was configured
    // before.
    EXPECT_TRUE(bftest::fs::is_symlink(m_Path));
}

// Commands are written to script files in the temporary folder, so TMP is pointed at a folder of
// the test's own, where left-over scripts can be counted.
class BasefreshCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TMP", m_Dir.path().c_str(), 1);
        // tempDirectory keeps its first answer, so the new TMP counts only after this reset.
        // TearDown does the same, or a later test would be sent to a deleted folder.
        resetTempDirectoryForTests();
        outputMode = OUTPUT_NORMAL;
    }
    void TearDown() override {
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
        resetTempDirectoryForTests();
    }
    // Counts the names that begin with "ld", the prefix makeTempFileName gives its files.
    size_t scriptsLeft() const {
        size_t count = 0;
        for (const auto& entry : bftest::fs::directory_iterator(m_Dir.path()))
            count += entry.path().filename().string().rfind("ld", 0) == 0 ? 1 : 0;
        return count;
    }

    testsupport::TempDir m_Dir;
};

// The return value and the exit status are separate: "exit 3" gives 0 with status 3, because the
// command ran to its end. A program that does not exist and a shell that kills itself both give
// -1, and then the status is not looked at.
TEST_F(BasefreshCommand, ExitStatusesAndFailuresToRun) {
    struct Case {
        const char* command;
        int result;
        int exitStatus;
    };
    for (const Case& c : {Case{"exit 3", 0, 3}, Case{"true", 0, 0}, Case{"/nonexistent/program", -1, 0},
                          Case{"kill -9 $$", -1, 0}, Case{"exec /bin/false", 0, 1}}) {
        SCOPED_TRACE(c.command);
        // Starts at -1, which WEXITSTATUS reads as 255, so a status that runCommand left unset
        // would match none of the expected values.
        int status = -1;
        bftest::StdoutCapture console;
        EXPECT_EQ(runCommand(c.command, status, true), c.result);
        const std::string printed = console.take();
        if (c.result == 0) {
            EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
            EXPECT_EQ(printed, std::string("Executing command ") + c.command + "\n");
        }
        if (std::string(c.command).find("kill") == 0) {
            EXPECT_NE(printed.find("Executing of command  kill -9 $$ was abnormal terminated"), std::string::npos);
        }
    }
    // Holds after the failed and the killed command too: their scripts are deleted and no pid is
    // remembered as running.
    EXPECT_EQ(scriptsLeft(), 0u);
    EXPECT_EQ(runningCommandPid(), -1);
}

// With empty input the shell's read fails at once, hence "none"; with an inherited terminal it
// would wait for a line. The last argument asks for the "Executing command" line, which is why it
// is missing from the first output. In the errors-only mode even a true there prints nothing.
TEST_F(BasefreshCommand, OutputReachesTheConsoleInModeOneOnlyAndInputIsEmpty) {
    int status = 0;
    {
        bftest::StdoutCapture console;
        EXPECT_EQ(runCommand("if read line; then echo read; else echo none; fi; echo err >&2", status, false), 0);
        EXPECT_EQ(console.take(), "none\n");
    }
    outputMode = OUTPUT_ERRORS_ONLY;
    bftest::StdoutCapture console;
    EXPECT_EQ(runCommand("echo hidden", status, true), 0);
    EXPECT_EQ(console.take(), "");
}

// TMP names a missing folder, so the choice has to fall on TEMP. The file made there is open
// already when its name comes back, and has mode 0700 because it is to be run as a script.
TEST_F(BasefreshCommand, ScriptsGoToTheFirstUsableTemporaryFolder) {
    testsupport::TempDir other;
    ::setenv("TMP", m_Dir.file("missing").c_str(), 1);
    ::setenv("TEMP", other.path().c_str(), 1);
    resetTempDirectoryForTests();
    EXPECT_EQ(tempDirectory(), other.path().string());
    char name[4096] = "";
    const int fd = makeTempFileName(name, sizeof name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string text = name;
    EXPECT_EQ(text.rfind(other.path().string() + "/ld", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
    EXPECT_EQ(bftest::fs::status(text).permissions() & bftest::fs::perms::all, bftest::fs::perms::owner_all);
    ::setenv("TEMP", "/nonexistent", 1);
    EXPECT_EQ(tempDirectory(), other.path().string()) << "worked out once";
}

TEST_F(BasefreshCommand, AProgramRunsWithItsArgumentsAndNoShell) {
    const std::string record = m_Dir.file("args");
    const std::string script = m_Dir.file("prog");
    // printf repeats its format for each argument, so the record holds the count and then the
    // arguments, each closed by "|". The expected "2|a b|$(touch x)|" shows that the space did not
    // split the first argument and that the second was passed on as plain text.
    testsupport::writeFile(script, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + record + "\nexit 4\n");
    ::chmod(script.c_str(), 0755);
    int status = 0;
    EXPECT_EQ(runProgram({script, "a b", "$(touch x)"}, status), 0);
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(testsupport::readFile(record), "2|a b|$(touch x)|");
    EXPECT_EQ(runProgram({m_Dir.file("missing")}, status), -1);
}

}  // namespace
