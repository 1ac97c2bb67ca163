// The one network socket of the update library: a non-blocking IPv4 stream
// socket whose every wait is a loop of one-second rounds that also asks the
// host whether the work was cancelled. Results are update result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VXUPD {

class DownloadSession;
class Log;

class TcpSocket {
public:
    // The owner gives the network time-out, the callbacks polled for
    // cancellation and the trace log. The descriptor starts closed.
    explicit TcpSocket(DownloadSession* owner);
    // Does not close the descriptor: holders call close() first.
    ~TcpSocket() = default;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool create();
    void close();
    bool setNonBlocking();
    bool isOpen() const { return m_Descriptor >= 0; }
    int descriptor() const { return m_Descriptor; }

    // address in network order. 38 when the server cannot be reached, 41 when
    // the peer is a proxy, 19 when cancelled during the wait.
    int connect(uint32_t address, uint16_t port, bool peerIsProxy);
    // Sends every byte or fails (28, 30, 19).
    int send(const void* bytes, size_t count);
    // Bytes received (at least one) with result 0; 0 bytes and the failure
    // otherwise: 29 when the peer closed, 30, 19, 28. The wait lasts the
    // network time-out, or the given seconds when they are not negative.
    size_t receive(void* buffer, int size, int& result, int seconds = -1);
    // At least one round even for 0 seconds: 0 ready, 19 cancelled, 28 error, 30 time-out.
    int wait(bool forWriting, int seconds);
    // One round of at most a second: 1 ready, 0 nothing yet, -1 error.
    int select(bool forWriting);

    // Binds to a dotted IPv4 address and any free port; no trace line.
    bool bind(const char* dottedAddress);
    bool listen();
    // The next connection on a new non-blocking socket of the same owner, or null.
    TcpSocket* accept();
    // Address and port (host order) the socket is bound to.
    bool localAddress(std::string& address, uint16_t& port);

private:
    int timeoutSeconds() const;

    DownloadSession* m_Owner;
    int m_Descriptor = -1;
    Log* m_Log;
};

// The dotted text of an address in network order.
std::string dottedAddress(uint32_t address);

}  // namespace VXUPD
