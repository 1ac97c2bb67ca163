/*
 * Checks the ways in which a non-blocking connect on a local socket can end: at once, later from
 * the poll loop, or by a write timeout. While the connect is under way the connector stands in as
 * the socket's handler, and the earlier handler is back when it has ended. A client object counts
 * the outcomes, so a double report would show. The tests that need a connect under way first fill
 * a listener's queue, then connect, and only then run the manager.
 */
#include "net/connector.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/local_socket.h"
#include "net/manager.h"
#include "net/null_handler.h"
#include "net_test_support.h"
#include "testsupport/tempdir.h"

namespace {

// The receiver that the connector reports to. It keeps the connected socket, so it holds a
// reference until a test resets it.
class Client {
public:
    void onConnected(const Net::LocalSocketPtr& socket) {
        ++connected;
        this->socket = socket;
    }
    void onConnectFailed() { ++failed; }

    int connected = 0;
    int failed = 0;
    Net::LocalSocketPtr socket;
};

typedef Net::Connector<Net::LocalSocket, Client> LocalConnector;

class ConnectorTest : public ::testing::Test {
protected:
    sockaddr_un address(const std::string& path) {
        sockaddr_un a;
        EXPECT_TRUE(Net::makeLocalAddress(path.c_str(), &a));
        return a;
    }
    // The address is a local variable and gone when this returns, so a connect still under way
    // cannot go back to it.
    void connect(const Net::LocalSocketPtr& socket, const std::string& path) {
        sockaddr_un a = address(path);
        connector->connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a, client);
    }
    // A listener whose queue is full, so that the next non-blocking connect
    // cannot finish at once.
    std::string fullListener() {
        const std::string path = dir.file("full");
        EXPECT_EQ(Net::IO_OK, listener.listen(path.c_str(), 0)) << listener.errorText();
        sockaddr_un a = address(path);
        for (int i = 0; i < 64; ++i) {
            // Nobody accepts, so each connect takes a place in the queue until one fails with
            // EAGAIN, which is how Linux reports a full queue to a non-blocking local socket. That
            // last descriptor is stored too, so TearDown() closes it with the others.
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            queued.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                EXPECT_EQ(EAGAIN, errno);
                return path;
            }
        }
        ADD_FAILURE() << "the listener's queue never filled";
        return path;
    }
    void TearDown() override {
        for (int fd : queued) ::close(fd);
    }

    nettest::ScopedFakeClock clock;
    testsupport::TempDir dir;
    boost::shared_ptr<Net::Manager> manager = boost::make_shared<Net::Manager>();
    boost::shared_ptr<Client> client = boost::make_shared<Client>();
    boost::shared_ptr<LocalConnector> connector = boost::make_shared<LocalConnector>(manager);
    // Stands for the handler a socket had before the connect. The tests compare pointers to see
    // that this very object is back.
    Net::HandlerPtr previous = boost::make_shared<Net::NullHandler>();
    Net::LocalSocket listener;
    std::vector<int> queued;
};

TEST_F(ConnectorTest, ImmediateSuccessNeedsNoRegistration) {
    const std::string path = dir.file("sock");
    ASSERT_EQ(Net::IO_OK, listener.listen(path.c_str(), 5));
    // The socket starts without a descriptor (-1); the connect creates it.
    auto socket = boost::make_shared<Net::LocalSocket>(previous, -1, -1, -1, false);
    connect(socket, path);
    EXPECT_EQ(1, client->connected);
    EXPECT_EQ(0, client->failed);
    EXPECT_EQ(socket, client->socket);
    EXPECT_EQ(previous, socket->handler());
    EXPECT_FALSE(socket->connecting());
    // The client's reference goes first, so the one left is this test's own pointer.
    client->socket.reset();
    EXPECT_EQ(1, socket.use_count()) << "the loop holds no registration";
}

TEST_F(ConnectorTest, RefusalFailsAtOnceWithTheText) {
    // A path that is bound without listen() exists but refuses connections, while the other path
    // does not exist at all; the two give different error codes.
    const std::string bound = dir.file("bound-not-listening");
    int raw = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = address(bound);
    ASSERT_EQ(0, bind(raw, reinterpret_cast<sockaddr*>(&a), sizeof a));
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir.file("nobody"), ENOENT}, {bound, ECONNREFUSED}};
    for (const Case& c : cases) {
        // A fresh client for each case, so the counts start from zero.
        client = boost::make_shared<Client>();
        auto socket = boost::make_shared<Net::LocalSocket>(previous, -1, -1, -1, false);
        connect(socket, c.path);
        EXPECT_EQ(0, client->connected);
        EXPECT_EQ(1, client->failed);
        EXPECT_EQ(std::string("connect():") + strerror(c.error), socket->errorText());
        EXPECT_EQ(c.error, socket->errorCode());
        // A failed attempt leaves no descriptor behind in the socket.
        EXPECT_EQ(-1, socket->fd());
    }
    ::close(raw);
}

TEST_F(ConnectorTest, ConnectUnderWayEndsFromPollOutWithTheHandlerBack) {
    const std::string path = fullListener();
    auto socket = boost::make_shared<Net::LocalSocket>(previous, -1, -1, -1, false);
    connect(socket, path);
    // Neither outcome may be reported yet; until one is, the connector is the handler that the
    // loop calls.
    ASSERT_EQ(0, client->connected + client->failed);
    EXPECT_EQ(connector, socket->handler());
    // The EAGAIN left the socket unconnected, and Linux reports such a socket as ready at once.
    // Being writable is thus no proof of a connection, and the outcome here is ENOTCONN.
    manager->run(true);
    EXPECT_EQ(previous, socket->handler());
    // The queue never took it: reported as the failure it is, never as a
    // connection without a peer.
    EXPECT_EQ(0, client->connected);
    EXPECT_EQ(1, client->failed);
    EXPECT_EQ(std::string("connect():") + strerror(ENOTCONN), socket->errorText());
    // Another pass must not report the same connect twice.
    manager->run(true);
    EXPECT_EQ(1, client->connected + client->failed);
}

TEST_F(ConnectorTest, WriteTimeoutEndsTheConnect) {
    const std::string path = fullListener();
    // The 3 is the write timeout in seconds, which also limits the connect.
    auto socket = boost::make_shared<Net::LocalSocket>(previous, -1, 3, -1, false);
    connect(socket, path);
    ASSERT_EQ(connector, socket->handler());
    // Takes the place of the real poll, which would report this socket as ready. It moves the
    // clock on by 3000 / 1000 = 3 seconds and returns 0, as poll does on a timeout.
    clock->script = [this](pollfd*, nfds_t, int timeoutMs) {
        clock->t += timeoutMs / 1000;  // the connect never becomes writable
        return 0;
    };
    manager->run(true);
    EXPECT_EQ(3000, clock->waits().at(0));
    EXPECT_EQ(previous, socket->handler());
    EXPECT_EQ(0, client->connected);
    EXPECT_EQ(1, client->failed);
    // No system call failed, so a timeout leaves no error text.
    EXPECT_STREQ("", socket->errorText());
    manager->run(true);
    EXPECT_EQ(1, client->failed);
}

TEST_F(ConnectorTest, ReadableConnectorThrows) {
    const std::string path = fullListener();
    auto socket = boost::make_shared<Net::LocalSocket>(previous, -1, -1, -1, false);
    connect(socket, path);
    try {
        socket->handler()->poll_in(socket);
        FAIL() << "no exception";
    } catch (const Net::Error& e) {
        EXPECT_STREQ("Connector: poll_in()", e.what());
        EXPECT_EQ(0, e.errorNumber());
    }
    // The exception changes nothing: the connector is still the handler, and it counts as busy
    // while the connect is under way.
    EXPECT_TRUE(socket->handler()->isBusy(socket));
}

}  // namespace
