// Client pools against real forked servers: acquiring, asynchronous calls
// and their numbers, replies nobody asked for, idle connections and the
// descriptors offered to a poll loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rpc.h"
#include "rpc_pool.h"
#include "rpc_test_support.h"
#include "testsupport/tempdir.h"

namespace {

using rpctest::INTERFACE;

// Time stands still until a test moves it, so idle limits are crossed without sleeping. The value
// is not reset between tests; rely on differences, not on the absolute time.
time_t g_now = 1000000;
time_t fakeClock() { return g_now; }

// The completion callback is given no pool, so SetUp publishes the fixture's pool here for the
// release.
RpcClientPool* g_completionPool = nullptr;
std::vector<std::string> g_completed;  // echoed texts, "<none>" for a lost reply

void recordCompletion(RpcConnection* connection, uint32_t, RpcReadBuffer*, RpcReadBuffer* reply) {
    char* text = nullptr;
    RPC_UnmarshalOps(connection)->readString(reply, &text);
    g_completed.push_back(reply ? (text ? text : "") : "<none>");
    RPC_Free(text);
    if (reply) RPC_PoolRelease(g_completionPool, connection);
}

// Each test gets an empty pool and a private socket path. The server starts only when a test calls
// startServer, so failures without a listener can be tested as well.
class RpcPool : public ::testing::Test {
protected:
    void SetUp() override {
        rpctest::becomeSubreaper();
        RPC_InitTransports();
        RPC_SetClockForTests(fakeClock);
        // The server is forked from this process, so its dispatcher has to be registered before
        // startServer runs.
        ASSERT_EQ(RPC_RegisterServer(INTERFACE, rpctest::testDispatch), RPC_OK);
        ASSERT_EQ(RPC_RegisterClient(INTERFACE, recordCompletion), RPC_OK);
        m_Path = m_Dir.file("pool.sock");
        RPC_PoolInit(&m_Pool);
        g_completionPool = &m_Pool;
        g_completed.clear();
    }
    // The client side goes first, then the server. The group number is copied beforehand because
    // the instance is not read again after RPC_StopServer.
    void TearDown() override {
        RPC_PoolFree(&m_Pool);
        if (m_Server != nullptr) {
            pid_t group = m_Server->serverGroup;
            RPC_StopServer(m_Server);
            EXPECT_TRUE(rpctest::waitGroupGone(group));
            unlink(m_Path.c_str());
        }
        RPC_Unregister(INTERFACE);
        RPC_SetClockForTests(nullptr);
    }
    void startServer() {
        ASSERT_EQ(RPC_NewInstance(&m_Server), RPC_OK);
        ASSERT_EQ(RPC_BindInstance(m_Server, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        // Mode 1 gives each connection its own worker, so a test can keep calls open on two pooled
        // connections at once.
        ASSERT_EQ(RPC_RunServer(m_Server, INTERFACE, 1, rpctest::stopHandlerHook), RPC_OK);
    }
    // The returned pointer is for inspection only: the tests do not destroy the instance
    // themselves but leave it to the pool.
    RpcInstance* attachClient(RpcClientPool* pool) {
        RpcInstance* client = nullptr;
        EXPECT_EQ(RPC_NewInstance(&client), RPC_OK);
        EXPECT_EQ(RPC_BindInstance(client, RPC_TRANSPORT_UNIX, 0, m_Path.c_str()), RPC_OK);
        EXPECT_EQ(RPC_PoolAttach(pool, INTERFACE, client), RPC_OK);
        return client;
    }
    // Sends an Echo on a pooled connection and queues it; answers the number.
    int32_t queueEcho(RpcClientPool* pool, const char* text, RpcConnection** used = nullptr) {
        RpcConnection* c = nullptr;
        EXPECT_EQ(RPC_PoolAcquire(pool, &c, 1), RPC_OK);
        // Real call numbers start at 1, so -1 cannot be mistaken for one.
        if (c == nullptr) return -1;
        RpcBuffer* b = RPC_NewBuffer();
        RPC_MarshalOps(c)->writeString(b, text);
        pid_t worker = 0;
        EXPECT_EQ(RPC_Call(c, RPC_NameId(INTERFACE), RPC_NameId("Echo"), b, &worker), RPC_OK);
        if (used) *used = c;
        // The buffer goes to RPC_QueueCall with the call and is not freed here, unlike the buffer
        // of a call that is never queued.
        return RPC_QueueCall(b, RPC_NameId("Echo"), RPC_NameId(INTERFACE), c, &worker);
    }
    // Reaps until count completions arrived (bounded).
    void reapUntil(RpcClientPool* pool, size_t count) {
        // At most 2000 rounds with 2 ms of sleep, about 4 s, so a missing reply fails the count
        // check below instead of hanging.
        for (int i = 0; i < 2000 && g_completed.size() < count; ++i) {
            RPC_Reap(pool);
            if (g_completed.size() < count) usleep(2000);
        }
        ASSERT_EQ(g_completed.size(), count);
    }
    // Looks at the first endpoint only, which is enough because attachClient binds one address per
    // instance.
    int connectionCount(RpcInstance* instance) { return instance->endpoints->count; }

    testsupport::TempDir m_Dir;
    std::string m_Path;
    RpcClientPool m_Pool{nullptr};
    // Null until startServer runs; TearDown then has no server to stop and no socket file to
    // remove.
    RpcInstance* m_Server = nullptr;
};

TEST_F(RpcPool, AcquireFailures) {
    // A non-null start value shows that the failing call itself clears the pointer.
    RpcConnection* c = reinterpret_cast<RpcConnection*>(1);
    EXPECT_EQ(RPC_PoolAcquire(&m_Pool, &c, 0), RPC_NO_INSTANCE) << "empty pool";
    EXPECT_EQ(c, nullptr);

    attachClient(&m_Pool);  // no socket file behind the address
    EXPECT_EQ(RPC_PoolAcquire(&m_Pool, &c, 1), RPC_SYSTEM) << "noWait returns the first failure";
    EXPECT_NE(m_Pool.nodes, nullptr) << "and keeps the instance";
    EXPECT_EQ(RPC_PoolAcquire(&m_Pool, &c, 0), RPC_NO_INSTANCE) << "waiting drops it after four failures";
    EXPECT_EQ(m_Pool.nodes, nullptr);

    RpcInstance* again = nullptr;
    ASSERT_EQ(RPC_NewInstance(&again), RPC_OK);
    ASSERT_EQ(RPC_PoolAttach(&m_Pool, INTERFACE, again), RPC_OK);
    EXPECT_EQ(RPC_PoolAttach(&m_Pool, INTERFACE, again), RPC_ALREADY);
}

// One counter serves calls and tickets of both pools: the first call gets 1, the ticket on the
// other pool 2, and the call on that pool 3.
TEST_F(RpcPool, CallNumbersStartAtOneAndRiseAcrossPoolsAndTickets) {
    startServer();
    RpcClientPool other;
    RPC_PoolInit(&other);
    attachClient(&m_Pool);
    attachClient(&other);
    EXPECT_EQ(queueEcho(&m_Pool, "one"), 1);
    int ticket = RPC_NewTicket(&other);
    EXPECT_EQ(ticket, 2);
    EXPECT_EQ(queueEcho(&other, "three"), 3);
    void* back = nullptr;
    EXPECT_EQ(RPC_TakeTicket(ticket, &back), RPC_OK);
    EXPECT_EQ(back, &other);
    // Taking a ticket removes it, so the second attempt finds nothing.
    EXPECT_EQ(RPC_TakeTicket(ticket, &back), RPC_NO_ENTRY);

    // A pool with nothing busy answers 0 although the process has calls pending.
    RpcClientPool idle;
    RPC_PoolInit(&idle);
    attachClient(&idle);
    EXPECT_EQ(RPC_Reap(&idle), 0);
    // The two are "one" on m_Pool and "three" on the other pool; the ticket has already been
    // taken. Reaping m_Pool then leaves "three" alone.
    EXPECT_EQ(RPC_PendingCount(), 2);
    reapUntil(&m_Pool, 1);
    EXPECT_EQ(g_completed[0], "one");
    EXPECT_EQ(RPC_PendingCount(), 1);
    RPC_PoolFree(&idle);
    RPC_PoolFree(&other);
    EXPECT_EQ(RPC_PendingCount(), 0) << "freed with its instance, without a completion";
    EXPECT_EQ(g_completed.size(), 1u);
}

TEST_F(RpcPool, UnaskedRepliesAndDiscardedConnections) {
    startServer();
    RpcInstance* client = attachClient(&m_Pool);
    // A busy connection that receives a reply without a pending call is dropped.
    RpcConnection* c = nullptr;
    ASSERT_EQ(RPC_PoolAcquire(&m_Pool, &c, 1), RPC_OK);
    RpcBuffer* b = RPC_NewBuffer();
    RPC_MarshalOps(c)->writeString(b, "unasked");
    pid_t worker = 0;
    ASSERT_EQ(RPC_Call(c, RPC_NameId(INTERFACE), RPC_NameId("Echo"), b, &worker), RPC_OK);
    // This call is never queued, so the buffer still belongs to the test, and the reply will match
    // no pending entry.
    RPC_FreeBuffer(b);
    // The reply must have arrived before the reap. Otherwise a result of 0 could just mean that
    // there was nothing to read yet.
    ASSERT_TRUE(rpctest::waitReadable(c->readFd));
    EXPECT_EQ(RPC_Reap(&m_Pool), 0);
    EXPECT_EQ(connectionCount(client), 0);
    EXPECT_TRUE(g_completed.empty());

    // Discarding a connection drops its pending call without a completion.
    RpcConnection* queued = nullptr;
    queueEcho(&m_Pool, "dropped", &queued);
    EXPECT_EQ(RPC_PendingCount(), 1);
    RPC_PoolDiscard(&m_Pool, queued);
    EXPECT_EQ(RPC_PendingCount(), 0);
    EXPECT_EQ(connectionCount(client), 0);
    EXPECT_EQ(RPC_Reap(&m_Pool), 0);
    EXPECT_TRUE(g_completed.empty());
}

TEST_F(RpcPool, IdleConnectionsBeyondOneCloseAfterTheLimit) {
    startServer();
    RpcInstance* client = attachClient(&m_Pool);
    queueEcho(&m_Pool, "a");
    // The first connection is still busy with "a", so this call needs a second one.
    queueEcho(&m_Pool, "b");
    EXPECT_EQ(connectionCount(client), 2);
    reapUntil(&m_Pool, 2);
    // The two replies come from separate workers and may complete in either order.
    std::sort(g_completed.begin(), g_completed.end());
    EXPECT_EQ(g_completed, (std::vector<std::string>{"a", "b"}));
    // Exactly RPC_IDLE_SECONDS of idleness still keeps both connections; one second more closes
    // the surplus one.
    g_now += RPC_IDLE_SECONDS;
    RPC_Reap(&m_Pool);
    EXPECT_EQ(connectionCount(client), 2) << "not yet past the limit";
    g_now += 1;
    RPC_Reap(&m_Pool);
    EXPECT_EQ(connectionCount(client), 1);
    RPC_Reap(&m_Pool);
    EXPECT_EQ(connectionCount(client), 1) << "one connection per endpoint stays";
}

// The entry is copied, so the vector stays usable after the walk over the pool has ended.
void collectEntry(void* context, const struct pollfd* entry) {
    static_cast<std::vector<struct pollfd>*>(context)->push_back(*entry);
}

// Nothing is reaped until the last line, so both connections stay busy and the pointers to them
// stay valid throughout.
TEST_F(RpcPool, DescriptorsAreOfferedToThePollLoop) {
    startServer();
    attachClient(&m_Pool);
    RpcConnection* a = nullptr;
    RpcConnection* b = nullptr;
    queueEcho(&m_Pool, "a", &a);
    queueEcho(&m_Pool, "b", &b);
    std::vector<struct pollfd> entries;
    RPC_PoolForEachFd(&m_Pool, &entries, collectEntry);
    ASSERT_EQ(entries.size(), 2u);
    for (const pollfd& e : entries) {
        EXPECT_TRUE(e.fd == a->readFd || e.fd == b->readFd);
        EXPECT_EQ(e.events, POLLIN);
        EXPECT_EQ(e.revents, 0);
    }
    static_assert(sizeof(struct pollfd) == 8, "the poll entry is 8 bytes");
    struct pollfd foreign[2] = {{0, POLLIN, 0}, {9999, POLLIN, 0}};
    // Neither entry is a descriptor of the pool, so the answer is 0; replacing just the second one
    // is enough to turn it into 1.
    EXPECT_EQ(RPC_PoolOwnsFd(&m_Pool, foreign, 2), 0);
    foreign[1].fd = b->readFd;
    EXPECT_EQ(RPC_PoolOwnsFd(&m_Pool, foreign, 2), 1);
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    RPC_PoolCollectFds(&m_Pool, &maxFd, &set);
    EXPECT_EQ(maxFd, std::max(a->readFd, b->readFd));
    EXPECT_TRUE(FD_ISSET(a->readFd, &set) && FD_ISSET(b->readFd, &set));
    reapUntil(&m_Pool, 2);
}

std::vector<std::pair<pid_t, int>> g_kills;
// Stands in for kill: it notes the request, signals nobody and reports success.
int recordKill(pid_t pid, int signal) {
    g_kills.emplace_back(pid, signal);
    return 0;
}

// To kill, pid 0 means the caller's own group, -1 every process it may signal, and 1 is init. Of
// the four queued calls only the one with 4242 may therefore lead to a signal.
TEST_F(RpcPool, CancelSignalsOnlyARealWorker) {
    RPC_SetKillForTests(recordKill);
    g_kills.clear();
    // No bytes are sent in this test; the object serves only as the connection that the pending
    // calls belong to.
    RpcConnection dummy{RPC_TRANSPORT_UNIX, RPC_STATE_CONNECTED, -1, -1, nullptr};
    for (pid_t pid : {0, -1, 1, 4242}) {
        RpcBuffer* b = RPC_NewBuffer();
        int32_t number = RPC_QueueCall(b, 1, 2, &dummy, &pid);
        RPC_CancelWorker(number);
    }
    RPC_CancelWorker(999);  // unknown: nothing
    RPC_SetKillForTests(nullptr);
    ASSERT_EQ(g_kills.size(), 1u);
    EXPECT_EQ(g_kills[0], std::make_pair(pid_t{4242}, RPC_CancelSignal()));
    // All four entries point at the local dummy, so they must be dropped before it goes out of
    // scope.
    RPC_DropPending(&dummy);
    EXPECT_EQ(RPC_PendingCount(), 0);
}

}  // namespace
