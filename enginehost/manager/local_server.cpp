/*
 * Answers CheckFile in processes forked from the manager, turning the engine's result flags into
 * one status and joined name lists. Each call maps the options, arms the time limit, asks the
 * cache whether a scan is needed, runs the engine and then updates the cache record. Cancel, stop
 * and alarm signals reach a running scan through flags, which the engine's callbacks poll and
 * localCheckFile reads again afterwards. Engine, cache and flags are globals, so the code relies
 * on one call at a time in a process.
 */
#include "local_server.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check_flags.h"
#include "enginehost/client/client_scan_result.h"
#include "new_lyrav_engine.h"
#include "scan_cache.h"
#include "scan_signals.h"
#include "sysroot/systempaths.h"

volatile sig_atomic_t g_scanCancelRequested = 0;
volatile sig_atomic_t g_scanStopRequested = 0;

namespace {

// The kernel module's request: accesses of the calling process need no verdict.
const unsigned long MONITOR_IGNORE_CALLER = _IO('K', 0x11);

const int STATUS_CURE_IO_ERROR = 4;
const int STATUS_ERROR = 10;

NewLyrAvEngine* g_engine = nullptr;
std::string g_localServerPath;
RpcInstance* g_localInstance = nullptr;
const RpcGlue::StopHandle* g_localStop = nullptr;
ScanCache* g_cache = nullptr;
// Nonzero while the cache is opened or searched, so the SIGSEGV branch can tell a crash there from
// one in the scan.
volatile sig_atomic_t g_inCache = 0;

// Runs at exit and also ahead of a stop in mid-call; the pointers are cleared, so a second run
// does nothing.
void freeLocalServer() {
    if (g_localInstance != nullptr) {
        RPC_DestroyInstance(g_localInstance, 1);
        g_localInstance = nullptr;
    }
    if (g_cache != nullptr) {
        ScanCache* cache = g_cache;
        g_cache = nullptr;
        cache->close();
        delete cache;
    }
}

// Cancel and alarm set the same flag, so an expired time limit ends a call just as a cancel does.
// The stop signal is ignored after its first arrival.
void onLocalServerSignal(int signal) {
    RPC_EnterCritical();
    if (signal == RPC_StopSignal()) {
        ::signal(RPC_StopSignal(), SIG_IGN);
        g_scanStopRequested = 1;
        RPC_RequestStop();
    } else if (signal == RPC_CancelSignal() || signal == SIGALRM) {
        g_scanCancelRequested = 1;
    } else if (signal == SIGSEGV) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGSEGV, &dfl, nullptr);
        // A crash during cache work removes the cache file, so that a damaged one cannot bring
        // down later processes as well.
        if (g_inCache && g_engine != nullptr && !g_engine->vetDbPath.empty()) unlink(g_engine->vetDbPath.c_str());
        const char* corePath = getenv("LYR_CORE_PATH");
        // Without a core folder that can be read and written, the process ends here with exit code
        // 0 and no core dump.
        if (corePath == nullptr || access(corePath, R_OK | W_OK) != 0) _exit(0);
        char folder[4096];
        snprintf(folder, sizeof folder, "%s/%d", corePath, static_cast<int>(getpid()));
        mkdir(folder, 0755);
        if (chdir(folder) != 0) _exit(0);
        // SIGSEGV is blocked while its handler runs, so this one stays pending until the return;
        // the default action restored above then ends the process in the new folder.
        raise(SIGSEGV);
    }
    RPC_LeaveCritical();
}

void installHandler(int signal, struct sigaction* old = nullptr) {
    struct sigaction action {};
    action.sa_handler = onLocalServerSignal;
    // Interrupted system calls such as read resume by themselves, so a signal does not show up as
    // an I/O error in the scan.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, old);
}

void initLocalServerChild() {
    installHandler(RPC_CancelSignal());
    installHandler(RPC_StopSignal());
    installHandler(SIGSEGV);
    g_cache = nullptr;
    std::string device = LyrSystem::systemPath(LyrSystem::MONITOR_DEVICE);
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    // Without the device the server simply runs on without this request.
    if (fd != -1) {
        ioctl(fd, MONITOR_IGNORE_CALLER);
        close(fd);
    }
    atexit(freeLocalServer);
}

char* joined(const std::vector<std::string>& names) { return strdup(EngineClient::joinNames(names).c_str()); }

void fillTexts(ScanResultWire* result, const ScanResult& found) {
    result->warnings = joined(found.warnings);
    result->viruses = joined(found.infected);
    result->suspicious = joined(found.suspicious);
    result->cured = joined(found.cured);
}

void openCache(uint32_t options) {
    const LyrBasesInfo& info = g_engine->basesInfo();
    try {
        // The raw global takes over ownership; freeLocalServer closes and deletes the cache.
        g_cache = makeScanCache(g_engine->vetDbPath, options, static_cast<uint8_t>(info.day),
                                static_cast<uint8_t>(info.month), info.year, g_engine->vetDays)
                      .release();
    } catch (...) {
        g_cache = nullptr;  // tried again by the next call
    }
}

// Ends the alarm of a call on every way out.
struct CallAlarm {
    // 0 seconds means no time limit, and then neither the alarm nor its handler is touched.
    explicit CallAlarm(int32_t seconds) : active(seconds != 0) {
        if (!active) return;
        // The handler goes in before the alarm is armed, because the default action of SIGALRM
        // would end the process.
        installHandler(SIGALRM, &previous);
        alarm(static_cast<unsigned>(seconds));
    }
    ~CallAlarm() {
        if (!active) return;
        // Disarmed before the previous handler returns, so a late alarm cannot reach it.
        alarm(0);
        sigaction(SIGALRM, &previous, nullptr);
    }
    bool active;
    struct sigaction previous {};
};

}  // namespace

void blockScanSignals(bool unblock) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, RPC_StopSignal());
    sigaddset(&set, RPC_CancelSignal());
    sigaddset(&set, SIGALRM);
    sigprocmask(unblock ? SIG_UNBLOCK : SIG_BLOCK, &set, nullptr);
}

int startLocalServer(NewLyrAvEngine* engine, const std::string& path) {
    g_engine = engine;
    g_localServerPath = path;
    // Reset before the fork, as the server process inherits their values.
    g_scanCancelRequested = 0;
    g_scanStopRequested = 0;
    RpcInstance* instance = nullptr;
    if (RPC_NewInstance(&instance) != RPC_OK) return 6;
    if (RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str()) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        return 6;
    }
    g_localInstance = instance;
    LocalServerTable table{nullptr, localCheckFile};
    RpcServerRegistration registration{instance, 1};
    if (LocalServer_RegisterServer(&registration, &table, initLocalServerChild) != RPC_OK) {
        // Without the registration a later start can try again.
        RPC_Unregister("server_local");
        RPC_DestroyInstance(instance, 1);
        g_localInstance = nullptr;
        unlink(path.c_str());
        return 6;
    }
    g_localStop = table.stopHandle;
    return 0;
}

void stopLocalServer() {
    if (g_localStop == nullptr || g_localInstance == nullptr) return;
    g_localStop->stop();
    unlink(g_localServerPath.c_str());
    g_localStop = nullptr;
    g_localInstance = nullptr;
}

void localCheckFile(const char* path, int32_t, int32_t flags, int32_t seconds, ScanResultWire* result,
                    int16_t* rpcStatus) {
    result->status = 0;
    // A cancel left over from an earlier call must not end this one.
    g_scanCancelRequested = 0;
    uint32_t options = checkFileOptions(flags);
    if (g_scanCancelRequested) {
        g_scanCancelRequested = 0;
        *rpcStatus = 1;
        return;
    }
    NewLyrAvEngine& engine = *g_engine;
    // The engine's callbacks reach the reply and the path of the call through these members.
    engine.currentResult = result;
    engine.currentPath = path ? path : "";
    result->archive = 0;
    result->status = 0;
    // The callbacks only set these flags, so without the reset a file would inherit those of the
    // one before.
    engine.clearObjectFlags();
    uint32_t f = 0;
    ScanResult found;
    {
        // Lives to the end of this block, so the limit covers both cache work and scan, and the
        // early return below disarms it too.
        CallAlarm callAlarm(seconds);

        g_inCache = 1;
        bool blocked = false;
        if (!engine.vetDbPath.empty() && g_cache == nullptr) {
            // A signal that arrives while blocked is delivered at the unblocking, so its flag is
            // still seen. In the call that opens the cache, the lookup is covered as well.
            blockScanSignals(false);
            blocked = true;
            openCache(options);
        }
        bool usable = false, known = false, skip = false;
        if (g_cache != nullptr) {
            try {
                known = g_cache->lookup(engine.currentPath, usable, engine.mailFlag);
                // A skipped scan leaves f at 0, which becomes status 0.
                skip = known && !g_cache->isChecked();
            } catch (...) {
                // After a failed lookup the file is scanned as unknown and its cache record is
                // left alone.
                usable = known = false;
            }
        }
        if (blocked) blockScanSignals(true);
        if (!skip) {
            g_inCache = 0;
            // onCureRequest reads these to decide whether a cure is allowed.
            engine.currentFlags = options;
            try {
                f = engine.scanFile(engine.currentPath.c_str(), options, &found);
            } catch (const LyrAVerror&) {
                // An engine that gives up because of a cancel or a stop ends
                // the call as cancelled or stopped, not as a scan error.
                if (!g_scanCancelRequested && !g_scanStopRequested) {
                    // onCureRequest sets this status when the backup copy failed, and that failure
                    // also cancels the scan. The status is kept and the names found so far are
                    // returned.
                    if (result->status == STATUS_CURE_IO_ERROR)
                        fillTexts(result, found);
                    else
                        result->status = STATUS_ERROR;
                    return;
                }
                f = 0;
            }
            // With no result flags, the notes taken per object decide, in this order: corrupted
            // ends as status 8, protected as 7, error as 10.
            if (f == 0) {
                if (engine.objectCorrupted)
                    f = 0x200;
                else if (engine.objectProtected)
                    f = 0x100;
                else if (engine.objectError)
                    f = 0x800;
            }
            if (g_cache != nullptr && usable) {
                blockScanSignals(false);
                // A scan cut short by a cancel or a stop is never recorded as clean.
                bool cut = g_scanCancelRequested || g_scanStopRequested;
                try {
                    // A finished scan without flags is stored. One that was cut short loses its
                    // record, and a file with flags loses it only if it was known.
                    if (f == 0 && !cut)
                        g_cache->store();
                    else if (f == 0 || known)
                        g_cache->remove();
                } catch (...) {
                }
                blockScanSignals(true);
            }
        }
    }
    g_inCache = 0;
    // Tested before the cancel, so a stop wins when both are set.
    if (g_scanStopRequested) {
        freeLocalServer();
        RPC_Fatal();
    }
    // A cancelled or timed-out call reports rpcStatus 1 with status 0 and no names, whatever the
    // scan had found.
    if (g_scanCancelRequested) {
        g_scanCancelRequested = 0;
        result->status = 0;
        *rpcStatus = 1;
        return;
    }
    // A failed backup copy keeps its status even when the scan itself returned normally.
    if (result->status != STATUS_CURE_IO_ERROR) result->status = checkFileStatus(f);
    fillTexts(result, found);
}
