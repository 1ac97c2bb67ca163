// Server processes: the forked sequential server (mode 0), the forked server
// that hands each client to a worker process (mode 1) and the in-process
// server (mode 2); the start report, stopping a server group, and the rules
// for signals and inherited descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

int g_reportPipe[2] = {-1, -1};
volatile sig_atomic_t g_alarmFlag = 0;
unsigned g_stopLimit = RPC_DEFAULT_STOP_LIMIT;

void closeFd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

bool writeWord(int fd, uint32_t value) {
    const char* p = reinterpret_cast<const char*>(&value);
    size_t done = 0;
    while (done < sizeof value) {
        ssize_t n = ::write(fd, p + done, sizeof value - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == -1 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool readWord(int fd, uint32_t* value) {
    char* p = reinterpret_cast<char*>(value);
    size_t done = 0;
    while (done < sizeof *value) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, -1);
        if (ready == -1 && errno == EINTR) continue;
        if (ready != 1) return false;
        ssize_t n = ::read(fd, p + done, sizeof *value - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == -1 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            return false;  // end of file before the whole word
        }
    }
    return true;
}

void reportStatus(uint32_t status) {
    writeWord(g_reportPipe[1], status);
    if (status == RPC_OK) writeWord(g_reportPipe[1], static_cast<uint32_t>(getpgrp()));
    closeFd(g_reportPipe[1]);
}

// A failure that ends a forked server process; an in-process server only
// loses the connection concerned.
void endServer(RpcInstance* instance) {
    if (instance->mode != 2) RPC_Fatal();
}

int onAcceptedReady(RpcConnection* connection, void* argument);

int onListenerReady(RpcConnection* listener, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    const RpcTransportOps* ops = RPC_TransportOf(listener);
    if (ops->accept != nullptr) {
        RpcConnection* client = nullptr;
        int rc = ops->accept(listener, &client);
        if (rc == RPC_PEER_REFUSED) {
            if (RPC_Watch(instance->watch, listener, 0, onListenerReady, instance) != RPC_OK) endServer(instance);
            return 0;
        }
        if (rc != RPC_OK) {
            if (RPC_RemoveConnection(listener, instance) == 0) endServer(instance);
            return 0;
        }
        if (RPC_Watch(instance->watch, client, 0, onAcceptedReady, instance) != RPC_OK ||
            RPC_Watch(instance->watch, listener, 0, onListenerReady, instance) != RPC_OK)
            endServer(instance);
        return 0;
    }
    if (RPC_ServeConnection(listener, instance->interfaceId, 0, 0) != RPC_OK) {
        if (RPC_RemoveConnection(listener, instance) == 0) endServer(instance);
        return 0;
    }
    if (RPC_Watch(instance->watch, listener, 0, onListenerReady, instance) != RPC_OK) endServer(instance);
    return 0;
}

int onAcceptedReady(RpcConnection* connection, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (RPC_ServeConnection(connection, instance->interfaceId, 0, 0) != RPC_OK ||
        RPC_Watch(instance->watch, connection, 0, onAcceptedReady, instance) != RPC_OK) {
        ops->close(connection);
        ops->destroy(connection);
    }
    return 0;
}

[[noreturn]] void acceptLoop(RpcConnection* listener, uint32_t interfaceId) {
    const RpcTransportOps* ops = RPC_TransportOf(listener);
    const RpcSelectorOps* sel = ops->selector;
    RpcDescSet* set = sel->newSet(0);
    if (set == nullptr) RPC_Fatal();
    for (;;) {
        sel->clearSet(set);
        sel->addToSet(listener, set);
        if (RPC_StopRequested() || sel->select(set, nullptr, nullptr) <= 0) RPC_Fatal();
        if (ops->accept == nullptr) {
            if (RPC_ServeConnection(listener, interfaceId, 0, 0) != RPC_OK) {
                ops->close(listener);
                ops->destroy(listener);
                RPC_Fatal();
            }
            continue;
        }
        RpcConnection* client = nullptr;
        int rc = ops->accept(listener, &client);
        if (rc == RPC_PEER_REFUSED) continue;
        if (rc != RPC_OK) RPC_Fatal();
        if (RPC_Fork() != 0) {  // the acceptor, also when the fork failed
            ops->close(client);
            ops->destroy(client);
            continue;
        }
        sel->freeSet(set);
        ops->close(listener);
        ops->destroy(listener);
        RPC_ServeConnection(client, interfaceId, 1, 1);
        ops->close(client);
        ops->destroy(client);
        RPC_Fatal();
    }
}

int onAcceptFork(RpcConnection* listener, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    if (RPC_Fork() != 0) {  // the server process, also when the fork failed
        if (RPC_RemoveConnection(listener, instance) == 0) RPC_Fatal();
        return 0;
    }
    RPC_DetachConnection(listener, instance);
    acceptLoop(listener, instance->interfaceId);
}

// Watches every connection of the instance with callback.
int watchAll(RpcInstance* instance, RpcWatchCallback callback) {
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
            if (RPC_Watch(instance->watch, r->connection, 0, callback, instance) != RPC_OK) return RPC_SYSTEM;
    return RPC_OK;
}

// Creates the listener of a socket endpoint and listens on every connection.
int listenAll(RpcInstance* instance) {
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next) {
        if (e->connections == nullptr) {
            RpcConnection* c = nullptr;
            int rc = e->operations->create(&c, e->address);
            if (rc != RPC_OK) return rc;
            RpcConnRecord* r = static_cast<RpcConnRecord*>(RPC_Alloc(sizeof(RpcConnRecord)));
            if (r == nullptr) {
                e->operations->destroy(c);
                return RPC_SYSTEM;
            }
            *r = RpcConnRecord{nullptr, RPC_Now(), 0, c};
            e->connections = r;
            e->count = 1;
        }
        for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next) {
            int rc = e->operations->listen(r->connection);
            if (rc != RPC_OK) return rc;
        }
    }
    return RPC_OK;
}

void serveSequential(RpcInstance* instance) {
    RPC_BlockSignals(0);
    if (RPC_WatchListInit(&instance->watch) != RPC_OK || watchAll(instance, onListenerReady) != RPC_OK) {
        reportStatus(RPC_SYSTEM);
        return;
    }
    reportStatus(RPC_OK);
    RPC_CloseOthers(instance);
    RPC_BlockSignals(1);
    while (!RPC_StopRequested()) RPC_DispatchOnce(instance->watch, nullptr);
}

void ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onAlarm(int) { g_alarmFlag = 1; }

int startServer(RpcInstance* instance, int mode, RpcServerHook hook) {
    struct sigaction ignorePipe {}, oldPipe {};
    ignorePipe.sa_handler = SIG_IGN;
    sigemptyset(&ignorePipe.sa_mask);
    sigaction(SIGPIPE, &ignorePipe, &oldPipe);
    int rc = RPC_SYSTEM;
    pid_t pid = -1;
    if (pipe2(g_reportPipe, O_CLOEXEC) == 0) pid = RPC_Fork();
    if (pid == 0) {
        for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGINT, SIGQUIT}) ignore(s);
        closeFd(g_reportPipe[0]);
        if (setpgid(0, 0) == -1) {
            reportStatus(RPC_SYSTEM);
            RPC_Fatal();
        }
        if (listenAll(instance) != RPC_OK) RPC_Fatal();
        if (mode == 1) {
            if (RPC_WatchListInit(&instance->watch) != RPC_OK) RPC_Fatal();
            for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
                for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
                    if (RPC_Watch(instance->watch, r->connection, 0, onAcceptFork, instance) != RPC_OK) RPC_Fatal();
        }
        if (hook != nullptr) hook();
        if (mode == 1) {
            reportStatus(RPC_OK);
            RPC_CloseOthers(instance);
            RPC_BlockSignals(1);
            while (!RPC_StopRequested()) RPC_DispatchOnce(instance->watch, nullptr);
        } else {
            serveSequential(instance);
        }
        RPC_Fatal();
    }
    if (pid > 0) {
        closeFd(g_reportPipe[1]);
        uint32_t status = 0, group = 0;
        if (!readWord(g_reportPipe[0], &status)) {
            rc = RPC_SYSTEM;
        } else if (status != RPC_OK) {
            rc = static_cast<int>(status);
        } else if (readWord(g_reportPipe[0], &group)) {
            instance->serverGroup = static_cast<pid_t>(group);
            rc = RPC_OK;
        }
    }
    closeFd(g_reportPipe[0]);
    closeFd(g_reportPipe[1]);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    return rc;
}

bool isRecord(const RpcInstance* instance, const RpcConnection* connection) {
    for (const RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        for (const RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
            if (r->connection == connection) return true;
    return false;
}

// The clients an in-process server accepted live only in its watch list.
void closeAccepted(RpcInstance* instance) {
    for (RpcWatchEntry* e = instance->watch->entries; e != nullptr; e = e->next) {
        if (isRecord(instance, e->connection)) continue;
        const RpcTransportOps* ops = RPC_TransportOf(e->connection);
        ops->close(e->connection);
        ops->destroy(e->connection);
    }
}

// waitpid above reaches only this process's own children: in mode 1 the
// acceptor and the workers are not (their server process ended), and unless
// this process is a child subreaper they never come back to it. They are
// waited for in /proc instead, with the same limit and the same SIGKILL.
void waitGroupMembers(pid_t group) {
    const long stepMs = 10;
    const timespec step{0, stepMs * 1000000L};
    const long limitMs = long(g_stopLimit) * 1000L;
    long waited = 0;
    bool killed = false;
    while (RPC_GroupRuns(group, 0)) {
        if (waited >= limitMs) {
            if (killed) break;  // SIGKILL cannot be held off: only an unreaped end is left
            kill(-group, SIGKILL);
            killed = true;
            waited = 0;
        }
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        nanosleep(&step, nullptr);
        waited += stepMs;
    }
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

pid_t RPC_Fork() { return fork(); }

void RPC_SetStopLimit(unsigned seconds) { g_stopLimit = seconds; }

int RPC_ServeConnection(RpcConnection* connection, uint32_t interfaceId, int wait, int loop) {
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (ops == nullptr) return RPC_SYSTEM;
    RpcDescSet* set = nullptr;
    if (wait) {
        set = ops->selector->newSet(0);
        if (set == nullptr) return RPC_SYSTEM;
    }
    int rc = RPC_OK;
    while (!RPC_StopRequested()) {
        if (wait) {
            ops->selector->clearSet(set);
            ops->selector->addToSet(connection, set);
            if (ops->selector->select(set, nullptr, nullptr) <= 0) {
                rc = RPC_SYSTEM;
                break;
            }
        }
        uint32_t iface = interfaceId;
        uint32_t method = 0;
        RpcReadBuffer request{nullptr, 0, 0};
        rc = RPC_ReadMessageAck(connection, &iface, &method, &request);
        if (rc != RPC_OK) break;
        if (RpcDispatchFn dispatch = RPC_FindDispatch(interfaceId)) dispatch(connection, method, &request);
        RPC_Free(request.data);
        if (!loop) break;
    }
    if (set != nullptr) ops->selector->freeSet(set);
    return rc;
}

int RPC_RunServer(RpcInstance* instance, const char* name, int mode, RpcServerHook hook) {
    RPC_BlockSignals(0);
    instance->running = 1;
    instance->mode = mode;
    instance->interfaceId = RPC_NameId(name);
    if (mode != 2) {
        int rc = startServer(instance, mode, hook);
        RPC_BlockSignals(1);
        return rc;
    }
    int rc = listenAll(instance);
    if (rc == RPC_OK && hook != nullptr) hook();
    instance->watch = nullptr;
    RPC_BlockSignals(1);
    return rc;
}

void RPC_ServeInProcess(RpcInstance* instance) {
    if (instance->watch == nullptr) {
        RPC_BlockSignals(0);
        int rc = RPC_WatchListInit(&instance->watch);
        if (rc == RPC_OK) rc = watchAll(instance, onListenerReady);
        if (rc != RPC_OK) {
            RPC_WatchListFree(instance->watch);
            instance->watch = nullptr;
        }
        RPC_BlockSignals(1);
        if (rc != RPC_OK) return;
    }
    struct timeval zero {0, 0};
    RPC_DispatchOnce(instance->watch, &zero);
}

void RPC_StopServer(RpcInstance* instance) {
    if (instance == nullptr) return;
    RPC_BlockSignals(0);
    pid_t group = instance->serverGroup;
    if (instance->mode == 2 && instance->watch != nullptr) closeAccepted(instance);
    // Only a real group: kill(0) or kill(-1) would reach this process's own
    // group or every process.
    if (instance->mode != 2 && group > 1) {
        kill(-group, RPC_StopSignal());
        struct sigaction dfl {}, alarmAction {}, oldChld {}, oldAlarm {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        alarmAction.sa_handler = onAlarm;
        sigemptyset(&alarmAction.sa_mask);
        sigaction(SIGCHLD, &dfl, &oldChld);
        sigaction(SIGALRM, &alarmAction, &oldAlarm);
        for (;;) {
            alarm(g_stopLimit);
            int status = 0;
            pid_t r = waitpid(-group, &status, 0);
            int error = errno;
            alarm(0);
            if (r < 0 && error == EINTR && g_alarmFlag) {
                kill(-group, SIGKILL);
                g_alarmFlag = 0;
            }
            if (!(r > 0 || (r < 0 && error == EINTR))) break;
        }
        g_alarmFlag = 0;
        waitGroupMembers(group);
        sigaction(SIGCHLD, &oldChld, nullptr);
        sigaction(SIGALRM, &oldAlarm, nullptr);
    }
    RPC_DestroyInstance(instance, 1);
    RPC_BlockSignals(1);
}

void RPC_Fatal() {
    RPC_BlockSignals(1);
    struct timespec pause {0, 100};
    nanosleep(&pause, nullptr);
    ignore(RPC_StopSignal());
    ignore(RPC_CancelSignal());
    exit(0);
}

void RPC_CloseOthers(RpcInstance* instance) {
    for (;;) {
        RpcInstance* other = RPC_FirstInstance();
        while (other != nullptr && other == instance) other = other->nextInList;
        if (other == nullptr) break;
        RPC_DestroyInstance(other, 1);
    }
    closelog();  // syslog's descriptor is closed below; a later syslog() must not write into a reused number

    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == 0 && fd != own) open.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    } else {
        rlimit limit{};
        long highest = 255;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY)
            highest = static_cast<long>(std::min<rlim_t>(limit.rlim_max, 65536)) - 1;
        for (long fd = 0; fd <= highest; ++fd) open.push_back(static_cast<int>(fd));
    }
    for (int fd : open)
        if (!RPC_InstanceUsesFd(instance, fd)) ::close(fd);

    // No later line to stderr may land in a connection that took 0, 1 or 2.
    int null = ::open("/dev/null", O_RDWR);
    if (null == -1) return;
    for (int fd = 0; fd <= 2; ++fd)
        if (fd != null && !RPC_InstanceUsesFd(instance, fd)) dup2(null, fd);
    if (null > 2) ::close(null);
}
