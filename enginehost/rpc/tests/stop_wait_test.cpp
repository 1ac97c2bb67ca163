// A stop signal that lands between the stop-flag check and the wait must end
// the wait. The program stands in for the wait calls: once armed, the next
// wait first raises the stop signal, as if it had arrived just then.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "rpc.h"

namespace {
volatile sig_atomic_t g_armed = 0;

void stopArrivesNow() {
    if (g_armed) {
        g_armed = 0;
        raise(RPC_StopSignal());
    }
}
}  // namespace

extern "C" int select(int n, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, struct timeval* timeout) {
    using Select = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    static const Select real = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "select"));
    stopArrivesNow();
    return real(n, readSet, writeSet, errorSet, timeout);
}

extern "C" int pselect(int n, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, const struct timespec* timeout,
                       const sigset_t* mask) {
    using PSelect = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const PSelect real = reinterpret_cast<PSelect>(dlsym(RTLD_NEXT, "pselect"));
    stopArrivesNow();
    return real(n, readSet, writeSet, errorSet, timeout, mask);
}

extern "C" int ppoll(struct pollfd* entries, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    using PPoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static const PPoll real = reinterpret_cast<PPoll>(dlsym(RTLD_NEXT, "ppoll"));
    stopArrivesNow();
    return real(entries, count, timeout, mask);
}

namespace {

// Runs body in a child; true when it exited 0 within the bound (else killed).
bool endsInTime(int (*body)(), int seconds) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    const time_t deadline = time(nullptr) + seconds;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (time(nullptr) > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        usleep(10000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One wait of the default selector on an empty set, armed or not; true when
// it ended the way wanted() says.
template <class Wanted>
int waitOnce(timeval* timeout, bool armed, Wanted wanted) {
    struct sigaction action {};
    action.sa_handler = RPC_OnStopSignal;
    sigaction(RPC_StopSignal(), &action, nullptr);
    RPC_ClearFlags();
    const RpcSelectorOps* selector = RPC_BaseTransport()->selector;
    RpcDescSet* set = selector->newSet(0);
    selector->clearSet(set);
    g_armed = armed ? 1 : 0;
    const int result = selector->select(set, nullptr, timeout);
    selector->freeSet(set);
    return wanted(result) ? 0 : 1;
}

int waitWithNothingToWaitFor() {
    return waitOnce(nullptr, true, [](int result) { return result == -1 && RPC_StopRequested(); });
}

int waitWithATimeout() {
    timeval timeout{60, 0};
    return waitOnce(&timeout, true,
                    [&](int result) { return result == -1 && RPC_StopRequested() && timeout.tv_sec > 50; });
}

int timeoutStillEndsTheWait() {
    timeval timeout{0, 50000};
    return waitOnce(&timeout, false, [&](int result) {
        return result == 0 && !RPC_StopRequested() && timeout.tv_sec == 0 && timeout.tv_usec == 0;
    });
}

TEST(RpcStopWait, AStopArrivingJustBeforeTheWaitEndsIt) {
    EXPECT_TRUE(endsInTime(waitWithNothingToWaitFor, 10)) << "the stop was lost and the wait went on";
    EXPECT_TRUE(endsInTime(waitWithATimeout, 10)) << "the stop was lost and the wait went on";
}

TEST(RpcStopWait, ATimeOutEndsTheWaitWithNothingLeft) { EXPECT_TRUE(endsInTime(timeoutStillEndsTheWait, 10)); }

}  // namespace
