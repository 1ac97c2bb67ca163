#include "starter_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace StarterWatch {

namespace {

const long POLL_NANOSECONDS = 20 * 1000 * 1000;

struct StarterEnd {
    pid_t owner;  // the starter: a forked copy of this table holds numbers it does not own
    int fd;
};
std::map<RpcInstance*, StarterEnd> g_starterEnds;

// What the hook of the server being started needs, set just before its fork.
RpcServerHook g_serverHook = nullptr;
RpcInstance* g_starting = nullptr;
int g_watchEnd = -1;

std::vector<int> openDescriptors() {
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == 0 && fd != own) fds.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    }
    return fds;
}

[[noreturn]] void watch(int end, pid_t group, const std::string& socketPath) {
    // An orderly stop of the group ends the watcher with it.
    signal(RPC_StopSignal(), SIG_DFL);
    signal(RPC_CancelSignal(), SIG_IGN);
    sigset_t stopOnly;
    sigemptyset(&stopOnly);
    sigaddset(&stopOnly, RPC_StopSignal());
    sigprocmask(SIG_UNBLOCK, &stopOnly, nullptr);
    for (int fd : openDescriptors())
        if (fd != end) close(fd);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null != -1; ++fd)
        if (fd != null) dup2(null, fd);
    if (null > 2) close(null);

    char byte;
    for (;;) {
        const ssize_t n = read(end, &byte, 1);
        if (n == 0 || (n == -1 && errno != EINTR)) break;
    }
    // The starter is gone: stop the group as it would have.
    signal(RPC_StopSignal(), SIG_IGN);
    kill(-group, RPC_StopSignal());
    const timespec step{0, POLL_NANOSECONDS};
    for (unsigned waited = 0; RPC_GroupRuns(group, getpid()) && waited < GRACE_MILLISECONDS;
         waited += POLL_NANOSECONDS / 1000000)
        nanosleep(&step, nullptr);
    if (!socketPath.empty()) unlink(socketPath.c_str());
    kill(-group, SIGKILL);  // the stragglers, and this process
    _exit(0);
}

std::string socketPathOf(const RpcInstance* instance) {
    for (const RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        if (e->type == RPC_TRANSPORT_UNIX && e->address != nullptr) return static_cast<const char*>(e->address);
    return "";
}

// The first thing in the new server process: the watcher is forked before the
// server's own hook sets up handlers or opens anything.
void hookWithWatcher() {
    if (g_watchEnd != -1) {
        const std::string socketPath = socketPathOf(g_starting);
        const pid_t group = getpgrp();
        if (fork() == 0) watch(g_watchEnd, group, socketPath);
    }
    if (g_serverHook != nullptr) g_serverHook();
}

void closeEnd(int& fd) {
    if (fd != -1) close(fd);
    fd = -1;
}

}  // namespace

int runServer(RpcInstance* instance, const char* name, int mode, RpcServerHook hook) {
    if (mode == 2) return RPC_RunServer(instance, name, mode, hook);  // runs in this process
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    g_serverHook = hook;
    g_starting = instance;
    g_watchEnd = ends[0];
    const int rc = RPC_RunServer(instance, name, mode, hookWithWatcher);
    g_serverHook = nullptr;
    g_starting = nullptr;
    g_watchEnd = -1;
    closeEnd(ends[0]);
    if (rc == RPC_OK && ends[1] != -1) {
        g_starterEnds[instance] = StarterEnd{getpid(), ends[1]};
    } else {
        closeEnd(ends[1]);
    }
    return rc;
}

void stop(RpcInstance* instance) {
    auto found = g_starterEnds.find(instance);
    if (found == g_starterEnds.end()) return;
    if (found->second.owner == getpid()) close(found->second.fd);
    g_starterEnds.erase(found);
}

}  // namespace StarterWatch
