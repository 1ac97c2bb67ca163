// The library's refusals, one table: header checks, transport registration,
// connection states, binding and registration.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "rpc.h"
#include "rpc_internal.h"
#include "rpc_test_support.h"
#include "testsupport/tempdir.h"

namespace {

// Only the addresses of these two matter: the table registers the first twice and the second once
// to tell a repeat from a conflict.
void completionA(RpcConnection*, uint32_t, RpcReadBuffer*, RpcReadBuffer*) {}
void completionB(RpcConnection*, uint32_t, RpcReadBuffer*, RpcReadBuffer*) {}

// Sends one header over a socket pair and reads it back with the given
// expectations; answers the code and the ids handed back.
struct HeaderRead {
    int code;
    uint32_t iface;
    uint32_t method;
};
// iface and method go in as the expected ids and come back as whatever RPC_ReadMessage left in
// them. The cases send length 0, so the header is the whole message, and it fits the socket
// buffer, so one thread can write and then read.
HeaderRead readHeader(RpcMessageHeader sent, uint32_t iface, uint32_t method) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    (void)!write(pair[0], &sent, sizeof sent);
    RpcConnection c{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, pair[1], pair[1], nullptr};
    RpcReadBuffer reader{};
    int code = RPC_ReadMessage(&c, &iface, &method, &reader);
    close(pair[0]);
    close(pair[1]);
    return {code, iface, method};
}

// Each refused header also has the wrong kind, 2 instead of 1, so the code returned shows which
// check ran first: interface 9 against 8, then method 6 against 5, and kind last. An expected
// method of 0 accepts any, here 77.
TEST(RpcChecks, HeaderChecksRunInOrder) {
    RPC_InitTransports();
    struct Case {
        const char* what;
        RpcMessageHeader header;
        uint32_t wantIface, wantMethod;
        int code;
    } cases[] = {
        {"wrong interface and kind", {2, 0, 0, 9, 5}, 8, 5, RPC_WRONG_INTERFACE},
        {"wrong method and kind", {2, 0, 0, 8, 6}, 8, 5, RPC_WRONG_METHOD},
        {"wrong kind", {2, 0, 0, 8, 5}, 8, 5, RPC_WRONG_KIND},
        {"any method", {1, 0, 0, 8, 77}, 8, 0, RPC_OK},
        {"exact", {1, 0, 0, 8, 5}, 8, 5, RPC_OK},
    };
    for (const Case& c : cases) {
        HeaderRead r = readHeader(c.header, c.wantIface, c.wantMethod);
        EXPECT_EQ(r.code, c.code) << c.what;
        // The method id is compared only on success; what a refused read leaves in it is not
        // tested.
        if (c.code == RPC_OK) {
            EXPECT_EQ(r.method, c.header.methodId) << c.what;
        }
    }
}

TEST(RpcChecks, RefusalsOfTransportsConnectionsInstancesAndRegistrations) {
    testsupport::TempDir dir;
    std::string path = dir.file("s");
    // A copy by value, so clearing create does not touch the pipe transport's own table.
    RpcTransportOps noCreate = *RPC_PipeTransport();
    noCreate.create = nullptr;

    RPC_BlockSignals(0);
    // With no transports registered, type 2 arrives before the base type 0 and must be refused.
    RPC_ClearTransports();
    int beforeBase = RPC_RegisterTransport(RPC_TRANSPORT_UNIX, RPC_UnixTransport());
    RPC_BlockSignals(1);
    // Checked only after the second RPC_BlockSignals call, so a failure is not reported between
    // the two.
    EXPECT_EQ(beforeBase, RPC_NOT_SUPPORTED) << "type 2 registered before 0";

    RPC_InitTransports();
    // Fetched after the tables are set up again, so the cases below use the registered operations.
    const RpcTransportOps* unixOps = RPC_TransportByType(RPC_TRANSPORT_UNIX);
    RpcInstance* instance = nullptr;
    ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);

    struct Case {
        const char* what;
        std::function<int()> run;
        int code;
    } cases[] = {
        {"a type twice", [] { return RPC_RegisterTransport(RPC_TRANSPORT_PIPE, RPC_PipeTransport()); },
         RPC_TRANSPORT_EXISTS},
        {"mandatory operation missing", [&] { return RPC_RegisterTransport(5, &noCreate); }, RPC_NOT_SUPPORTED},
        {"connect outside state 0",
         [&] {
             // create only opens a socket, so no file appears at path. The state is then forced by
             // hand, and connect must refuse before it touches the socket.
             RpcConnection* c = nullptr;
             unixOps->create(&c, const_cast<char*>(path.c_str()));
             c->state = RPC_STATE_LISTENING;
             int rc = unixOps->connect(c);
             unixOps->destroy(c);
             return rc;
         },
         RPC_BAD_STATE},
        {"listen outside state 0",
         [&] {
             // Here the state is left by a real connect instead of being set by hand, and listen
             // must then refuse.
             RpcConnection* c = nullptr;
             RPC_PipeTransport()->create(&c, nullptr);
             RPC_PipeTransport()->connect(c);
             int rc = RPC_PipeTransport()->listen(c);
             RPC_PipeTransport()->destroy(c);
             return rc;
         },
         RPC_BAD_STATE},
        {"accept on a connection not listening",
         [&] {
             // A freshly created connection is still in state 0, so accept must return at its
             // state check; going on to accept4 would give RPC_SYSTEM instead.
             RpcConnection* c = nullptr;
             RpcConnection* accepted = nullptr;
             unixOps->create(&c, const_cast<char*>(path.c_str()));
             int rc = unixOps->accept(c, &accepted);
             unixOps->destroy(c);
             return rc;
         },
         RPC_NOT_LISTENING},
        {"bind of type 0", [&] { return RPC_BindInstance(instance, RPC_TRANSPORT_BASE, 0, nullptr); },
         RPC_NO_TRANSPORT},
        {"bind of an unknown type", [&] { return RPC_BindInstance(instance, 9, 0, nullptr); }, RPC_NO_TRANSPORT},
        {"first socket endpoint", [&] { return RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str()); },
         RPC_OK},
        {"second socket endpoint",
         [&] { return RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str()); }, RPC_ENDPOINT_EXISTS},
        {"first server registration", [] { return RPC_RegisterServer("checks", rpctest::testDispatch); }, RPC_OK},
        {"second server registration", [] { return RPC_RegisterServer("checks", rpctest::testDispatch); },
         RPC_ALREADY},
        {"client beside the server", [] { return RPC_RegisterClient("checks", nullptr); }, RPC_OK},
        {"client gets its completion", [] { return RPC_RegisterClient("checks", completionA); }, RPC_OK},
        {"same completion again", [] { return RPC_RegisterClient("checks", completionA); }, RPC_OK},
        {"a second completion", [] { return RPC_RegisterClient("checks", completionB); }, RPC_ALREADY},
    };
    // The order of the table matters, since the cases share one instance and the name "checks":
    // the second endpoint and the second server are refused only because the first succeeded, and
    // completionB only because completionA is in place.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.code) << c.what;

    // The refused completionB must not have replaced the one registered before it. This has to be
    // read before the name is unregistered.
    EXPECT_EQ(RPC_FindCompletion(RPC_NameId("checks")), completionA);
    // One call must remove both the server's dispatch function and the client's completion, as the
    // next two checks show.
    RPC_Unregister("checks");
    EXPECT_EQ(RPC_FindDispatch(RPC_NameId("checks")), nullptr);
    EXPECT_EQ(RPC_FindCompletion(RPC_NameId("checks")), nullptr);
    RPC_DestroyInstance(instance, 1);
}

}  // namespace

namespace {

// Each endpoint keeps a pointer to its transport's operations. A repeated init must leave those
// pointers usable, or destroying the instance would go through a dead table. One pipe and one
// socket endpoint cover both transports.
TEST(RpcChecks, InstancesBoundBeforeARepeatedInitStayUsable) {
    testsupport::TempDir dir;
    RPC_InitTransports();
    RpcInstance* instance = nullptr;
    ASSERT_EQ(RPC_NewInstance(&instance), RPC_OK);
    ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_PIPE, 1, nullptr), RPC_OK);
    ASSERT_EQ(RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, dir.file("s").c_str()), RPC_OK);
    RPC_InitTransports();  // as a second start of the engine manager does
    EXPECT_EQ(RPC_DestroyInstance(instance, 1), RPC_OK);
}

}  // namespace
