// The pid-file lock between daemons: real processes load adapters on one root.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "adapterfixture.h"
#include "testsupport/subreaper.h"
#include "testsupport/processes.h"
#include "testsupport/program.h"

namespace {

using moduletest::ModuleAdapterTest;
using Clock = std::chrono::steady_clock;

// The tail of the refusal; the whole text is "Cannot lock pid file: ", the path, then this.
const char* const LOCK_MESSAGE_END = " : Probably lyrmonitor is already started";

// Does nothing; its address is what the test looks for after the load.
void markAlarm(int) {}

// Loads an adapter in this process and reports how long it took and how.
struct Attempt {
    std::string outcome;
    Clock::duration took;
};

// The parent holds the lock while a forked child tries to load. The child must be refused with the
// lock message, but only after a wait, and must find its SIGALRM handler and signal mask as it had
// set them.
TEST_F(ModuleAdapterTest, ASecondStartWaitsForTheLockAndRestoresItsSignals) {
    startDevice();
    auto* first = new ModuleAdapter(config());
    first->addRef();
    // Loaded before the fork, so the lock is already taken when the child starts.
    first->load();
    const pid_t second = ::fork();
    if (second == 0) {
        struct sigaction mine {};
        mine.sa_handler = markAlarm;
        sigaction(SIGALRM, &mine, nullptr);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGALRM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ModuleAdapter adapter(config());
        const auto start = Clock::now();
        const std::string outcome = loadError(adapter);
        const auto took = Clock::now() - start;
        struct sigaction after {};
        sigaction(SIGALRM, nullptr, &after);
        sigset_t mask;
        sigprocmask(SIG_BLOCK, nullptr, &mask);
        // One bit for each failed check, handed back as the exit status: 6, for example, means
        // refused too early (2) and handler not restored (4).
        int failures = 0;
        if (outcome != "Cannot lock pid file: " + pidPath() + LOCK_MESSAGE_END) failures |= 1;
        if (took < std::chrono::milliseconds(900)) failures |= 2;
        if (after.sa_handler != markAlarm) failures |= 4;
        if (!sigismember(&mask, SIGALRM)) failures |= 8;
        ::_exit(failures);
    }
    // Zero means that no failure bit was set in the child.
    EXPECT_EQ(testsupport::reapWithin(second, 10000), 0);
    EXPECT_TRUE(std::filesystem::exists(pidPath())) << "the start that failed leaves the running one's file";
    first->releaseRef();
}

// The process that took the lock ends, and the child it made with forkKeepingLock must go on
// holding it until that child ends too.
TEST_F(ModuleAdapterTest, TheDetachedDaemonKeepsTheLock) {
    startDevice();
    // The daemon lives as long as a write end of this pipe is open: it closes its own copy, and
    // the test closes the last one to end it.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t starter = ::fork();
    if (starter == 0) {
        ModuleAdapter adapter(config());
        if (loadError(adapter) != "loaded") ::_exit(1);
        // As a daemon detaches: the child carries on, the starter ends.
        if (PidFileLock::forkKeepingLock() == 0) {
            ::close(hold[1]);
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    // The starter must be gone before the next load, so that a refusal can come only from the lock
    // the detached child kept.
    ASSERT_EQ(testsupport::reapWithin(starter, 10000), 0);

    ModuleAdapter adapter(config());
    EXPECT_EQ(loadError(adapter), "Cannot lock pid file: " + pidPath() + LOCK_MESSAGE_END);
    ::close(hold[1]);  // the daemon ends
    // The daemon is a grandchild and is not reaped here, so its end is awaited by loading again
    // for up to 5 seconds. The same adapter is used each time, so a refused load must leave it fit
    // for another.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::string outcome;
    while ((outcome = loadError(adapter)) != "loaded" && Clock::now() < deadline) {
    }
    EXPECT_EQ(outcome, "loaded");
}

TEST_F(ModuleAdapterTest, AKilledDaemonFreesTheLockThoughItsChildrenRun) {
    TESTSUPPORT_SKIP_WITHOUT_SUBREAPER();
    startDevice();
    // The daemon's child comes back to this process when the daemon dies.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Closing the last write end of "hold" ends the server; "status" brings the server's pid from
    // the daemon to the test.
    int hold[2], status[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(status), 0);
    const pid_t daemon = ::fork();
    pid_t server = -1;
    if (daemon == 0) {
        ::close(status[0]);
        ModuleAdapter adapter(config());
        // Ending here closes the last write end of "status", so the test's read gives 0 bytes and
        // fails instead of hanging.
        if (loadError(adapter) != "loaded") ::_exit(1);
        // A server forked after the load, as the engine manager is.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(hold[1]);
            ::close(status[1]);
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        (void)!::write(status[1], &child, sizeof child);
        ::pause();
        ::_exit(0);
    }
    ::close(hold[0]);
    ::close(status[1]);
    // Once the pid has arrived, the daemon has loaded and forked its server, so the kill cannot
    // come too early.
    ASSERT_EQ(::read(status[0], &server, sizeof server), ssize_t(sizeof server));
    ::close(status[0]);
    ::kill(daemon, SIGKILL);
    // Waits for the daemon's end before the load; its status is not checked, since it dies by
    // SIGKILL.
    testsupport::reapWithin(daemon, 5000);

    // A lock still held would fail the load after the wait.
    ModuleAdapter adapter(config());
    // The server still blocks on "hold" at this point, so the load passes only if a process forked
    // after the lock was taken does not keep it.
    EXPECT_EQ(loadError(adapter), "loaded");
    ::close(hold[1]);
    // The server came to this process when the daemon died, so it can be reaped here.
    EXPECT_EQ(testsupport::reapWithin(server, 5000), 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Three cases on one path: a file opened but not locked stays, a file put in place of the locked
// one stays, and the locked file itself goes.
TEST(PidFileLockAlone, DiscardRemovesOnlyTheFileItLocked) {
    testsupport::TempDir dir;
    const std::string path = dir.file("lyrmonitor.pid");

    PidFileLock unlocked(path);
    unlocked.open();
    unlocked.discard();
    EXPECT_TRUE(std::filesystem::exists(path)) << "opened but never locked";

    PidFileLock replaced(path);
    replaced.open();
    replaced.lock();
    testsupport::writeFile(dir.file("other"), "4242");
    // The rename puts a different file under the path while the lock stays on the old one, so
    // discard cannot go by the name alone.
    ASSERT_EQ(::rename(dir.file("other").c_str(), path.c_str()), 0);
    replaced.discard();
    EXPECT_EQ(testsupport::readFile(path), "4242") << "the path names another file now";

    // Opens and locks the file with "4242" that the case above left at the path.
    PidFileLock locked(path);
    locked.open();
    locked.lock();
    locked.discard();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(locked.isOpen());
}

// A waiter opens the pid file, and the holder then removes it. A lock on the removed file would
// guard nothing, because a later start would make and lock a new one, so the waiter must end up
// with the file at the path.
TEST(PidFileLockAlone, AWaiterLocksTheFileAtThePathNotTheOneRemovedMeanwhile) {
    testsupport::TempDir dir;
    const std::string path = dir.file("lyrmonitor.pid");
    PidFileLock first(path);
    first.open();
    first.lock();
    // "opened" and "locked" go from the waiter to the test, "release" goes back and lets the
    // waiter end.
    testsupport::Gate opened, locked, release;
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        release.closeWriteEnd();
        PidFileLock second(path);
        second.open();
        // Signalled after the open and before the lock, so the test removes the file while the
        // waiter has the old one open.
        opened.signal();
        try {
            second.lock();
        } catch (const MonitorError&) {
            ::_exit(1);
        }
        // Written before the signal, so the test reads a finished file.
        second.writePid();
        locked.signal();
        release.wait();
        ::_exit(0);
    }
    opened.closeWriteEnd();  // a waiter that ends early gives end of file, not a hang
    locked.closeWriteEnd();
    ASSERT_EQ(opened.wait(), 1);
    first.discard();  // a start that failed: the waiter holds the old file open
    ASSERT_EQ(locked.wait(), 1);
    EXPECT_EQ(testsupport::readFile(path), std::to_string(waiter)) << "the waiter's pid is in the file at the path";

    const int savedWait = PidFileLock::waitSeconds();
    // The wait is one setting for the whole process, so it is shortened here and put back below;
    // the waiter, forked earlier, keeps its own value.
    PidFileLock::waitSeconds() = 1;
    PidFileLock third(path);
    third.open();
    EXPECT_THROW(third.lock(), MonitorError) << "the waiter's lock keeps a third start out";
    PidFileLock::waitSeconds() = savedWait;
    // The waiter is let go only now, since it had to hold its lock while the third start tried.
    release.signal();
    EXPECT_EQ(testsupport::reapWithin(waiter, 5000), 0);
}

}  // namespace
