/*
 * Runs the engine manager as a process of its own and lets the monitor start, watch and stop it.
 * The monitor's side reserves a socket name, binds an RPC instance to it and registers the server
 * functions. In the manager, Init has to create the engine before LoadBases can fill it, and
 * GetLocalServer refuses until bases are loaded. Each process has its own copy of the globals
 * after the fork: the monitor works with the instance and stop handle, the manager with the engine
 * and the local server's state.
 */
#include "engine_manager.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "enginehost/client/engine_error.h"
#include "enginehost/tempfile/temp_names.h"
#include "local_server.h"
#include "new_lyrav_engine.h"

namespace {

const size_t PATH_BUFFER = 4095;

std::string g_socketPath;
std::string g_localServerPath;
std::string g_basesPath;
bool g_localServerRunning = false;
bool g_basesLoaded = false;
RpcInstance* g_managerInstance = nullptr;
const RpcGlue::StopHandle* g_managerStop = nullptr;
pid_t g_managerChildPid = 0;
NewLyrAvEngine* g_engine = nullptr;

void deleteEngine() {
    delete g_engine;
    g_engine = nullptr;
}

// Only the stop signal asks for a stop. The cancel signal is caught too, because its default
// action would end the process.
void onManagerSignal(int signal) {
    RPC_EnterCritical();
    if (signal == RPC_StopSignal()) RPC_RequestStop();
    RPC_LeaveCritical();
}

// Processes forked from the manager inherit this exit handler, so the pid test confines the
// cleanup to the manager itself.
void managerAtExit() {
    if (getpid() != g_managerChildPid || !g_localServerRunning) return;
    stopLocalServer();
    RPC_DestroyInstance(g_managerInstance, 1);
    g_managerInstance = nullptr;
    g_localServerRunning = false;
    deleteEngine();
}

void managerChildInit() {
    struct sigaction action {};
    action.sa_handler = onManagerSignal;
    sigemptyset(&action.sa_mask);
    sigaction(RPC_CancelSignal(), &action, nullptr);
    sigaction(RPC_StopSignal(), &action, nullptr);
    // Taken in the child, so that managerAtExit can tell this process from those forked later.
    g_managerChildPid = getpid();
    atexit(managerAtExit);
}

// The copy is malloc memory, so it has to be released with free.
char* heapCopy(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

bool createSocketFile(char* buffer, size_t size, std::string& errorText) {
    std::string folder = EngineHostTemp::temporaryFolder();
    int fd = EngineHostTemp::createExclusive("le", "", buffer, size);
    if (fd == -1) {
        errorText = "Cannot create a file in " + folder + " " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(buffer);  // only the name is reserved: the binding makes the socket there
    return true;
}

const std::string& engineManagerSocketPath() { return g_socketPath; }

void startEngineManager() {
    // A non-empty path marks the manager as started. A failed start clears it again, so the next
    // call can retry.
    if (!g_socketPath.empty()) return;
    char buffer[PATH_BUFFER];
    std::string reason;
    if (!createSocketFile(buffer, sizeof buffer, reason)) throw LyrEngineError(3, reason);
    g_socketPath = buffer;
    g_localServerPath.clear();
    g_localServerRunning = false;
    g_basesLoaded = false;
    g_managerInstance = nullptr;

    RPC_InitTransports();
    RpcInstance* instance = nullptr;
    bool ok = RPC_NewInstance(&instance) == RPC_OK;
    if (ok && RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, g_socketPath.c_str()) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        ok = false;
    }
    ManagerServerTable table{nullptr, managerInit, managerFinit, managerLoadBases, managerGetLocalServer};
    if (ok) {
        g_managerInstance = instance;
        RpcServerRegistration registration{instance, 0};
        if (Manager_RegisterServer(&registration, &table, managerChildInit) != RPC_OK) {
            RPC_Unregister("manager");
            RPC_DestroyInstance(instance, 1);
            g_managerInstance = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        // The bind may already have made the socket file, so it is removed along with the name.
        unlink(g_socketPath.c_str());
        g_socketPath.clear();
        throw LyrEngineError(3);
    }
    // Registration takes the table by address, and the stop handle is read from it only after that
    // has succeeded.
    g_managerStop = table.stopHandle;
}

pid_t engineManagerPid() { return g_managerInstance != nullptr ? g_managerInstance->serverGroup : 0; }

namespace {

bool managerProcessRuns(pid_t pid) {
    // Reaped here when it is this process's child and SIGCHLD is not ignored;
    // otherwise it is gone from the process table once it has ended.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    // Signal 0 only probes. An error such as EPERM still means that the process exists.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

bool engineManagerAlive(int graceMs) {
    const pid_t pid = engineManagerPid();
    // 0 stands for no manager, and kill with pid 0 would address the caller's own process group
    // instead.
    if (pid <= 1) return false;
    // Tests before it sleeps, so graceMs 0 tests once without waiting; graceMs 50 tests at about
    // 0, 20, 40 and 60 ms and then returns true.
    for (int waited = 0;; waited += 20) {
        if (!managerProcessRuns(pid)) return false;
        if (waited >= graceMs) return true;
        struct timespec pause {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void stopEngineManager() {
    if (g_managerStop != nullptr) g_managerStop->stop();
    if (!g_socketPath.empty()) unlink(g_socketPath.c_str());
    // With the globals cleared, a second call finds nothing to stop or unlink.
    g_socketPath.clear();
    g_managerStop = nullptr;
    g_managerInstance = nullptr;
}

// A repeated Init replaces the engine. When the constructor throws, the engine stays null and
// LoadBases reports it as not ready.
void managerInit(const char* backupFolder, const char* vetDbPath, int16_t days, int16_t mailFlag, int16_t* status) {
    deleteEngine();
    try {
        g_engine = new NewLyrAvEngine();
    } catch (const LyrAVerror&) {
        g_engine = nullptr;
    }
    if (g_engine != nullptr) {
        g_engine->backupFolder = backupFolder ? backupFolder : "";
        g_engine->vetDbPath = vetDbPath ? vetDbPath : "";
        g_engine->vetDays = days;
        g_engine->mailFlag = mailFlag != 0;
    }
    *status = 0;
}

void managerFinit(int16_t*) {
    Manager_StopServer();
    deleteEngine();
    // Does not return to the caller: exit runs managerAtExit, which stops a local server that is
    // still running.
    exit(0);
}

void managerLoadBases(const char* basesPath, int16_t setVariant, ManagerBasesRecord* bases, int32_t* status,
                      char** errorText, int16_t*) {
    // Cleared before the load, so that after a failure GetLocalServer refuses instead of serving a
    // half-loaded engine.
    g_basesLoaded = false;
    // A running scan server was forked with the earlier bases in its memory and cannot see new
    // ones, so it is stopped and the next GetLocalServer forks another.
    if (g_localServerRunning) {
        stopLocalServer();
        g_localServerRunning = false;
    }
    g_basesPath = basesPath ? basesPath : "";
    // Only 1 and 2 select a variant; another value, such as 3 or -1, becomes 0.
    int variant = setVariant == 1 || setVariant == 2 ? setVariant : 0;
    try {
        if (g_engine == nullptr) throw LyrAVerror(LYRAV_E_NOT_READY);  // LoadBases before Init
        g_engine->loadBases(g_basesPath.c_str(), 0, nullptr, variant);
        const LyrBasesInfo& info = g_engine->basesInfo();
        *bases = ManagerBasesRecord{heapCopy(info.text),
                                    static_cast<int32_t>(info.names),
                                    static_cast<int32_t>(info.entries),
                                    static_cast<int16_t>(info.year),
                                    static_cast<int16_t>(info.day),
                                    static_cast<int16_t>(info.month)};
        *status = 0;
        // Reached only when loadBases and basesInfo did not throw.
        g_basesLoaded = true;
    } catch (const LyrAVerror& error) {
        *status = 4;
        *errorText = heapCopy(engineErrorText(error.code()));
    }
}

void managerGetLocalServer(char** socketPath, int32_t* status, char** text, int16_t*) {
    if (!g_basesLoaded) {
        *status = 4;
        *text = heapCopy("bases are not loaded");
        return;
    }
    // A running server is reused: later callers get the path of the same socket.
    if (g_localServerRunning) {
        *socketPath = heapCopy(g_localServerPath);
        return;
    }
    char buffer[PATH_BUFFER];
    std::string reason;
    if (!createSocketFile(buffer, sizeof buffer, reason)) {
        *status = 3;
        *text = heapCopy("Cannot generate a file for localserver: " + reason);
        return;
    }
    g_localServerPath = buffer;
    int rc = startLocalServer(g_engine, g_localServerPath);
    if (rc != 0) {
        *status = rc;
        *text = heapCopy("local server starting error");
        return;
    }
    // Set only after a successful start, so a failed one is tried again under a new socket name by
    // the next call.
    g_localServerRunning = true;
    *socketPath = heapCopy(g_localServerPath);
}
