// What the library asks of the platform, checked between real processes
// before anything is built on it (the suite may run i386 code under an
// emulator): real-time signals, process groups, peer credentials, ppoll
// beyond 1024 descriptors and closing every inherited descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "rpc_test_support.h"

namespace {

// The handler stores only the signal number, in a type that a handler may write while the main
// flow reads it.
volatile sig_atomic_t g_seen = 0;
void record(int signal) { g_seen = signal; }

// The child blocks the signal before it reports ready, so a signal sent early stays pending until
// sigsuspend opens the mask. Without the block it could arrive between the test of g_seen and the
// sleep, and the child would sleep on.
TEST(RpcPlatform, RealTimeSignalsReachAnotherProcess) {
    for (int offset : {3, 4}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGRTMIN + offset);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            signal(SIGRTMIN + offset, record);
            (void)!write(ready[1], "x", 1);
            sigset_t none;
            sigemptyset(&none);
            // SIGALRM keeps its default action, so a signal that does not arrive ends the child
            // after 10 s and the exit check fails instead of waitpid hanging.
            alarm(10);
            while (g_seen == 0) sigsuspend(&none);
            _exit(g_seen == SIGRTMIN + offset ? 0 : 1);
        }
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ASSERT_EQ(kill(child, SIGRTMIN + offset), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "offset " << offset;
        close(ready[0]);
        close(ready[1]);
    }
}

// The leader makes its own group before it forks, so the grandchild is born into that group. Its
// byte therefore proves both that the group exists and that it has two members.
TEST(RpcPlatform, KillAndWaitReachAWholeProcessGroup) {
    rpctest::becomeSubreaper();  // the orphaned grandchild comes back to this process
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t leader = fork();
    ASSERT_NE(leader, -1);
    if (leader == 0) {
        setpgid(0, 0);
        if (fork() == 0) {
            (void)!write(ready[1], "x", 1);
            for (;;) pause();
        }
        for (;;) pause();
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the grandchild runs, so the group exists
    ASSERT_EQ(getpgid(leader), leader);
    ASSERT_EQ(kill(-leader, SIGKILL), 0);
    int status = 0;
    // A negative pid waits for a child in that group. Only the leader is a direct child at first;
    // waitGroupGone then collects the grandchild once it has been handed over.
    EXPECT_EQ(waitpid(-leader, &status, 0), leader);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(rpctest::waitGroupGone(leader));
    close(ready[0]);
    close(ready[1]);
}

// Both ends of a socketpair carry the credentials of the process that made it, so the expected
// peer is this process itself.
TEST(RpcPlatform, PeerCredentialsNameTheConnectingProcess) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ucred peer{};
    socklen_t length = sizeof peer;
    ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_EQ(peer.uid, geteuid());
    close(pair[0]);
    close(pair[1]);
}

TEST(RpcPlatform, PpollWaitsOnADescriptorAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Descriptor 2000 needs a soft limit above it. A hard limit of 1024, for example, gives
    // min(1024, 4096) = 1024, which is below 2100, and the test is skipped.
    if (limit.rlim_cur < 2100) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0 || raised.rlim_cur < 2100) GTEST_SKIP() << "descriptor limit too low";
    }
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // F_DUPFD picks the lowest free number from 2000 up. The copy shares the socket of pair[0], so
    // a byte written to pair[1] makes it readable.
    int high = fcntl(pair[0], F_DUPFD, 2000);
    ASSERT_GE(high, 2000);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    pollfd entry{high, POLLIN, 0};
    timespec timeout{5, 0};
    sigset_t mask;
    sigemptyset(&mask);
    EXPECT_EQ(ppoll(&entry, 1, &timeout, &mask), 1);
    EXPECT_TRUE(entry.revents & POLLIN);
    close(high);
    close(pair[0]);
    close(pair[1]);
    // The limit belongs to the whole process, so it is put back for the tests that run after this
    // one.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(RpcPlatform, AForkedChildCanCloseEveryDescriptor) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    int extra = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(extra, 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int keep = report[1];
        // Standard input, output and error go too; only the pipe end that carries the result stays
        // open.
        for (int fd = 0; fd < 4096; ++fd)
            if (fd != keep) close(fd);
        int open = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.') ++open;
            closedir(dir);
        }
        (void)!write(keep, &open, sizeof open);
        _exit(0);
    }
    // With the parent's write end closed, a child that dies without reporting gives end of file
    // here, so the read fails instead of blocking.
    close(report[1]);
    int open = -1;
    ASSERT_EQ(read(report[0], &open, sizeof open), static_cast<ssize_t>(sizeof open));
    EXPECT_EQ(open, 2);  // the report pipe and the listing's own descriptor
    waitpid(child, nullptr, 0);
    close(report[0]);
    close(extra);
}

}  // namespace
