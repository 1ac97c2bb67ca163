// The network socket against real loopback peers made in the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "netservers.h"
#include "transport/tcpsocket.h"
#include "transport_rig.h"

using namespace VXUPD;
using transporttest::Rig;

namespace {

// The address is in network byte order, as sin_addr needs it, and connect() takes it in the same
// form. Ports are passed to connect() in host order.
uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// A listening loopback socket; accepted connections are handed to the test.
struct Listener {
    // The zeroed address leaves the port at 0, so the system picks a free one at bind, and
    // getsockname reads it back. This lets tests run side by side without agreeing on a port.
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = loopback();
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Closes only the listening descriptor. One returned by accept() belongs to the test, which
    // must close it itself.
    ~Listener() { ::close(fd); }
    int accept() { return ::accept(fd, nullptr, nullptr); }

    int fd;
    uint16_t port;
};

}  // namespace

// The listener never accepts or writes. The connect still succeeds because the system completes it
// from the listen backlog, and the receive then has nothing to read until it ends with 30.
TEST(TcpSocket, WaitOfZeroSecondsStillWaitsOneRound) {
    Rig rig;
    rig.session.setTimeout(0);
    Listener listener;
    TcpSocket socket(&rig.session);
    ASSERT_TRUE(socket.create());
    ASSERT_EQ(socket.connect(loopback(), listener.port, false), 0);
    const auto start = std::chrono::steady_clock::now();
    char buffer[16];
    int result = -1;
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, result), 0u);
    EXPECT_EQ(result, 30);
    // One round lasts about a second; 900 ms leaves some slack for timer rounding while still
    // ruling out an immediate return.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(rig.traced("log: Timeout, waited 0 seconds"));
    socket.close();
}

TEST(TcpSocket, PeerCloseGivesNoBytesAndResult29) {
    Rig rig;
    Listener listener;
    TcpSocket socket(&rig.session);
    ASSERT_TRUE(socket.create());
    ASSERT_EQ(socket.connect(loopback(), listener.port, false), 0);
    const int peer = listener.accept();
    // The bytes are queued ahead of the close, so the first receive must hand over all three with
    // result 0. Only the next one reports the closed peer, as 29 and not as the timeout's 30.
    ASSERT_EQ(::write(peer, "abc", 3), 3);
    ::close(peer);
    char buffer[16];
    int result = -1;
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, result), 3u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, result), 0u);
    EXPECT_EQ(result, 29);
    socket.close();
}

TEST(TcpSocket, RefusedConnectFailsAtOnceAs38Or41) {
    Rig rig;
    rig.session.setTimeout(20);
    const int port = netservers::freeLoopbackPort();
    // The same refusal is reported as 38 for a direct connection and 41 when the address is that
    // of a proxy.
    for (const bool proxy : {false, true}) {
        TcpSocket socket(&rig.session);
        ASSERT_TRUE(socket.create());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(socket.connect(loopback(), uint16_t(port), proxy), proxy ? 41 : 38);
        // Judged by the connect's own error, not by running out the 20 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        socket.close();
    }
    EXPECT_FALSE(rig.traced("Timeout, waited"));
    EXPECT_TRUE(rig.traced("log: Could not connect to 127.0.0.1:" + std::to_string(port) + ", last error "));
}

// The socket is never created, so every call must fail on its own check: 28 from connect, send and
// receive, and false from localAddress. The null buffer also gives 28 but has a separate log line.
TEST(TcpSocket, ClosedSocketRefusesEveryOperationWithItsLine) {
    Rig rig;
    TcpSocket socket(&rig.session);
    char buffer[4];
    int result = 0;
    EXPECT_EQ(socket.connect(loopback(), 80, false), 28);
    EXPECT_EQ(socket.send("x", 1), 28);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, result), 0u);
    EXPECT_EQ(result, 28);
    EXPECT_EQ(socket.receive(nullptr, 4, result), 0u);
    EXPECT_EQ(result, 28);
    std::string address;
    // Starts at 1 so that the zero checked below proves that localAddress resets the port on
    // failure.
    uint16_t port = 1;
    EXPECT_FALSE(socket.localAddress(address, port));
    EXPECT_EQ(port, 0);
    for (const char* line : {"log: Could not connect to 127.0.0.1:80 : wrong input parameter",
                             "log: Unable to send, socket already closed",
                             "log: Failed to receive data from socket: socket is already closed",
                             "log: Failed to receive data from socket: incorrect arguments buffer size for message is 0",
                             "log: Failed to get socket name, socket is not opened"})
        EXPECT_TRUE(rig.traced(line)) << line;
}

TEST(TcpSocket, BindListenAcceptAndLocalAddress) {
    Rig rig;
    TcpSocket listening(&rig.session);
    ASSERT_TRUE(listening.create());
    const size_t before = rig.recorder.lines().size();
    // Neither a host name nor the shortened form "127.1" is accepted; the address needs all four
    // parts. The refusals leave the socket usable, since the bind that follows succeeds on it.
    EXPECT_FALSE(listening.bind("localhost"));
    EXPECT_FALSE(listening.bind("127.1"));
    EXPECT_EQ(rig.recorder.lines().size(), before);  // no trace line for a bad address
    ASSERT_TRUE(listening.bind("127.0.0.1"));
    ASSERT_TRUE(listening.listen());
    std::string address;
    uint16_t port = 0;
    // bind() takes no port, so the client can learn the chosen one only from here.
    ASSERT_TRUE(listening.localAddress(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_NE(port, 0);

    TcpSocket client(&rig.session);
    ASSERT_TRUE(client.create());
    ASSERT_EQ(client.connect(loopback(), port, false), 0);
    // Waits up to 5 seconds for the pending connection, so that accept() has one to take.
    ASSERT_EQ(listening.wait(false, 5), 0);
    TcpSocket* accepted = listening.accept();
    ASSERT_NE(accepted, nullptr);
    ASSERT_EQ(client.send("ping", 4), 0);
    char buffer[8] = {0};
    int result = -1;
    EXPECT_EQ(accepted->receive(buffer, sizeof buffer, result), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    accepted->close();
    // accept() returns a new socket object that the caller owns, so it has to be closed and
    // deleted here.
    delete accepted;
    client.close();
    listening.close();
}

// More than the socket buffers hold: every byte arrives, in order.
TEST(TcpSocket, SendDeliversEveryByteToASlowReader) {
    Rig rig;
    Listener listener;
    TcpSocket socket(&rig.session);
    ASSERT_TRUE(socket.create());
    ASSERT_EQ(socket.connect(loopback(), listener.port, false), 0);
    const int peer = listener.accept();
    std::string data(8 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, which would hide a lost or swapped block. The i / 251
    // term shifts the pattern: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in the low
    // eight bits.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
    std::string got;
    // Reading has to run beside the send. On a single thread the send would fill the socket
    // buffers and then wait for a reader that never starts.
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
    });
    EXPECT_EQ(socket.send(data.data(), data.size()), 0);
    // The reader ends only when read() returns 0 or less, so the socket must be closed before the
    // join, or the join would not return.
    socket.close();
    reader.join();
    ::close(peer);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 8 MiB.
    EXPECT_TRUE(got == data);
}

TEST(TcpSocket, CancelledWaitEndsWith19) {
    Rig rig;
    Listener listener;
    TcpSocket socket(&rig.session);
    ASSERT_TRUE(socket.create());
    ASSERT_EQ(socket.connect(loopback(), listener.port, false), 0);
    // Armed only after the connect, so the cancellation falls into the receive. The rig's timeout
    // is 10 seconds, so ending within 5 with 19 shows that the cancel, not the timeout, stopped
    // the wait.
    rig.callbacks.cancelAfter(200);
    char buffer[4];
    int result = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, result), 0u);
    EXPECT_EQ(result, 19);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    socket.close();
}
