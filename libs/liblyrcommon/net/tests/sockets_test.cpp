/*
 * Runs the local, TCP, UDP and file classes against real kernel descriptors and checks result
 * codes, exact error texts, descriptor flags and what is left after a failure. Files live in a
 * TempDir and internet sockets bind to loopback ports the kernel picks, so the tests share no
 * state and need no fixed port. Both ends of an exchange run in one thread, so the connect or send
 * comes first and the other end then accepts or reads.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "net/file.h"
#include "net/local_socket.h"
#include "net/net_socket.h"
#include "net/udp_socket.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::TempDir;

// The descriptor must be open, which the tests assert first: fcntl returns -1 for a bad one, and
// that value has the flag's bit set.
bool isCloseOnExec(int fd) { return fcntl(fd, F_GETFD) & FD_CLOEXEC; }
bool isNonBlocking(int fd) { return fcntl(fd, F_GETFL) & O_NONBLOCK; }
std::string sys(int e) { return strerror(e); }

// A path inside dir padded to exactly length characters.
std::string pathOfLength(const TempDir& dir, size_t length) {
    // Pads but does not cut: a 20-character path and length 108 get 88 x's, while a path already
    // longer than length comes back as it is.
    std::string p = dir.file("s");
    if (p.size() < length) p += std::string(length - p.size(), 'x');
    return p;
}

TEST(LocalSocket, ListenOnExistingPathFailsWithoutDescriptor) {
    TempDir dir;
    const std::string path = dir.file("sock");
    Net::LocalSocket first;
    ASSERT_EQ(Net::IO_OK, first.listen(path.c_str(), 5)) << first.errorText();
    EXPECT_TRUE(isCloseOnExec(first.fd()));
    EXPECT_TRUE(isNonBlocking(first.fd()));

    Net::LocalSocket second;
    EXPECT_EQ(Net::IO_ERROR, second.listen(path.c_str(), 5));
    EXPECT_EQ("Cannot bind to address " + path + " : " + sys(EADDRINUSE), second.errorText());
    EXPECT_EQ(EADDRINUSE, second.errorCode());
    EXPECT_EQ(-1, second.fd());
}

TEST(LocalSocket, PathsThatDoNotFitAreRefusedNotCut) {
    TempDir dir;
    // sun_path holds 108 bytes on Linux, so 120 characters cannot fit, and the refusal is reported
    // with ENAMETOOLONG.
    const std::string tooLong = pathOfLength(dir, 120);
    Net::LocalSocket listener;
    EXPECT_EQ(Net::IO_ERROR, listener.listen(tooLong.c_str(), 5));
    EXPECT_EQ("Cannot bind to address " + tooLong + " : " + sys(ENAMETOOLONG), listener.errorText());
    EXPECT_EQ(ENAMETOOLONG, listener.errorCode());
    EXPECT_EQ(-1, listener.fd());
    // Cut to its first 108 characters the name could still be bound, and a socket file would be
    // left at that shorter path.
    EXPECT_FALSE(std::filesystem::exists(tooLong.substr(0, 108)));

    Net::LocalSocket client;
    EXPECT_EQ(Net::IO_ERROR, client.connect(tooLong.c_str()));
    EXPECT_EQ("connect(): " + sys(ENAMETOOLONG), client.errorText());
    EXPECT_EQ(-1, client.fd());

    // A path that fills the field exactly is used as it is.
    const std::string exact = pathOfLength(dir, 108);
    // pathOfLength gives a longer path when the temp folder's own is too long, so the length is
    // checked before the boundary case.
    ASSERT_EQ(108u, exact.size());
    // At 108 characters no byte is left for a terminating null; Linux accepts such an address by
    // its length. Listener and client are the objects that just failed, so this also checks that
    // they can be used again.
    ASSERT_EQ(Net::IO_OK, listener.listen(exact.c_str(), 5)) << listener.errorText();
    EXPECT_EQ(Net::IO_OK, client.connect(exact.c_str())) << client.errorText();
}

TEST(LocalSocket, AcceptFailures) {
    Net::LocalSocket unset;
    auto target = boost::make_shared<Net::LocalSocket>();
    EXPECT_EQ(Net::IO_ERROR, unset.accept(target));
    EXPECT_STREQ("accept() cannot accept socket=-1", unset.errorText());
    EXPECT_EQ(0, unset.errorCode());

    TempDir dir;
    Net::LocalSocket listener;
    ASSERT_EQ(Net::IO_OK, listener.listen(dir.file("sock").c_str(), 5));
    // No client is queued and the listener does not block, so accept returns at once with EAGAIN
    // and target stays without a descriptor.
    EXPECT_EQ(Net::IO_ERROR, listener.accept(target));
    EXPECT_EQ("accept():" + sys(EAGAIN), listener.errorText());
    EXPECT_EQ(-1, target->fd());
}

TEST(LocalSocket, ConnectAcceptAndExchange) {
    TempDir dir;
    const std::string path = dir.file("sock");
    Net::LocalSocket listener;
    ASSERT_EQ(Net::IO_OK, listener.listen(path.c_str(), 5));

    Net::LocalSocket client;
    // Non-blocking is asked for before connect, yet a connected client comes out blocking, both in
    // the object's own flag and on the descriptor.
    client.setBlocking(false);
    ASSERT_EQ(Net::IO_OK, client.connect(path.c_str())) << client.errorText();
    EXPECT_TRUE(client.isBlocking());
    EXPECT_FALSE(isNonBlocking(client.fd()));
    EXPECT_TRUE(isCloseOnExec(client.fd()));

    auto accepted = boost::make_shared<Net::LocalSocket>();
    // A local connect returns once the connection is in the listener's queue, so accept finds it
    // without a wait.
    ASSERT_EQ(Net::IO_OK, listener.accept(accepted)) << listener.errorText();
    EXPECT_TRUE(isNonBlocking(accepted->fd()));
    EXPECT_TRUE(isCloseOnExec(accepted->fd()));

    sockaddr_un address;
    ASSERT_EQ(Net::IO_OK, listener.localAddress(&address));
    EXPECT_EQ(path, address.sun_path);

    int count = 0;
    ASSERT_EQ(Net::IO_OK, client.write("hello", 5, &count));
    auto buffer = boost::make_shared<Net::MemBuff>();
    // The accepted end does not block, so the test waits up to 10 seconds for the bytes before it
    // reads.
    ASSERT_EQ(Net::IO_OK, accepted->wait(Net::POLL_READ, 10000));
    ASSERT_EQ(Net::IO_OK, accepted->readBuffer(buffer, 64));
    EXPECT_EQ("hello", std::string(buffer->data(), size_t(buffer->size())));
}

TEST(LocalSocket, ConnectToNothing) {
    TempDir dir;
    Net::LocalSocket client;
    EXPECT_EQ(Net::IO_ERROR, client.connect(dir.file("nobody").c_str()));
    EXPECT_EQ("connect(): " + sys(ENOENT), client.errorText());
    EXPECT_EQ(ENOENT, client.errorCode());
    EXPECT_EQ(-1, client.fd());
}

TEST(LocalSocket, WaitWithMasksAndZeroTimeout) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    Net::LocalSocket a(Net::HandlerPtr(), -1, -1, fds[0], false);
    EXPECT_EQ(Net::IO_TIMEOUT, a.wait(Net::POLL_READ, 0));
    EXPECT_EQ(Net::IO_OK, a.wait(Net::POLL_WRITE, 0));
    // With mask 0, poll can report only errors and a hang-up, so neither the free send space here
    // nor the unread byte below ends the wait.
    EXPECT_EQ(Net::IO_TIMEOUT, a.wait(0, 0));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    EXPECT_EQ(Net::IO_OK, a.wait(Net::POLL_READ, 0));
    EXPECT_EQ(Net::IO_TIMEOUT, a.wait(0, 0));
    ::close(fds[1]);
    EXPECT_EQ(Net::IO_OK, a.wait(0, 0));  // the hang-up ends any wait
}

TEST(NetSocket, LoopbackWithAddresses) {
    Net::NetSocket listener;
    // Port 0 lets the kernel choose a free port; localAddress reads the choice back, and the rest
    // of the test uses that.
    Net::InetAddr any("127.0.0.1", 0);
    ASSERT_FALSE(any.none);
    ASSERT_EQ(Net::IO_OK, listener.listen(any, 5)) << listener.errorText();
    EXPECT_TRUE(isCloseOnExec(listener.fd()));
    Net::InetAddr bound;
    ASSERT_EQ(Net::IO_OK, listener.localAddress(bound));
    EXPECT_FALSE(bound.none);
    EXPECT_EQ("127.0.0.1", bound.dotted());
    ASSERT_NE(0, bound.port());

    Net::NetSocket client;
    ASSERT_EQ(Net::IO_OK, client.connect(bound)) << client.errorText();
    auto accepted = boost::make_shared<Net::NetSocket>();
    ASSERT_EQ(Net::IO_OK, listener.wait(Net::POLL_READ, 10000));
    ASSERT_EQ(Net::IO_OK, listener.accept(accepted)) << listener.errorText();

    Net::InetAddr clientSide, peer, serverSide;
    ASSERT_EQ(Net::IO_OK, client.localAddress(clientSide));
    ASSERT_EQ(Net::IO_OK, accepted->peerAddress(peer));
    ASSERT_EQ(Net::IO_OK, client.peerAddress(serverSide));
    EXPECT_EQ(clientSide.port(), peer.port());
    EXPECT_EQ("127.0.0.1", peer.dotted());
    EXPECT_EQ(bound.port(), serverSide.port());

    Net::NetSocket second;
    EXPECT_EQ(Net::IO_ERROR, second.listen(bound, 5));
    EXPECT_EQ("Cannot bind to address 127.0.0.1 : " + std::to_string(bound.port()) + " : " + sys(EADDRINUSE),
              second.errorText());

    Net::NetSocket unconnected;
    Net::InetAddr nothing;
    EXPECT_EQ(Net::IO_ERROR, unconnected.peerAddress(nothing));
    EXPECT_EQ("getpeername(): " + sys(EBADF), unconnected.errorText());
}

TEST(UdpSocket, DatagramsCarryTheirSender) {
    Net::UdpSocket a, b;
    ASSERT_EQ(Net::IO_OK, a.create());
    ASSERT_EQ(Net::IO_OK, b.create());
    EXPECT_TRUE(isCloseOnExec(a.fd()));
    EXPECT_TRUE(isNonBlocking(a.fd()));
    Net::InetAddr loopback("127.0.0.1", 0);
    // bind only reads the address, so the record keeps port 0 and serves both sockets; each gets
    // its own port.
    ASSERT_EQ(Net::IO_OK, a.bind(loopback));
    ASSERT_EQ(Net::IO_OK, b.bind(loopback));
    sockaddr_in aAddr, bAddr;
    socklen_t length = sizeof aAddr;
    ASSERT_EQ(0, getsockname(a.fd(), reinterpret_cast<sockaddr*>(&aAddr), &length));
    length = sizeof bAddr;
    ASSERT_EQ(0, getsockname(b.fd(), reinterpret_cast<sockaddr*>(&bAddr), &length));
    Net::InetAddr toB;
    toB.addr = bAddr;
    // With none left set, sysWrite would pass no address to sendto, and this unconnected socket
    // would have no destination.
    toB.none = false;

    bool done = false;
    ASSERT_EQ(Net::IO_OK, a.sendTo(boost::make_shared<Net::MemBuff>(std::string("first")), toB, &done));
    EXPECT_TRUE(done);
    ASSERT_EQ(Net::IO_OK, b.wait(Net::POLL_READ, 10000));
    // Made from a written address so that none is off; sysRead hands the record to recvfrom only
    // then.
    Net::InetAddr sender("0.0.0.0", 0);
    auto buffer = boost::make_shared<Net::MemBuff>();
    ASSERT_EQ(Net::IO_OK, b.readFrom(buffer, 100, &sender));
    EXPECT_EQ("first", std::string(buffer->data(), size_t(buffer->size())));
    EXPECT_EQ(ntohs(aAddr.sin_port), sender.port());
    EXPECT_EQ("127.0.0.1", sender.dotted());

    // A sender record whose none flag is set is left alone.
    ASSERT_EQ(Net::IO_OK, a.sendTo(boost::make_shared<Net::MemBuff>(std::string("second")), toB, &done));
    ASSERT_EQ(Net::IO_OK, b.wait(Net::POLL_READ, 10000));
    Net::InetAddr untouched;
    buffer->clear();
    ASSERT_EQ(Net::IO_OK, b.readFrom(buffer, 100, &untouched));
    EXPECT_EQ("second", std::string(buffer->data(), size_t(buffer->size())));
    EXPECT_TRUE(untouched.none);
    EXPECT_EQ(0, untouched.port());
}

TEST(UdpSocket, SenderRecordIsOnlyBorrowedForItsRead) {
    Net::UdpSocket a, c, b;
    ASSERT_EQ(Net::IO_OK, a.create());
    ASSERT_EQ(Net::IO_OK, c.create());
    ASSERT_EQ(Net::IO_OK, b.create());
    Net::InetAddr loopback("127.0.0.1", 0);
    ASSERT_EQ(Net::IO_OK, a.bind(loopback));
    ASSERT_EQ(Net::IO_OK, c.bind(loopback));
    ASSERT_EQ(Net::IO_OK, b.bind(loopback));
    sockaddr_in bAddr;
    socklen_t length = sizeof bAddr;
    ASSERT_EQ(0, getsockname(b.fd(), reinterpret_cast<sockaddr*>(&bAddr), &length));
    Net::InetAddr toB;
    toB.addr = bAddr;
    toB.none = false;
    bool done = false;
    ASSERT_EQ(Net::IO_OK, a.sendTo(boost::make_shared<Net::MemBuff>(std::string("from a")), toB, &done));
    // Both datagrams are sent before the first read, a's ahead of c's, and the two reads below
    // expect them in that order.
    ASSERT_EQ(Net::IO_OK, c.sendTo(boost::make_shared<Net::MemBuff>(std::string("from c")), toB, &done));

    sockaddr_in aAddr;
    length = sizeof aAddr;
    ASSERT_EQ(0, getsockname(a.fd(), reinterpret_cast<sockaddr*>(&aAddr), &length));
    Net::InetAddr held("0.0.0.0", 0);
    auto buffer = boost::make_shared<Net::MemBuff>();
    ASSERT_EQ(Net::IO_OK, b.wait(Net::POLL_READ, 10000));
    ASSERT_EQ(Net::IO_OK, b.readFrom(buffer, 100, &held));
    EXPECT_EQ("from a", std::string(buffer->data(), size_t(buffer->size())));
    EXPECT_EQ(ntohs(aAddr.sin_port), held.port());
    // A plain read afterwards does not write c's address into the record,
    // which the caller may already have let go.
    buffer->clear();
    ASSERT_EQ(Net::IO_OK, b.wait(Net::POLL_READ, 10000));
    // readFrom set m_Sender back to null on return, so this read passes recvfrom no address.
    ASSERT_EQ(Net::IO_OK, b.readBuffer(buffer, 100));
    EXPECT_EQ("from c", std::string(buffer->data(), size_t(buffer->size())));
    // Still a's port; had the pointer stayed set, c's port would stand here.
    EXPECT_EQ(ntohs(aAddr.sin_port), held.port());
}

TEST(UdpSocket, BindWithoutAddressFailsWithPortZero) {
    Net::UdpSocket s;
    ASSERT_EQ(Net::IO_OK, s.create());
    Net::InetAddr none;
    // With none set, bind passes length 0 and the system refuses it. The expected text takes its
    // reason from errorCode, so the test fixes no particular errno.
    EXPECT_EQ(Net::IO_ERROR, s.bind(none));
    EXPECT_EQ("Cannot bind to address 0.0.0.0 : 0 : " + sys(s.errorCode()), s.errorText());
    // A failed bind, unlike a failed create, leaves the descriptor open.
    EXPECT_NE(-1, s.fd());
}

TEST(File, OpenModes) {
    TempDir dir;
    const std::string readOnly = dir.file("ro");
    testsupport::writeFile(readOnly, "data");
    chmod(readOnly.c_str(), 0444);
    // access is the O_ACCMODE value that mode must lead to. The write and read-write cases name
    // files that do not exist yet, so those modes must also create them.
    struct Case {
        std::string path;
        int mode;
        int access;
    } cases[] = {
        {readOnly, Net::File::READ, O_RDONLY},
        {dir.file("w"), Net::File::WRITE | Net::File::CREATE, O_WRONLY},
        {readOnly, 0, O_RDONLY},
        {dir.file("rw"), 6 | 8 | 16, O_RDWR},
    };
    for (const Case& c : cases) {
        Net::File f;
        ASSERT_EQ(Net::IO_OK, f.open(c.path.c_str(), c.mode, 0600)) << c.path << ": " << f.errorText();
        EXPECT_EQ(c.access, fcntl(f.fd(), F_GETFL) & O_ACCMODE) << c.mode;
        EXPECT_TRUE(isCloseOnExec(f.fd()));
        EXPECT_TRUE(isNonBlocking(f.fd()));
    }

    // Truncation empties an existing file.
    testsupport::writeFile(dir.file("rw"), "old content");
    Net::File f;
    // Without truncation, writing "new" over the start of "old content" would leave "new content".
    ASSERT_EQ(Net::IO_OK, f.open(dir.file("rw").c_str(), 6 | 8 | 16, 0600));
    int count = 0;
    ASSERT_EQ(Net::IO_OK, f.write("new", 3, &count));
    f.close();
    EXPECT_EQ("new", testsupport::readFile(dir.file("rw")));

    EXPECT_EQ(Net::IO_ERROR, f.open(dir.file("missing").c_str(), Net::File::READ, 0));
    EXPECT_EQ("open(): " + sys(ENOENT), f.errorText());
    EXPECT_EQ(-1, f.fd());
}

}  // namespace
