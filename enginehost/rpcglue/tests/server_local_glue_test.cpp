// The "server_local" interface with a real forked mode-1 test server:
// asynchronous calls on their own connections and workers, cancel, a worker
// that dies, lying acknowledgements and the synchronous client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rpc_test_support.h"
#include "server_local_glue.h"
#include "testsupport/tempdir.h"

namespace {

// Written by the signal handler and read by the waiting loop in testCheckFile, hence the type.
// Each worker is a process and has its own copy.
volatile sig_atomic_t g_cancelled = 0;
void onCancel(int) { g_cancelled = 1; }

// Runs in the new server process. Signal handlers survive a fork, so workers forked later inherit
// the cancel handler installed here.
void localHook() {
    rpctest::stopHandlerHook();
    struct sigaction action {};
    action.sa_handler = onCancel;
    sigemptyset(&action.sa_mask);
    sigaction(RPC_CancelSignal(), &action, nullptr);
}

char* copy(const std::string& text) { return strdup(text.c_str()); }

// Reports the serving worker's pid in warnings and the path in viruses. A
// path "block:FILE" writes the pid to FILE and waits for the cancel signal,
// which it answers with rpcStatus 1; "empty" answers four empty lists.
void testCheckFile(const char* path, int32_t reserved, int32_t flags, int32_t, ScanResultWire* result,
                   int16_t* rpcStatus) {
    std::string p = path ? path : "";
    // The record was zeroed by the caller, so returning at once leaves four null texts and zero
    // numbers.
    if (p == "empty") return;
    // Echoing the two arguments lets the tests check that each reply belongs to its own request.
    result->archive = reserved;
    result->status = flags;
    result->warnings = copy(std::to_string(getpid()));
    result->viruses = copy(p);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (p.rfind("block:", 0) != 0) return;
    sigset_t cancel, old;
    sigemptyset(&cancel);
    sigaddset(&cancel, RPC_CancelSignal());
    // The cancel signal is blocked before the pid is published, because the test may send it as
    // soon as it sees the file. Otherwise a signal landing between the check of g_cancelled and
    // the sleep would be missed; sigsuspend restores the old mask and sleeps in one step.
    sigprocmask(SIG_BLOCK, &cancel, &old);
    // The prefix has six characters, so "block:/tmp/two.pid" gives "/tmp/two.pid".
    std::string file = p.substr(6);
    { std::ofstream(file + ".tmp") << getpid(); }
    // The rename makes the finished file appear in one step, so waitPidFile cannot read half a
    // pid.
    rename((file + ".tmp").c_str(), file.c_str());
    while (!g_cancelled && !RPC_StopRequested()) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (g_cancelled) *rpcStatus = 1;
    // Cleared so that a later call in the same worker does not start out cancelled.
    g_cancelled = 0;
}

// Holds copies, because the callback's path and texts are valid only while it runs.
struct Done {
    std::string path;
    int32_t reserved;
    int32_t archive;
    std::string warnings;
    int rpcStatus;
};
// Keyed by path: two calls with the same path would count as one in pollUntil, so the calls of a
// test need distinct paths.
std::map<std::string, Done> g_done;

void recordDone(const char* path, int32_t reserved, int32_t, int32_t, const ScanResultWire* result, int rpcStatus) {
    std::string p = path ? path : "";
    g_done[p] = Done{p, reserved, result->archive, result->warnings ? result->warnings : "", rpcStatus};
}

std::vector<std::pair<pid_t, int>> g_kills;
// Stands in for kill: notes the target and the signal, then really sends it so that the blocked
// worker wakes up.
int recordAndKill(pid_t pid, int signal) {
    g_kills.emplace_back(pid, signal);
    return kill(pid, signal);
}

// Each test gets a fresh server whose calls run in worker processes. The asynchronous client is
// started only by the tests that want it, some of them against another socket.
class LocalServerGlue : public ::testing::Test {
protected:
    void SetUp() override {
        rpctest::becomeSubreaper();
        RPC_InitTransports();
        g_done.clear();
        m_Path = m_Dir.file("local.sock");
        RpcInstance* server = nullptr;
        ASSERT_EQ(RPC_NewInstance(&server), RPC_OK);
        ASSERT_EQ(RPC_BindInstance(server, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        m_Table = LocalServerTable{nullptr, testCheckFile};
        RpcServerRegistration registration{server, 1};
        ASSERT_EQ(LocalServer_RegisterServer(&registration, &m_Table, localHook), RPC_OK);
        m_Group = server->serverGroup;
    }
    void TearDown() override {
        // Null when a test never started the client or has already released it.
        if (m_Async) m_Async->release();
        m_Table.stopHandle->stop();
        EXPECT_TRUE(rpctest::waitGroupGone(m_Group));
        unlink(m_Path.c_str());
    }
    // Uses EXPECT because ASSERT returns without a value and so fits only void functions.
    static RpcInstance* clientInstance(const std::string& path) {
        RpcInstance* client = nullptr;
        EXPECT_EQ(RPC_NewInstance(&client), RPC_OK);
        EXPECT_EQ(RPC_BindInstance(client, RPC_TRANSPORT_UNIX, 0, path.c_str()), RPC_OK);
        return client;
    }
    void startAsync(const std::string& path) {
        LocalServerCallbacks callbacks{recordDone};
        ASSERT_EQ(LocalServer_CreateAsyncClient(callbacks, &m_Async), RPC_OK);
        // Kept so that tests can look at the number of open connections on its endpoint.
        m_AsyncInstance = clientInstance(path);
        ASSERT_EQ(m_Async->attach(m_AsyncInstance), RPC_OK);
    }
    // Completions run inside poll, so g_done grows only while this loop turns. At most 2000 rounds
    // with pauses of 2 ms give up after roughly 4 seconds.
    void pollUntil(size_t count) {
        for (int i = 0; i < 2000 && g_done.size() < count; ++i) {
            m_Async->poll();
            if (g_done.size() < count) usleep(2000);
        }
        ASSERT_EQ(g_done.size(), count);
    }
    // Returns 0 after roughly 4 seconds without a pid; the callers' check for a value above 1
    // turns that into a failure before anything is signalled.
    pid_t waitPidFile(const std::string& file) {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(file);
            pid_t pid = 0;
            if (in >> pid && pid > 0) return pid;
            usleep(2000);
        }
        return 0;
    }

    testsupport::TempDir m_Dir;
    std::string m_Path;
    pid_t m_Group = 0;
    LocalServerTable m_Table{};
    const LocalServerAsyncOps* m_Async = nullptr;
    RpcInstance* m_AsyncInstance = nullptr;
};

TEST_F(LocalServerGlue, ThreeCallsThreeWorkersAndACancelThatReachesOnlyItsOwn) {
    startAsync(m_Path);
    std::string blockFile = m_Dir.file("two.pid");
    std::string paths[3] = {"/files/one", "block:" + blockFile, "/files/three"};
    int32_t numbers[3] = {0, 0, 0};
    // Nothing polls between the calls, so all three are under way together and each needs its own
    // connection, which the count of 3 confirms.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(LocalServer_CheckFileAsync(paths[i].c_str(), 101 + i, 0x40, 0, &numbers[i]), RPC_OK);
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 2);
    EXPECT_EQ(numbers[2], 3);
    EXPECT_EQ(m_AsyncInstance->endpoints->count, 3);
    // The first and third calls finish while the second still blocks, so one slow file does not
    // hold up the others.
    pollUntil(2);
    EXPECT_EQ(g_done.count(paths[1]), 0u);
    // Once the pid file exists the worker is inside the call with the signal blocked, so a cancel
    // sent now cannot be lost.
    pid_t blocked = waitPidFile(blockFile);
    ASSERT_GT(blocked, 1);

    RPC_SetKillForTests(recordAndKill);
    g_kills.clear();
    m_Async->cancel(numbers[1]);
    RPC_SetKillForTests(nullptr);
    // Exactly one signal went out, and it went to the blocked worker alone.
    ASSERT_EQ(g_kills.size(), 1u);
    EXPECT_EQ(g_kills[0], std::make_pair(blocked, RPC_CancelSignal()));
    pollUntil(3);

    std::set<std::string> workers;
    for (int i = 0; i < 3; ++i) {
        const Done& d = g_done[paths[i]];
        EXPECT_EQ(d.reserved, 101 + i);
        EXPECT_EQ(d.archive, 101 + i) << "the server saw the reserved value too";
        // Only the cancelled call, at index 1, reports status 1; it still delivers its record.
        EXPECT_EQ(d.rpcStatus, i == 1 ? 1 : 0);
        workers.insert(d.warnings);
        EXPECT_EQ(getpgid(std::atoi(d.warnings.c_str())), m_Group);
    }
    // Three different pids: each call was served by a worker of its own.
    EXPECT_EQ(workers.size(), 3u);
    EXPECT_EQ(workers.count(std::to_string(blocked)), 1u);
    EXPECT_EQ(m_Async->poll(), 0) << "nothing busy any more";
}

TEST_F(LocalServerGlue, AWorkerKilledDuringACallCompletesWithTwelve) {
    startAsync(m_Path);
    std::string blockFile = m_Dir.file("dies.pid");
    std::string path = "block:" + blockFile;
    int32_t number = 0;
    ASSERT_EQ(LocalServer_CheckFileAsync(path.c_str(), 77, 0, 0, &number), RPC_OK);
    pid_t worker = waitPidFile(blockFile);
    ASSERT_GT(worker, 1);
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    pollUntil(1);
    EXPECT_EQ(g_done[path].rpcStatus, RPC_NO_REPLY);
    EXPECT_EQ(g_done[path].reserved, 77);
    // The record is empty when no reply came, and recordDone turns the null text into an empty
    // string. The reserved value survives because it is decoded from the request.
    EXPECT_EQ(g_done[path].warnings, "");
    EXPECT_EQ(m_AsyncInstance->endpoints->count, 0) << "the broken connection is gone";
    EXPECT_EQ(RPC_PendingCount(), 0);
}

TEST_F(LocalServerGlue, TheSynchronousClientAndTheSharedRegistration) {
    // The asynchronous client is started first so that both clients share one interface name in
    // this process.
    startAsync(m_Path);
    const LocalServerClientOps* sync = nullptr;
    ASSERT_EQ(LocalServer_CreateClient(&sync), RPC_OK);
    ASSERT_EQ(sync->attach(clientInstance(m_Path)), RPC_OK);
    ScanResultWire result{};
    int16_t rpcStatus = -1;
    ASSERT_EQ(LocalServer_CheckFile("empty", 0, 0, 0, &result, &rpcStatus), RPC_OK);
    EXPECT_EQ(result.archive, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.warnings, nullptr);
    EXPECT_EQ(result.viruses, nullptr);
    EXPECT_EQ(result.suspicious, nullptr);
    EXPECT_EQ(result.cured, nullptr);
    EXPECT_EQ(rpcStatus, 0);
    // Reusing the record without freeing it is fine here, since the call before left all its texts
    // null.
    ASSERT_EQ(LocalServer_CheckFile("/files/x", 5, 0x404, 0, &result, &rpcStatus), RPC_OK);
    EXPECT_EQ(result.status, 0x404);
    EXPECT_STREQ(result.viruses, "/files/x");
    ScanResultWire_Free(&result);

    // The synchronous client registered no completion function, yet the one of the asynchronous
    // client is still in place.
    EXPECT_EQ(RPC_FindCompletion(RPC_NameId("server_local")), LocalServer_OnReply);
    sync->release();
    EXPECT_EQ(RPC_FindCompletion(RPC_NameId("server_local")), nullptr) << "gone for the other client too";
}

// A peer that acknowledges every request with the given pid and never replies.
pid_t startLiar(const std::string& path, int32_t ackPid) {
    // The pipe tells the parent when the child is listening, so the client cannot try to connect
    // too early.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child != 0) {
        // The parent's write end has to be closed, or a child that dies before reporting would
        // leave the read below waiting forever.
        close(ready[1]);
        char byte;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        return child;
    }
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed structure, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0)
        _exit(1);
    (void)!write(ready[1], "r", 1);
    int c = accept(listener, nullptr, nullptr);
    RpcMessageHeader request;
    if (read(c, &request, sizeof request) == sizeof request) {
        std::vector<char> payload(request.length);
        (void)!read(c, payload.data(), payload.size());
        // Interface and method are echoed from the request, so the pid is what the client has to
        // object to.
        RpcMessageHeader ack{1, 0, static_cast<uint32_t>(ackPid), request.interfaceId, request.methodId};
        (void)!write(c, &ack, sizeof ack);
    }
    char byte;
    // Keeps the connection open until the client closes it, so the call fails because of the pid
    // and not because of a lost peer.
    while (read(c, &byte, 1) > 0) {
    }
    _exit(0);
}

TEST_F(LocalServerGlue, AnAcknowledgementWithoutARealPidFailsTheCall) {
    // For kill, 0 means the caller's own process group and -1 every process it may signal, while 1
    // is the init process. A cancel sent to any of them would hit the wrong target, so the call
    // must fail.
    for (int32_t lie : {0, -1, 1}) {
        // Adding 1 keeps a minus sign out of the name: 0, -1 and 1 give liar1, liar0 and liar2.
        std::string liarPath = m_Dir.file("liar" + std::to_string(lie + 1) + ".sock");
        pid_t liar = startLiar(liarPath, lie);
        ASSERT_GT(liar, 0);
        startAsync(liarPath);
        int32_t number = 99;
        EXPECT_EQ(LocalServer_CheckFileAsync("/files/y", 1, 0, 0, &number), RPC_SYSTEM) << "pid " << lie;
        EXPECT_EQ(RPC_PendingCount(), 0) << "nothing to cancel";
        // The release comes before waitpid because the liar exits only once its connection is
        // closed. Clearing the pointer keeps TearDown from releasing the client again.
        m_Async->release();
        m_Async = nullptr;
        int status = 0;
        EXPECT_EQ(waitpid(liar, &status, 0), liar);
    }
}

}  // namespace
