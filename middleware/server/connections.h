// The middleware's peers: the listener accepts them, each connection is
// classified by the credentials the kernel recorded at connect time, cuts
// its byte stream into messages for the dispatcher and writes answers and
// queued events back.
#ifndef LYR_MIDDLEWARE_CONNECTIONS_H
#define LYR_MIDDLEWARE_CONNECTIONS_H

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "ipc/framing.h"
#include "mydispatcher.h"
#include "writesocket.h"

class BlocksSocket : public WriteSocket, public ipc::HelperAction {
public:
    // Roles of a connection as the connection knows it.
    enum Role { SCANNER = 0, CLIENT = 1, MONITOR = 2, UPDATER = 3, UNCLASSIFIED_ROOT = 4, NO_ROLE = -1 };

    static constexpr int READ_SIZE = 10000;
    // No real message comes near this; a larger announced frame closes the connection.
    static constexpr uint32_t MAX_FRAME = 16u * 1024 * 1024;
    // Past this much unwritten output the peer is not read until it drains.
    static constexpr size_t MAX_PENDING_OUTPUT = 1024 * 1024;

    BlocksSocket(int fd, const PeerCredentials& peer);
    ~BlocksSocket() override;

    // Bytes of unfinished frames held for all connections together.
    static size_t bufferedBytes();
    // Seconds since the epoch, from a clock a test can replace (null: time()).
    static void setClockForTests(time_t (*clock)());

    int events() override;
    void onRead() override;
    void afterRead() override;
    // The peer has gone (or reset the connection): what it wrote before
    // leaving is still taken, then the connection closes.
    void onHangup() override { readToTheEnd(); }
    void onError() override { readToTheEnd(); }
    void onMessage(Response& message) override;

    int role = NO_ROLE;
    const PeerCredentials peer;

private:
    // Closes the connection for a frame that cannot be taken, with a line
    // naming the peer on standard output.
    void refuse(const std::string& reason);
    // Handles the complete frames of the bytes and gives how many it used
    // (an unfinished frame's header included).
    size_t takeFrames(const char* data, size_t size);
    // One read; false when nothing more came (would block, end, failure).
    bool readOnce();
    // Reads until the end of file, bounded by what the socket still holds
    // (a peer that has gone cannot add to it), then closes.
    void readToTheEnd();
    // Keeps the count of buffered bytes and the start of the frame in
    // progress up to date after the input changed.
    void account();
    // Past the bound of all connections, the largest unfinished frame goes.
    static void enforceBufferBound();

    std::string m_Input;
    size_t m_InputStart = 0;
    uint32_t m_Expected = 0;  // body length, 0 while the header is unread
    size_t m_Counted = 0;     // this connection's share of the buffered bytes
    time_t m_FrameBegan = 0;  // when the unfinished frame began, 0 for none
    bool m_FramesTaken = false;
    char m_ReadBuffer[READ_SIZE];
};

// A connection whose end is reported to the dispatcher.
class DispatcheredSocket : public BlocksSocket {
public:
    using BlocksSocket::BlocksSocket;
    ~DispatcheredSocket() override;
};

// Builds, classifies and registers the connection of a new descriptor, or
// closes it.
struct BlockSocketCreator {
    static void create(int fd);
};

struct AlwaysTrueChecker {
    static bool check(int) { return true; }
};

// Out of descriptors, the waiting peer is accepted on a descriptor kept in
// reserve and closed at once, so the listener does not stay readable and
// spin the loop; said once on standard output.
void refuseWithSpare(int listener);
void reserveSpareDescriptor();

template <class Creator, class Checker>
class ListenUnixSocket : public Socket {
public:
    explicit ListenUnixSocket(int fd) : Socket(fd) { reserveSpareDescriptor(); }
    int events() override { return descriptor >= 0 ? POLLIN : -1; }
    void onRead() override {
        const int fd = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) refuseWithSpare(descriptor);
            return;
        }
        if (!Checker::check(fd)) {
            ::close(fd);
            return;
        }
        Creator::create(fd);
    }
};

using MiddlewareListener = ListenUnixSocket<BlockSocketCreator, AlwaysTrueChecker>;

#endif
