/*
 * Drives a real engine manager, and the scan server that manager hands out, from one gtest
 * process. SetUp prepares folders, environment, bases and samples; a test then starts the manager,
 * calls init and loadBases, asks getLocalServer for a socket path and gives it to attachLocal
 * before it checks files. The clients and the finished asynchronous calls live in file-level
 * globals, where the plain callback function can reach them. Waiting is done by bounded polling,
 * and TearDown releases the clients before it stops the manager and checks that no process is
 * left.
 */
#include "manager_fixture.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit_bases_dir.h"
#include "kit_sample_set.h"
#include "kit_zip.h"
#include "manager_glue.h"
#include "rpc_pending.h"
#include "sysroot/systempaths.h"

namespace managertest {

namespace {

// Keyed by path, so keep one asynchronous call per path in flight: a later completion takes the
// place of an uncollected one.
std::map<std::string, Completion> g_completions;

// Duplicates the texts, so a stored Completion can be freed apart from the client's own result. A
// null list stays null, because the cancel tests expect null and not an empty text.
void onDone(const char* path, int32_t reserved, int32_t, int32_t, const ScanResultWire* result, int rpcStatus) {
    Completion c;
    c.path = path ? path : "";
    c.reserved = reserved;
    c.result.archive = result->archive;
    c.result.status = result->status;
    for (auto [from, to] : {std::make_pair(result->warnings, &c.result.warnings),
                            std::make_pair(result->viruses, &c.result.viruses),
                            std::make_pair(result->suspicious, &c.result.suspicious),
                            std::make_pair(result->cured, &c.result.cured)})
        *to = from ? strdup(from) : nullptr;
    c.rpcStatus = rpcStatus;
    g_completions[c.path] = c;
}

const ManagerClientOps* g_manager = nullptr;
const LocalServerClientOps* g_sync = nullptr;
const LocalServerAsyncOps* g_async = nullptr;

pid_t g_recorded = 0;
// Takes the place of kill in workerOf: notes the pid that was to be signalled and reports success.
int recordOnly(pid_t pid, int) {
    g_recorded = pid;
    return 0;
}

RpcInstance* clientInstance(const std::string& path) {
    RpcInstance* instance = nullptr;
    EXPECT_EQ(RPC_NewInstance(&instance), RPC_OK);
    EXPECT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str()), RPC_OK);
    return instance;
}

// Tries the condition before reading the clock, so it runs at least once, then about every 5 ms
// until it holds or the time is up.
template <typename Done>
bool waitFor(Done done, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

void ManagerProcess::SetUp() {
    // Orphaned grandchildren are handed to this process, so waitpid can reap them and descendants
    // can find them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    mkdir(m_Dir.file("tmp").c_str(), 0700);
    mkdir(m_Dir.file("root").c_str(), 0700);
    // The environment must be in place before startManager, as forked processes inherit it.
    setenv("TMP", m_Dir.file("tmp").c_str(), 1);
    unsetenv("TEMP");
    setenv("LYR_SYSTEM_ROOT", m_Dir.file("root").c_str(), 1);
    unsetenv("LYR_CORE_PATH");
    LyrSystem::resetSystemRootForTests();
    basekit::writeKitBasesDirectory(bases(), basekit::kitModuleDir());
    lyrkit::writeSamples(m_Dir.file("samples"), lyrkit::kitSamples());
    g_completions.clear();
}

void ManagerProcess::TearDown() {
    detachLocal();
    if (g_manager != nullptr) {
        g_manager->release();
        g_manager = nullptr;
    }
    stopEngineManager();
    EXPECT_TRUE(waitNoDescendants());
    // Completions that no waitCompletion collected still own their texts.
    for (auto& entry : g_completions) ScanResultWire_Free(&entry.second.result);
    g_completions.clear();
    unsetenv("TMP");
    unsetenv("LYR_SYSTEM_ROOT");
    unsetenv("LYR_CORE_PATH");
    LyrSystem::resetSystemRootForTests();
}

void ManagerProcess::startManager() {
    // A test may stop the manager and start it again; the client of the earlier round is released
    // here.
    if (g_manager != nullptr) g_manager->release();
    startEngineManager();
    ASSERT_EQ(Manager_CreateClient(&g_manager), RPC_OK);
    ASSERT_EQ(g_manager->attach(clientInstance(engineManagerSocketPath())), RPC_OK);
}

int16_t ManagerProcess::init(const char* backup, const char* vetDb) {
    int16_t status = -1;
    EXPECT_EQ(Manager_Init(backup, vetDb, 14, 0, &status), RPC_OK)
        << engineManagerSocketPath() << " exists " << access(engineManagerSocketPath().c_str(), F_OK);
    return status;
}

// The RPC result is checked here, the status of the load is left to the caller. With a record
// given, its text passes to the caller, who frees it; without one it is freed here.
int32_t ManagerProcess::loadBases(const std::string& folder, int16_t variant, ManagerBasesRecord* record,
                                  std::string* errorText) {
    ManagerBasesRecord bases{};
    int32_t status = -1;
    char* error = nullptr;
    int16_t replyStatus = 0;
    EXPECT_EQ(Manager_LoadBases(folder.c_str(), variant, &bases, &status, &error, &replyStatus), RPC_OK);
    if (errorText) *errorText = error ? error : "";
    if (record) {
        *record = bases;
    } else {
        free(bases.text);
    }
    free(error);
    return status;
}

std::string ManagerProcess::getLocalServer(int32_t* status, std::string* text) {
    char* path = nullptr;
    char* message = nullptr;
    int32_t s = -1;
    int16_t replyStatus = 0;
    EXPECT_EQ(Manager_GetLocalServer(&path, &s, &message, &replyStatus), RPC_OK);
    std::string result = path ? path : "";
    if (status) *status = s;
    if (text) *text = message ? message : "";
    free(path);
    free(message);
    return result;
}

// Each client gets an RPC instance of its own on the same socket. The flag is set last, and
// detachLocal releases the pair only when it is set.
void ManagerProcess::attachLocal(const std::string& path) {
    detachLocal();
    ASSERT_EQ(LocalServer_CreateClient(&g_sync), RPC_OK);
    ASSERT_EQ(g_sync->attach(clientInstance(path)), RPC_OK);
    LocalServerCallbacks callbacks{onDone};
    ASSERT_EQ(LocalServer_CreateAsyncClient(callbacks, &g_async), RPC_OK);
    ASSERT_EQ(g_async->attach(clientInstance(path)), RPC_OK);
    m_LocalAttached = true;
}

void ManagerProcess::detachLocal() {
    if (!m_LocalAttached) return;
    g_sync->release();
    g_async->release();
    m_LocalAttached = false;
}

// Passing code hands the judgement of the RPC result to the caller; without it anything but RPC_OK
// fails the test. The caller frees the returned texts.
ScanResultWire ManagerProcess::check(const std::string& path, int32_t flags, int32_t seconds, int16_t* rpcStatus,
                                     int* code) {
    ScanResultWire result{};
    int16_t status = -1;
    int rc = LocalServer_CheckFile(path.c_str(), 0, flags, seconds, &result, &status);
    if (code) {
        *code = rc;
    } else {
        EXPECT_EQ(rc, RPC_OK) << path;
    }
    if (rpcStatus) *rpcStatus = status;
    return result;
}

int32_t ManagerProcess::checkAsync(const std::string& path, int32_t reserved, int32_t flags) {
    int32_t number = -1;
    EXPECT_EQ(LocalServer_CheckFileAsync(path.c_str(), reserved, flags, 0, &number), RPC_OK);
    return number;
}

Completion ManagerProcess::waitCompletion(const std::string& path) {
    // The result of the wait is ignored: a time-out shows as a missing entry below and yields a
    // failure plus a Completion with rpcStatus -1.
    waitFor([&] {
        g_async->poll();
        return g_completions.count(path) > 0;
    });
    auto found = g_completions.find(path);
    if (found == g_completions.end()) {
        ADD_FAILURE() << "no completion for " << path;
        return Completion{};
    }
    Completion c = found->second;
    g_completions.erase(found);  // the caller owns the texts now
    return c;
}

// Cancels the call with the kill hook swapped, so the pid lands in g_recorded and no signal goes
// out. The reset to 0 keeps an earlier pid from being returned when the hook is not called.
pid_t ManagerProcess::workerOf(int32_t callNumber) {
    g_recorded = 0;
    RPC_SetKillForTests(recordOnly);
    RPC_CancelWorker(callNumber);
    RPC_SetKillForTests(nullptr);
    return g_recorded;
}

bool ManagerProcess::waitScanning(pid_t worker, const std::string& path) {
    std::string folder = "/proc/" + std::to_string(worker) + "/fd";
    return waitFor([&] {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) return false;
        bool open = false;
        while (dirent* entry = readdir(dir)) {
            char target[4096] = {0};
            // The link holds the resolved name, so path must be absolute and free of symbolic
            // links. readlink adds no terminator, hence the length n.
            ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && path == std::string(target, n)) open = true;
        }
        closedir(dir);
        return open;
    });
}

pid_t ManagerProcess::startScanning(const std::string& path, int32_t reserved, int32_t* callNumber) {
    *callNumber = checkAsync(path, reserved, 0x40);
    pid_t worker = workerOf(*callNumber);
    // Pids 0 and 1 are refused before any wait, so callers can test for a value above 1 before
    // they signal it.
    return worker > 1 && waitScanning(worker, path) ? worker : 0;
}

Completion ManagerProcess::cancelWhileScanning(const std::string& path, int32_t reserved) {
    int32_t call = 0;
    // A non-fatal check: the cancel is still sent and the completion collected when the scan was
    // not seen to start.
    EXPECT_GT(startScanning(path, reserved, &call), 1);
    LocalServer_Cancel(call);
    return waitCompletion(path);
}

std::string ManagerProcess::slowSample(int parts) {
    // Distinct parts: the engine does not look at an object twice.
    lyrkit::ZipWriter outer;
    // With the default 4 parts this makes 4 x 60000 = 240000 entries, named from p0e0 to p3e59999.
    for (int part = 0; part < parts; ++part) {
        lyrkit::ZipWriter inner;
        std::string prefix = "p" + std::to_string(part) + "e";
        for (int i = 0; i < 60000; ++i) inner.add(prefix + std::to_string(i), "x", lyrkit::ZipMethod::Stored);
        outer.add("part" + std::to_string(part) + ".zip", inner.finish(), lyrkit::ZipMethod::Stored);
    }
    std::string path = file("slow" + std::to_string(parts) + ".zip");
    testsupport::writeFile(path, outer.finish());
    return path;
}

// Walks /proc from this process, which is itself left out of the result. Children are listed per
// thread, so each task folder is read; a process that ended meanwhile is skipped.
std::vector<pid_t> descendants() {
    std::vector<pid_t> result;
    std::vector<pid_t> pending{getpid()};
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) continue;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/children");
            pid_t child;
            while (in >> child) {
                result.push_back(child);
                pending.push_back(child);
            }
        }
        closedir(dir);
    }
    return result;
}

bool waitNoDescendants() {
    return waitFor([] {
        // Zombies still count as children, so they are reaped first. This takes the exit status of
        // any child, so a test that needs one must collect it beforehand.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return descendants().empty();
    });
}

bool waitGone(pid_t pid) {
    return waitFor([pid] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // Signal 0 only probes. Another error, such as EPERM, means the process still exists.
        return kill(pid, 0) == -1 && errno == ESRCH;
    });
}

}  // namespace managertest
