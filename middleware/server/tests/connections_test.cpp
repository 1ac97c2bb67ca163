#include "connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dispatcherfixture.h"

namespace {

using mwtest::DispatcherTest;

bool g_Ran = false;
struct Probe : ipc::Method {
    void call(Response&, Response&) override { g_Ran = true; }
};

class Connection : public DispatcherTest {
protected:
    Connection() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
    }
    ~Connection() override { ::close(pair[1]); }
    std::unique_ptr<DispatcheredSocket> open(int role, uid_t uid, pid_t pid = 4242) {
        PeerCredentials peer;
        peer.pid = pid;
        peer.uid = uid;
        peer.gid = uid;
        std::unique_ptr<DispatcheredSocket> connection(new DispatcheredSocket(pair[0], peer));
        connection->role = role;
        return connection;
    }
    void deliver(BlocksSocket& connection, int kind, const std::string& name) {
        std::string frame;
        Response(kind, name).toFrame(frame);
        ASSERT_EQ(::write(pair[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        connection.onRead();
    }
    int pair[2];
};

TEST_F(Connection, UpdateProgramsAndScannersMayOnlySendEvents) {
    dispatcher->registerMethod<Probe>("root-stop-middleware");
    for (int role : {BlocksSocket::UPDATER, BlocksSocket::SCANNER}) {
        auto connection = open(role, 0);
        deliver(*connection, Response::KIND_REQUEST, "root-stop-middleware");
        Response answer(connection->pendingOutput().substr(ipc::kFrameHeaderLength));
        EXPECT_EQ(answer.error, "requests are not accepted on this connection");
        EXPECT_FALSE(g_Ran);
        EXPECT_FALSE(connection->isClosing());
        ::close(pair[1]);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
}

TEST_F(Connection, AnUnclassifiedRootPeerEndingAnUpdateIsClosed) {
    auto connection = open(BlocksSocket::UNCLASSIFIED_ROOT, 0);
    deliver(*connection, Response::KIND_EVENT, "basefresh_stop");
    EXPECT_TRUE(connection->isClosing());
    EXPECT_EQ(connection->events(), -1);
    EXPECT_FALSE(dispatcher->hasClient(0));
}

}  // namespace
