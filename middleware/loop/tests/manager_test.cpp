/*
 * Drives the manager's loop over real descriptors and checks which handlers ran, in what order,
 * and what was closed. Probe objects append their calls to a log that each test owns, and a
 * RoundCallback usually stops the loop after one round so that the log can be compared exactly.
 * The manager owns what it accepted, so a test declares its log before the manager: probes still
 * registered write to it while the manager is being destroyed.
 */
#include "manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "programrun.h"
#include "testsupport/tempdir.h"

namespace {

// Records every call in one log shared by the objects of a test.
class Probe : public Socket {
public:
    // The descriptor goes to the Socket base, which closes it. The fixed answer steers the loop:
    // -1 dooms the probe, 0 keeps it out of the poll, and poll flags have it waited on.
    Probe(int fd, std::string name, std::vector<std::string>& log, int answer)
        : Socket(fd), m_Name(std::move(name)), m_Log(log), answer(answer) {}
    ~Probe() override { m_Log.push_back(m_Name + ".destroyed"); }
    int events() override { return answer; }
    void onRead() override {
        m_Log.push_back(m_Name + ".read");
        // Poll reports a descriptor for as long as data is left in it. Taking the byte out keeps a
        // later poll in the same round from reporting it again.
        if (consumeOnRead) {
            char byte;
            (void)!::read(descriptor, &byte, 1);
        }
    }
    void onWrite() override { m_Log.push_back(m_Name + ".write"); }
    void onHangup() override { m_Log.push_back(m_Name + ".hangup"); }
    void onError() override { m_Log.push_back(m_Name + ".error"); }
    // With -1 in place the base destructor closes nothing.
    void forget() { descriptor = -1; }

    std::string m_Name;
    // A reference, so the log has to outlive the probe: the destructor still writes to it.
    std::vector<std::string>& m_Log;
    int answer;
    bool consumeOnRead = false;
};

// Calls a function at the end of every round.
class RoundCallback : public Manager::Callback {
public:
    explicit RoundCallback(std::function<void()> f) : m_F(std::move(f)) {}
    void onLoop() override {
        ++rounds;
        m_F();
    }
    int rounds = 0;

private:
    std::function<void()> m_F;
};

// Connected stream sockets whose two ends have different owners. The destructor closes only fd[1],
// because the probe given fd[0] closes that one; a test that closes fd[1] itself sets it to -1
// first.
struct Pair {
    Pair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            throw std::runtime_error("socketpair");
    }
    ~Pair() {
        if (fd[1] >= 0) ::close(fd[1]);
    }
    int fd[2];  // fd[0] goes to the manager, fd[1] stays with the test
};

// F_GETFD fails on a closed number, so this tells whether an object's destructor ran, as long as
// nothing has reused the number.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

// Returns the message of the error that ended the loop, or an empty string when run returned
// normally.
std::string runError(Manager& manager) {
    try {
        manager.run();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(Manager, FinishedObjectsGoInTheirRoundAndIdleOnesStay) {
    std::vector<std::string> log;
    Manager manager;
    Pair finished, idle, ready;
    // The byte makes the listener's descriptor readable, yet no read is expected in the log: an
    // object answering -1 gets no poll entry.
    ASSERT_EQ(::write(ready.fd[1], "x", 1), 1);
    manager.addSocket(new Probe(finished.fd[0], "finished", log, -1));
    manager.addSocket(new Probe(idle.fd[0], "idle", log, 0));
    auto* listener = new Probe(ready.fd[0], "listener", log, -1);
    manager.addListener(listener);
    RoundCallback callback([&] {
        log.push_back("loop");
        manager.stop();
    });
    manager.setCallback(&callback);
    // The answers are -1, 0 and -1, so there are no poll entries and wait returns at once instead
    // of blocking for WAIT_MS. The callback then sets the stop flag, and the second pass returns.
    manager.run();
    // Doomed objects go in descriptor order, before the round's waiting poll.
    EXPECT_EQ(log, (std::vector<std::string>{"finished.destroyed", "listener.destroyed", "loop"}));
    EXPECT_FALSE(isOpen(finished.fd[0]));
    EXPECT_FALSE(isOpen(ready.fd[0]));
    EXPECT_TRUE(isOpen(idle.fd[0]));
    EXPECT_EQ(manager.size(), 1u);
}

TEST(Manager, RegistrationRefusesInvalidAndUsedDescriptors) {
    std::vector<std::string> log;
    Manager manager;
    Pair pair;
    // Lives on the stack, which works because a refused object is never deleted by the manager.
    Probe invalid(-1, "invalid", log, 0);
    try {
        manager.addSocket(&invalid);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Manager::add Trying to insert invalid socket");
    }
    manager.addSocket(new Probe(pair.fd[0], "first", log, 0));
    Probe second(pair.fd[0], "second", log, 0);
    try {
        manager.addListener(&second);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Manager::add Trying to insert socket with used descriptor");
    }
    // The first call destroys the probe and closes the descriptor; the second finds no table entry
    // and throws.
    manager.remove(pair.fd[0]);
    EXPECT_THROW(manager.remove(pair.fd[0]), std::runtime_error);
    // The refused object still names the descriptor the manager has closed.
    second.forget();
}

TEST(Manager, ReadComesBeforeHangupAndEmptyManagerReturns) {
    Manager empty;
    empty.run();  // nothing registered: returns at once

    std::vector<std::string> log;
    Manager manager;
    Pair pair;
    ASSERT_EQ(::write(pair.fd[1], "last words", 10), 10);
    ::close(pair.fd[1]);
    pair.fd[1] = -1;
    // Only POLLIN is asked for, but poll reports POLLHUP unasked. Both arrive in one entry, and
    // dispatch checks POLLIN first, so the last data is handled before the hangup.
    manager.addSocket(new Probe(pair.fd[0], "peer", log, POLLIN));
    RoundCallback callback([&] { manager.stop(); });
    manager.setCallback(&callback);
    manager.run();
    EXPECT_EQ(log, (std::vector<std::string>{"peer.read", "peer.hangup"}));
}

// A signal handler gets no context argument, so the manager to stop is reached through a global.
Manager* g_Interrupted = nullptr;
void stopOnSigint(int) {
    g_Interrupted->stop();
}

TEST(Manager, SigintEndsTheWaitAndTheNextRoundReturns) {
    std::vector<std::string> log;
    Manager manager;
    g_Interrupted = &manager;
    struct sigaction action {
    }, old{};
    action.sa_handler = stopOnSigint;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGINT, &action, &old), 0);
    sigset_t interrupt, oldMask;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // A blocked SIGINT would stay pending and not interrupt the poll; the previous mask is
    // restored after the run.
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &interrupt, &oldMask), 0);

    Pair quiet, listened;
    ASSERT_EQ(::write(listened.fd[1], "x", 1), 1);
    auto* listener = new Probe(listened.fd[0], "listener", log, POLLIN);
    // The listener is polled twice in the first round. Were the byte left in place, the waiting
    // poll would return at once and log a second read.
    listener->consumeOnRead = true;
    manager.addListener(listener);
    manager.addSocket(new Probe(quiet.fd[0], "quiet", log, POLLIN));
    RoundCallback callback([&] { log.push_back("loop"); });
    manager.setCallback(&callback);

    // Another process sends the signal once this one waits in poll: a thread
    // of this process would do, but qemu-user garbles the thread state of a
    // multi-threaded i386 program after a signal handler (errno read as
    // another thread's, joins refused).
    const pid_t self = ::getpid();
    const pid_t interrupter = ::fork();
    ASSERT_NE(interrupter, -1);
    if (interrupter == 0) {
        const std::string wchan = "/proc/" + std::to_string(self) + "/wchan";
        // The deadline bounds the watching: after 20 seconds the signal is sent whether or not the
        // parent was seen in poll.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (testsupport::readFile(wchan).find("poll") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            ::usleep(2000);
        ::kill(self, SIGINT);
        ::_exit(0);
    }
    const auto start = std::chrono::steady_clock::now();
    manager.run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    int status = 0;
    EXPECT_EQ(::waitpid(interrupter, &status, 0), interrupter);
    ::sigaction(SIGINT, &old, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);

    // One round: the listener's data handled once, the callback still called.
    EXPECT_EQ(log, (std::vector<std::string>{"listener.read", "loop"}));
    // A wait that ran to its timeout would take at least the full WAIT_MS, so a shorter time shows
    // that the signal cut it short.
    EXPECT_LT(elapsed, std::chrono::milliseconds(Manager::WAIT_MS));
}

// Loses its descriptor after registration, as a faulty object could.
class Corrupt : public Socket {
public:
    // Keeps the number in m_Real, since the base destructor skips the close once events has set
    // descriptor to -1.
    explicit Corrupt(int fd) : Socket(fd), m_Real(fd) {}
    ~Corrupt() override { ::close(m_Real); }
    // The manager calls events before it reads fd, so the poll entry is built with -1 and POLLIN.
    int events() override {
        descriptor = -1;
        return POLLIN;
    }
    int m_Real;
};

TEST(Manager, ANegativeEntryEndsTheLoopWithADump) {
    std::vector<std::string> log;
    Manager manager;
    Pair listened, corrupt;
    // A writable listener keeps the waiting poll short.
    manager.addListener(new Probe(listened.fd[0], "listener", log, POLLOUT));
    manager.addSocket(new Corrupt(corrupt.fd[0]));
    // The dump lists the table in key order, so the expected text holds only if the listener has
    // the lower number.
    ASSERT_LT(listened.fd[0], corrupt.fd[0]);
    const std::string l = std::to_string(listened.fd[0]);
    const std::string c = std::to_string(corrupt.fd[0]);
    // The faulty object shows its lost descriptor in the first line, its key in the second.
    EXPECT_EQ(runError(manager), "data corruption, invalid socket in poll\nS[" + l + "|" + l + " -1 ]\nI[" +
                                     l + " " + c + " ]\nP[" + l + " -1 ]\n");
}

TEST(Manager, NonBlockModeChangesOnlyItsFlag) {
    testsupport::TempDir dir;
    // O_APPEND is there as a bystander flag that must survive both changes.
    const int fd =
        ::open(dir.file("f").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    setNonBlockMode(fd, false);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK | O_ACCMODE), O_APPEND | O_WRONLY);
    setNonBlockMode(fd, true);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK | O_ACCMODE), O_APPEND | O_NONBLOCK | O_WRONLY);
    ::close(fd);
    try {
        // The number is closed by now, so reading the flags already fails and nothing is written.
        setNonBlockMode(fd, true);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to get socket flags");
    }
}

// Serves for the listening and the outgoing socket alike, as the loop is never run here.
class Listener : public Socket {
public:
    int events() override { return POLLIN; }
};

TEST(Manager, ProgramsStartedLaterInheritNoLoopDescriptor) {
    Manager manager;
    auto* listener = new Listener();
    listener->CreateListen(htonl(INADDR_LOOPBACK), 0);
    EXPECT_NE(listener->localPort(), 0);
    EXPECT_EQ(listener->localAddress(), htonl(INADDR_LOOPBACK));
    manager.addListener(listener);
    auto* outgoing = new Listener();
    outgoing->Create();
    manager.addSocket(outgoing);
    // A descriptor opened without close-on-exec shows that the listing works.
    const int inherited = ::dup(0);
    // A descriptor made by dup starts without close-on-exec, whatever the original had.
    ASSERT_GE(inherited, 0);

    // test -e looks at each number without opening a descriptor of its own.
    const mwtest::RunResult run = mwtest::runProgram(
        {"/bin/sh", "-c", "for f in \"$@\"; do [ -e /proc/$$/fd/$f ] && echo $f; done; true", "sh",
         std::to_string(inherited), std::to_string(listener->fd()), std::to_string(outgoing->fd())},
        {});
    ::close(inherited);
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the duplicate may be listed; the other two were created with SOCK_CLOEXEC and vanish at
    // the exec.
    EXPECT_EQ(run.out, std::to_string(inherited) + "\n");
}

}  // namespace
