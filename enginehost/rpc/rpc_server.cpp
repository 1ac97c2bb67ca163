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
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Carries the start report from the forked server to startServer: a status word, followed by the
// process group when the status is RPC_OK. The value -1 marks an end that is closed.
int g_reportPipe[2] = {-1, -1};
unsigned g_stopLimit = RPC_DEFAULT_STOP_LIMIT;
unsigned g_workerLimit = RPC_DEFAULT_WORKER_LIMIT;
unsigned g_idleLimit = RPC_DEFAULT_IDLE_LIMIT;

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing.
// startServer depends on this when it closes both ends on its way out.
void closeFd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

// The word goes out in the machine's own byte order, since reader and writer are the same program
// on both sides of a fork. A short write continues at the byte where it stopped.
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

// Blocks without a time limit until four bytes are in or the pipe ends. A false result is how
// startServer learns that the child ended before it reported.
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

// A failure sends one word and success sends two, the order in which startServer reads them. The
// group is taken at this moment, so setpgid must have run before. The pipe end is closed
// afterwards, which makes this a call for one use.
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

// Each path that goes on serving puts the listener back under watch, and a path that returns
// without doing so has given the connection up. A transport without accept has no separate client
// connections, so requests are read from the listener itself.
int onListenerReady(RpcConnection* listener, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    const RpcTransportOps* ops = RPC_TransportOf(listener);
    if (ops->accept != nullptr) {
        RpcConnection* client = nullptr;
        int rc = ops->accept(listener, &client);
        if (rc == RPC_PEER_REFUSED) {
            // A refused peer leaves no client to look after, and the listener is still good for
            // the next one.
            if (RPC_Watch(instance->watch, listener, 0, onListenerReady, instance) != RPC_OK) endServer(instance);
            return 0;
        }
        if (rc != RPC_OK) {
            // With other connections left the server carries on without this one. A result of 0
            // ends a forked server.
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

// The stored part of a request is forgotten while the connection still exists, as it is looked up
// by that connection. The caller must see to it that no watch refers to the connection any more.
void closeAcceptedConnection(RpcConnection* connection) {
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    RPC_ForgetRequest(connection);
    ops->close(connection);
    ops->destroy(connection);
}

// Takes what has arrived of the client's request; a whole one is served.
int onAcceptedReady(RpcConnection* connection, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    uint32_t method = 0;
    RpcReadBuffer request{nullptr, 0, 0};
    int whole = 0;
    // A request may come in several pieces over several rounds. Until the last one is in, whole
    // stays 0 and the connection just goes back under watch, so a slow client does not hold up the
    // others.
    int rc = RPC_ReadRequestPiece(connection, instance->interfaceId, &method, &request, &whole);
    if (rc == RPC_OK && whole) {
        // Without a registered dispatch function the request is dropped, yet its data is still
        // freed and the connection stays open.
        if (RpcDispatchFn dispatch = RPC_FindDispatch(instance->interfaceId)) dispatch(connection, method, &request);
        RPC_Free(request.data);
    }
    if (rc != RPC_OK || RPC_Watch(instance->watch, connection, 0, onAcceptedReady, instance) != RPC_OK)
        closeAcceptedConnection(connection);
    return 0;
}

// Closes the accepted connections whose request has not come whole in time.
void closeStalled(RpcInstance* instance) {
    if (instance->watch == nullptr || !RPC_RequestsPending()) return;
    // Removing an entry changes the list being walked, so the walk starts again from the head
    // after each one closed. With two stalled connections there are three passes: two that close
    // one each and a last that finds none.
    for (bool found = true; found;) {
        found = false;
        for (RpcWatchEntry* e = instance->watch->entries; e != nullptr; e = e->next) {
            if (!RPC_RequestStalled(e->connection)) continue;
            RpcConnection* stalled = e->connection;
            RPC_Unwatch(instance->watch, stalled);
            closeAcceptedConnection(stalled);
            found = true;
            break;
        }
    }
}

// One round of an in-loop server; with parts of requests waiting, the wait
// is short so that stalled ones are closed in time.
void serveRound(RpcInstance* instance) {
    // One second is the longest that closeStalled has to wait for its turn while parts of requests
    // are held. Without such parts the null timeout lets the process sleep until a descriptor is
    // ready.
    struct timeval second {1, 0};
    RPC_DispatchOnce(instance->watch, RPC_RequestsPending() ? &second : nullptr);
    closeStalled(instance);
}

// The acceptor's workers: counted as they start, reaped here as they end.
class WorkerCount {
public:
    // startServer set SIGCHLD to be ignored, and the kernel then discards ended children by
    // itself, leaving waitpid nothing to report. The default action is put back so that reap can
    // count them off; otherwise m_Running would only grow until waitForRoom found no room.
    WorkerCount() {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, nullptr);
    }
    void started() { ++m_Running; }
    // Waits for any child, so the count is right as long as the workers are the sole children of
    // this process. WNOHANG keeps it from blocking on workers that still run.
    void reap() {
        while (m_Running > 0 && waitpid(-1, nullptr, WNOHANG) > 0) --m_Running;
    }
    // Waits until fewer than the limit run; false when a stop came first.
    bool waitForRoom() {
        // Ended workers are counted off before each comparison. At a limit of 2 with two running,
        // the loop looks again every 20 ms until one has ended. A limit of 0 would never leave
        // room, which is why RPC_SetWorkerLimit raises it to 1.
        for (reap(); m_Running >= g_workerLimit; reap()) {
            if (RPC_StopRequested()) return false;
            struct timespec pause {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return !RPC_StopRequested();
    }

private:
    unsigned m_Running = 0;
};

// Serves one listener for the rest of the process's life and leaves through RPC_Fatal, never by
// returning. The same function is also the path of a worker, which branches off after the fork
// below.
[[noreturn]] void acceptLoop(RpcConnection* listener, uint32_t interfaceId) {
    const RpcTransportOps* ops = RPC_TransportOf(listener);
    const RpcSelectorOps* sel = ops->selector;
    RpcDescSet* set = sel->newSet(0);
    if (set == nullptr) RPC_Fatal();
    WorkerCount workers;
    for (;;) {
        // At the bound, new clients wait in the listen queue.
        if (ops->accept != nullptr && !workers.waitForRoom()) RPC_Fatal();
        sel->clearSet(set);
        sel->addToSet(listener, set);
        // Built anew each round, because the default selector writes the time left back into it. A
        // value kept across rounds would run down to zero and turn the loop into a busy one.
        struct timeval tick {1, 0};  // ended workers are counted off meanwhile
        int ready = RPC_StopRequested() ? -1 : sel->select(set, nullptr, &tick);
        if (ready < 0) RPC_Fatal();
        if (ready == 0) continue;
        // Without accept there is nothing to hand to a worker, so this process serves one request
        // on the listener and returns to the wait. The listener's failure is the end of the
        // process.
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
        const pid_t worker = RPC_Fork();
        if (worker != 0) {  // the acceptor, also when the fork failed
            if (worker > 0) workers.started();
            // The worker has its own copy of the descriptor after the fork. While the acceptor
            // kept this one open, the client would not see the connection end when the worker
            // closes its side.
            ops->close(client);
            ops->destroy(client);
            continue;
        }
        // From here on the code runs in the worker. It gives up the listener, so that the
        // listening socket does not stay open through a worker that outlives the acceptor.
        sel->freeSet(set);
        ops->close(listener);
        ops->destroy(listener);
        // Set after the fork and so confined to this worker: a client that stops in the middle of
        // a message cannot hold it for longer than the limit. The idle time between messages is
        // bounded separately in RPC_ServeConnection.
        RPC_SetTransferLimit(RPC_RequestLimit());
        RPC_ServeConnection(client, interfaceId, 1, 1);
        ops->close(client);
        ops->destroy(client);
        RPC_Fatal();
    }
}

// Mode 1 starts an acceptor process per listener, and does so when the first client knocks. The
// server process then drops its own copy of that listener and ends once RPC_RemoveConnection
// returns 0. The acceptors and their workers stay in the process group, where stopGroup reaches
// them.
int onAcceptFork(RpcConnection* listener, void* argument) {
    RpcInstance* instance = static_cast<RpcInstance*>(argument);
    if (RPC_Fork() != 0) {  // the server process, also when the fork failed
        if (RPC_RemoveConnection(listener, instance) == 0) RPC_Fatal();
        return 0;
    }
    // Taken out of the instance first, because acceptLoop closes and destroys the listener itself.
    RPC_DetachConnection(listener, instance);
    acceptLoop(listener, instance->interfaceId);
}

// Watches every connection of the instance with callback.
int watchAll(RpcInstance* instance, RpcWatchCallback callback) {
    // Stops at the first failure and leaves the watches made so far in place. The callers
    // therefore either free the whole list or end the process.
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
            if (RPC_Watch(instance->watch, r->connection, 0, callback, instance) != RPC_OK) return RPC_SYSTEM;
    return RPC_OK;
}

// Creates the listener of a socket endpoint and listens on every connection.
int listenAll(RpcInstance* instance) {
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next) {
        // An endpoint that already has connections keeps them and merely listens on them. An empty
        // one gets a single connection created from its address.
        if (e->connections == nullptr) {
            RpcConnection* c = nullptr;
            int rc = e->operations->create(&c, e->address);
            if (rc != RPC_OK) return rc;
            RpcConnRecord* r = static_cast<RpcConnRecord*>(RPC_Alloc(sizeof(RpcConnRecord)));
            if (r == nullptr) {
                // No record holds the new connection yet, so nothing else would ever release it.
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

// Success is reported once every listener is watched, so the starter returns to a server that can
// take clients. The report comes before RPC_CloseOthers, which closes every descriptor the
// instance does not use and would take the pipe with it. Returning, early or after a stop, leads
// startServer's child to RPC_Fatal.
void serveSequential(RpcInstance* instance) {
    RPC_BlockSignals(0);
    if (RPC_WatchListInit(&instance->watch) != RPC_OK || watchAll(instance, onListenerReady) != RPC_OK) {
        reportStatus(RPC_SYSTEM);
        return;
    }
    reportStatus(RPC_OK);
    RPC_CloseOthers(instance);
    RPC_BlockSignals(1);
    while (!RPC_StopRequested()) serveRound(instance);
}

void ignore(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

long millisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and the sum still comes out right: from 1.9 s to
    // 3.1 s it is 2000 - 800 = 1200 ms.
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// The stop signal to every process of the group, then a wait until all have
// ended; what is left at the limit is killed.
void stopGroup(pid_t group) {
    const long KILLED_GRACE_MS = 5000;
    // A negative number addresses the whole process group, which includes acceptors and workers
    // that are not children of this process.
    kill(-group, RPC_StopSignal());
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long killedAt = -1;
    for (;;) {
        // Collects the members that are children of this process, so that they do not linger as
        // zombies while the loop waits.
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (!RPC_GroupRuns(group, 0)) break;
        const long elapsed = millisecondsSince(start);
        // killedAt makes sure that SIGKILL is sent once. With a stop limit of 3, it goes out in
        // the first round at or after 3000 ms, and the loop gives up once more than 5000 ms have
        // passed since then, so the caller waits about 8 seconds at worst.
        if (killedAt < 0 && elapsed >= long(g_stopLimit) * 1000L) {
            kill(-group, SIGKILL);
            killedAt = elapsed;
        }
        if (killedAt >= 0 && elapsed - killedAt > KILLED_GRACE_MS) break;
        struct timespec pause {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
}

// Forks the server and waits for its report, so the caller gets the real result of the start. The
// child never returns from here: each of its paths ends in RPC_Fatal.
int startServer(RpcInstance* instance, int mode, RpcServerHook hook) {
    struct sigaction ignorePipe {}, oldPipe {};
    ignorePipe.sa_handler = SIG_IGN;
    sigemptyset(&ignorePipe.sa_mask);
    // With SIGPIPE ignored, a child whose starter has gone gets an error from writeWord and is not
    // killed. The old action is put back in the starter alone; the child keeps ignoring the
    // signal.
    sigaction(SIGPIPE, &ignorePipe, &oldPipe);
    int rc = RPC_SYSTEM;
    pid_t pid = -1;
    // If the pipe cannot be made there is no fork, pid stays -1 and both branches below are
    // skipped, which leaves RPC_SYSTEM as the result.
    if (pipe2(g_reportPipe, O_CLOEXEC) == 0) pid = RPC_Fork();
    if (pid == 0) {
        for (int s : {SIGCHLD, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGINT, SIGQUIT}) ignore(s);
        closeFd(g_reportPipe[0]);
        // Makes the child the leader of a group of its own. Its later forks inherit the group, and
        // stopGroup can signal them all without touching the starter's group.
        if (setpgid(0, 0) == -1) {
            reportStatus(RPC_SYSTEM);
            RPC_Fatal();
        }
        // Exits without a word. The starter then reads the end of the pipe and returns RPC_SYSTEM.
        if (listenAll(instance) != RPC_OK) RPC_Fatal();
        if (mode == 1) {
            if (RPC_WatchListInit(&instance->watch) != RPC_OK) RPC_Fatal();
            for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
                for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
                    if (RPC_Watch(instance->watch, r->connection, 0, onAcceptFork, instance) != RPC_OK) RPC_Fatal();
        }
        // Runs in the child, after listening has begun and before the report, so the starter does
        // not return until the hook is done.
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
        // Must come before the first read: while the starter held a write end itself, the pipe
        // would never reach its end, and a child that died early would leave readWord waiting for
        // good.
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

// Tells the instance's own connections from accepted clients, which have no record under any
// endpoint.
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
        closeAcceptedConnection(e->connection);
    }
}


}  // namespace

pid_t RPC_Fork() { return fork(); }

// With 0 seconds, stopGroup sends SIGKILL in its first round if the group still runs after the
// stop signal.
void RPC_SetStopLimit(unsigned seconds) { g_stopLimit = seconds; }
void RPC_SetWorkerLimit(unsigned workers) { g_workerLimit = workers > 0 ? workers : 1; }
void RPC_SetIdleLimit(unsigned seconds) { g_idleLimit = seconds; }

// With wait set, the connection is waited for under the idle limit before a request is read; with
// loop set, requests are served until a stop, a silence or an error. The in-loop server passes 0
// for both, as its watch has already seen input, and a worker passes 1 for both. A stop leaves the
// last result, RPC_OK, standing.
int RPC_ServeConnection(RpcConnection* connection, uint32_t interfaceId, int wait, int loop) {
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (ops == nullptr) return RPC_SYSTEM;
    RpcDescSet* set = nullptr;
    if (wait) {
        set = ops->selector->newSet(0);
        if (set == nullptr) return RPC_SYSTEM;
    }
    int rc = RPC_OK;
    // Serving request after request, this process acknowledges them all, and
    // bytes read past one request are the start of the next.
    const pid_t self = loop ? getpid() : 0;
    RpcReadAhead ahead;
    ahead.have = 0;
    while (!RPC_StopRequested()) {
        // Bytes already read ahead are no longer in the descriptor, so a wait could sleep although
        // the next request, or its beginning, is in memory.
        if (wait && ahead.have == 0) {
            // A client silent for the idle limit is let go.
            struct timeval idle {static_cast<time_t>(g_idleLimit), 0};
            ops->selector->clearSet(set);
            ops->selector->addToSet(connection, set);
            // The time is set afresh for each request, so the limit applies to one silence and not
            // to the whole connection. A limit of 0 passes null and waits without end.
            if (ops->selector->select(set, nullptr, g_idleLimit != 0 ? &idle : nullptr) <= 0) {
                rc = RPC_SYSTEM;
                break;
            }
        }
        uint32_t iface = interfaceId;
        uint32_t method = 0;
        RpcReadBuffer request{nullptr, 0, 0};
        rc = loop ? RPC_ReadRequestAhead(connection, interfaceId, &method, &request, &ahead, self)
                  : RPC_ReadMessageAck(connection, &iface, &method, &request);
        if (rc != RPC_OK) break;
        if (RpcDispatchFn dispatch = RPC_FindDispatch(interfaceId)) dispatch(connection, method, &request);
        RPC_Free(request.data);
        if (!loop) break;
    }
    if (set != nullptr) ops->selector->freeSet(set);
    return rc;
}

// For modes 0 and 1 the listeners are created in the child, and this process keeps just the group
// number. In mode 2 they belong to this process, and the caller must keep calling
// RPC_ServeInProcess to have requests served.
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
    // The null watch list tells RPC_ServeInProcess to build it on its first call.
    instance->watch = nullptr;
    RPC_BlockSignals(1);
    return rc;
}

// One round that never waits, meant to be called again and again from the caller's own loop.
void RPC_ServeInProcess(RpcInstance* instance) {
    if (instance->watch == nullptr) {
        RPC_BlockSignals(0);
        int rc = RPC_WatchListInit(&instance->watch);
        if (rc == RPC_OK) rc = watchAll(instance, onListenerReady);
        if (rc != RPC_OK) {
            RPC_WatchListFree(instance->watch);
            // Null again after a failure, so the next call makes a new attempt with an empty list.
            instance->watch = nullptr;
        }
        RPC_BlockSignals(1);
        if (rc != RPC_OK) return;
    }
    struct timeval zero {0, 0};
    RPC_DispatchOnce(instance->watch, &zero);
    closeStalled(instance);
}

void RPC_StopServer(RpcInstance* instance) {
    if (instance == nullptr) return;
    RPC_BlockSignals(0);
    pid_t group = instance->serverGroup;
    // Comes before the instance is destroyed, since finding the accepted clients needs both the
    // watch list and the endpoint records.
    if (instance->mode == 2 && instance->watch != nullptr) closeAccepted(instance);
    // Only a real group: kill(0) or kill(-1) would reach this process's own
    // group or every process.
    if (instance->mode != 2 && group > 1) stopGroup(group);
    RPC_DestroyInstance(instance, 1);
    RPC_BlockSignals(1);
}

// The common exit of server processes, for a normal stop as well as a failure. The exit status is
// 0 in either case and tells a waiting parent nothing; a failed start shows in the report pipe
// alone.
void RPC_Fatal() {
    RPC_BlockSignals(1);
    struct timespec pause {0, 100};
    nanosleep(&pause, nullptr);
    // A stop or cancel signal that arrives from here on can no longer interrupt the exit handlers.
    ignore(RPC_StopSignal());
    ignore(RPC_CancelSignal());
    exit(0);
}

void RPC_CloseOthers(RpcInstance* instance) {
    for (;;) {
        // Looks from the head again each time, because the instance found in the last round has
        // been destroyed and its link is gone.
        RpcInstance* other = RPC_FirstInstance();
        while (other != nullptr && other == instance) other = other->nextInList;
        if (other == nullptr) break;
        RPC_DestroyInstance(other, 1);
    }
    closelog();  // syslog's descriptor is closed below; a later syslog() must not write into a reused number

    // The numbers are gathered first and closed afterwards, as closing descriptors would change
    // the directory while it is being read. The directory's own descriptor is left out, since
    // closedir ends it.
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            char* end = nullptr;
            long fd = std::strtol(entry->d_name, &end, 10);
            // The entries "." and ".." hold no digits, so strtol leaves end at the start and they
            // are skipped.
            if (end != entry->d_name && *end == 0 && fd != own) open.push_back(static_cast<int>(fd));
        }
        closedir(dir);
    } else {
        rlimit limit{};
        // Without a usable limit the numbers up to 255 are tried. Otherwise a limit of 1024 gives
        // 1023, and a very large one is cut to 65535 to keep the loop short.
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
    // If 0 was just closed, open returned that very number: null is then 0, serves as standard
    // input, and is copied to 1 and 2. A number the instance uses is left alone, and null is
    // closed afterwards just when it lies above 2.
    for (int fd = 0; fd <= 2; ++fd)
        if (fd != null && !RPC_InstanceUsesFd(instance, fd)) dup2(null, fd);
    if (null > 2) ::close(null);
}
