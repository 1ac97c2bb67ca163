#include "connections.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <vector>

#include "dispatcherfixture.h"
#include "programsettings.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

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
    ~Connection() override {
        if (pair[1] >= 0) ::close(pair[1]);
    }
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

// A peer that sends its last frames and leaves before reading its answers: the
// answer that cannot go out is dropped, and the frames it sent are still taken.
TEST_F(Connection, APeerThatLeftIsStillReadToItsEnd) {
    dispatcher->registerMethod<Probe>("root-stop-middleware");
    g_Ran = false;
    auto connection = open(BlocksSocket::CLIENT, 0);
    deliver(*connection, Response::KIND_REQUEST, "no-such-method");
    ASSERT_FALSE(connection->pendingOutput().empty());
    std::string last;
    Response(Response::KIND_REQUEST, "root-stop-middleware").toFrame(last);
    ASSERT_EQ(::write(pair[1], last.data(), last.size()), static_cast<ssize_t>(last.size()));
    ::close(pair[1]);
    pair[1] = -1;
    connection->afterRead();
    EXPECT_FALSE(connection->isClosing()) << "its last frame is still to be read";
    EXPECT_TRUE(connection->pendingOutput().empty());
    connection->onRead();
    EXPECT_TRUE(g_Ran);
    connection->onRead();
    EXPECT_TRUE(connection->isClosing()) << "its end of file closes the connection";
}

int g_Calls = 0;
struct CountingProbe : ipc::Method {
    void call(Response&, Response&) override { ++g_Calls; }
};

// A peer that wrote more than one read takes and left (a fast scanner's last
// events): the loop sees its hang-up, or the reset its unread answers cause,
// after one read, and every frame is still taken before the connection closes.
TEST_F(Connection, EveryFrameOfAPeerThatLeftIsTakenAtItsHangUp) {
    dispatcher->registerMethod<CountingProbe>("root-stop-middleware");
    std::string frame;
    Response(Response::KIND_REQUEST, "root-stop-middleware").toFrame(frame);
    const int frames = 3 * BlocksSocket::READ_SIZE / static_cast<int>(frame.size()) + 7;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "hang-up");
        g_Calls = 0;
        auto connection = open(BlocksSocket::CLIENT, 0);
        if (reset) {
            // An answer the peer never reads makes its close a reset.
            const char unread = 'x';
            ASSERT_EQ(::write(pair[0], &unread, 1), 1);
        }
        std::string burst;
        for (int i = 0; i < frames; ++i) burst += frame;
        ASSERT_EQ(::write(pair[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
        ::close(pair[1]);
        pair[1] = -1;
        connection->onRead();
        ASSERT_LT(g_Calls, frames) << "one read takes only a part";
        EXPECT_FALSE(connection->isClosing());
        if (reset)
            connection->onError();
        else
            connection->onHangup();
        EXPECT_EQ(frames, g_Calls);
        EXPECT_TRUE(connection->isClosing());
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
}

bool rpcReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

time_t g_Now = 1000;
time_t fakeNow() { return g_Now; }

// Writes the bytes and lets the connection read until nothing is left.
void feed(BlocksSocket& connection, int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size() || rpcReadable(connection.fd())) {
        if (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 65536));
            if (n > 0) done += size_t(n);
        }
        if (connection.isClosing()) return;
        connection.onRead();
    }
}

// Unfinished frames: all connections together hold at most the bound (the
// largest goes first), and a frame that does not come whole in time closes
// its connection.
TEST_F(Connection, UnfinishedFramesAreBoundedInAllAndInTime) {
    struct Restore {
        ~Restore() {
            MiddlewareSettings::resetForTests();
            BlocksSocket::setClockForTests(nullptr);
        }
    } restore;
    MiddlewareSettings::MaxBufferedBytes = 100000;
    MiddlewareSettings::FrameTimeout = 30;
    BlocksSocket::setClockForTests(fakeNow);
    const size_t before = BlocksSocket::bufferedBytes();
    std::vector<int> peers;
    std::vector<std::unique_ptr<DispatcheredSocket>> connections;
    for (int i = 0; i < 3; ++i) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        PeerCredentials peer;
        peer.pid = 100 + i;
        connections.emplace_back(new DispatcheredSocket(fds[0], peer));
        connections.back()->role = BlocksSocket::MONITOR;
        peers.push_back(fds[1]);
    }
    const std::string header = "    900000";
    feed(*connections[0], peers[0], header + std::string(30000, 'a'));
    feed(*connections[1], peers[1], header + std::string(50000, 'b'));
    EXPECT_EQ(BlocksSocket::bufferedBytes() - before, 80000u);  // the bodies: headers are taken
    EXPECT_FALSE(connections[1]->isClosing());
    feed(*connections[2], peers[2], header + std::string(40000, 'c'));
    EXPECT_TRUE(connections[1]->isClosing()) << "the largest unfinished frame goes";
    EXPECT_FALSE(connections[0]->isClosing());
    EXPECT_FALSE(connections[2]->isClosing());
    EXPECT_EQ(BlocksSocket::bufferedBytes() - before, 70000u);

    g_Now += 29;
    EXPECT_NE(connections[0]->events(), -1);
    g_Now += 1;
    EXPECT_EQ(connections[0]->events(), -1) << "not whole within 30 seconds";
    EXPECT_EQ(connections[2]->events(), -1);
    connections.clear();
    EXPECT_EQ(BlocksSocket::bufferedBytes(), before);
    for (int fd : peers) ::close(fd);
}

// Out of descriptors, a waiting peer is taken off the listener and closed,
// so the loop does not spin on a listener that stays readable.
TEST(Listener, RunningOutOfDescriptorsDoesNotLeaveTheListenerReadable) {
    testsupport::TempDir dir;
    const std::string path = dir.file("listen.sock");
    const pid_t child = ::fork();
    if (child == 0) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
            _exit(2);
        struct Creator {
            static void create(int fd) { ::close(fd); }
        };
        ListenUnixSocket<Creator, AlwaysTrueChecker> socket(listener);
        // Member calls while descriptors are left: a sanitizer build checks
        // an object's type at the first call, with a pipe of its own (the
        // listener, and the standard output its refusal line goes to).
        if (socket.events() != POLLIN) _exit(8);
        std::cout.flush();
        // Every descriptor up to the limit in use.
        rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        const int client = filler.back();  // one freed for the client's end
        ::close(client);
        filler.pop_back();
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) _exit(5);
        socket.onRead();  // accept fails with EMFILE
        ready.revents = 0;
        if (::poll(&ready, 1, 100) != 0) _exit(6);  // still readable: the loop would spin
        char byte;
        const ssize_t n = ::read(peer, &byte, 1);
        _exit(n == 0 ? 0 : 7);  // the peer was closed
    }
    EXPECT_EQ(testsupport::reapWithin(child, 20000), 0);
}

}  // namespace
