/*
 * Wraps an IPv4 TCP socket in non-blocking mode and gives it blocking-style calls with a time-out
 * and cancellation. connect(), send() and receive() each go through wait(), which polls in
 * one-second rounds and asks the owning session's callbacks about cancellation between them.
 * create() must succeed before connect(), or before bind(), listen() and accept() on the listening
 * side. Transfers report 0 or a result number, while the set-up calls return a bool or a pointer.
 */
#include "tcpsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "base/hostinterfaces.h"
#include "base/results.h"
#include "session.h"

namespace VXUPD {

namespace {

// isConnectionFailure() below tests these values as plain figures, so a number changed here has to
// be changed there too.
enum {
    RESULT_CANCELLED = 19,
    RESULT_DOWNLOAD_ERROR = 28,
    RESULT_PEER_CLOSED = 29,
    RESULT_TIMEOUT = 30,
    RESULT_SOURCE_UNREACHABLE = 38,
    RESULT_PROXY_UNREACHABLE = 41,
};

// Wait failures that mean "the peer could not be reached".
bool isConnectionFailure(int result) {
    return result == 28 || result == 29 || result == 30 || result == 32 || result == 33 || result == 34 ||
           result == 38 || (result >= 41 && result <= 51);
}

}  // namespace

std::string dottedAddress(uint32_t address) {
    in_addr in;
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

// The log pointer is copied once, but the time-out and the callbacks are read from the owner on
// each wait, so the owner must outlive the socket.
TcpSocket::TcpSocket(DownloadSession* owner) : m_Owner(owner), m_Log(owner ? owner->log : nullptr) {}

int TcpSocket::timeoutSeconds() const { return m_Owner ? int(m_Owner->timeout()) : 0; }

bool TcpSocket::create() {
    // Releases a descriptor from an earlier use, which makes create() also the way to start over
    // after a failed connect().
    close();
    m_Descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Descriptor < 0) {
        if (m_Log) m_Log->print("failed to create socket");
        return false;
    }
    if (!setNonBlocking()) {
        if (m_Log) m_Log->print("Can't set socket options.");
        close();
        return false;
    }
    return true;
}

void TcpSocket::close() {
    if (m_Descriptor >= 0) ::close(m_Descriptor);
    // Without this, a second close() could hit an unrelated descriptor that has since been given
    // the same number.
    m_Descriptor = -1;
}

bool TcpSocket::setNonBlocking() {
    // The present flags are read first so that adding O_NONBLOCK does not drop the others.
    const int flags = ::fcntl(m_Descriptor, F_GETFL, 0);
    if (flags < 0 || ::fcntl(m_Descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        if (m_Log) m_Log->print("Could not set non-blocking flag, last error '%s'", errnoText(errno).c_str());
        return false;
    }
    return true;
}

// poll instead of select: the same one-second round, without the limit that
// FD_SET puts on descriptor numbers.
int TcpSocket::select(bool forWriting) {
    pollfd entry{m_Descriptor, short(forWriting ? POLLOUT : POLLIN), 0};
    // Urgent data is asked for so that it can be refused: POLLPRI in the answer counts as a
    // failure below, as does an invalid descriptor.
    entry.events |= POLLPRI;
    int ready;
    // A signal restarts the poll with a full second, so a round can last longer than that.
    do {
        ready = ::poll(&entry, 1, 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return 0;
    if (ready < 0) return -1;
    if (entry.revents & (POLLPRI | POLLNVAL)) return -1;
    // Errors and hang-ups make the descriptor ready as select reports them:
    // the following call returns the failure.
    if (entry.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) return 1;
    if (m_Log) m_Log->print("Select failed, last error %d", errno);
    return -1;
}

// Waits up to the given number of one-second rounds, with at least one even for 0 or a negative
// value. Cancellation is checked before each round, so with 30 seconds it is normally noticed
// within about a second. The limit covers a single wait, not a whole transfer.
int TcpSocket::wait(bool forWriting, int seconds) {
    const int rounds = seconds > 0 ? seconds : 1;
    CallbackInterface* callbacks = m_Owner ? m_Owner->callbacks : nullptr;
    for (int round = 0; round < rounds; ++round) {
        if (callbacks && callbacks->cancelled()) return RESULT_CANCELLED;
        const int ready = select(forWriting);
        if (ready > 0) return 0;
        if (ready < 0) return RESULT_DOWNLOAD_ERROR;
    }
    if (m_Log) m_Log->print("Timeout, waited %d seconds", seconds);
    return RESULT_TIMEOUT;
}

// Takes the address in network order and the port in host order. A failure leaves the descriptor
// open.
int TcpSocket::connect(uint32_t address, uint16_t port, bool peerIsProxy) {
    const int unreachable = peerIsProxy ? RESULT_PROXY_UNREACHABLE : RESULT_SOURCE_UNREACHABLE;
    const std::string dotted = dottedAddress(address);
    if (m_Descriptor < 0) {
        if (m_Log) m_Log->print("Could not connect to %s:%d : wrong input parameter", dotted.c_str(), int(port));
        return RESULT_DOWNLOAD_ERROR;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    // A non-blocking connect normally reports EINPROGRESS, and after EINTR the attempt also goes
    // on in the background. Both lead to the wait below instead of an error.
    if (::connect(m_Descriptor, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINTR &&
        errno != EAGAIN && errno != EINPROGRESS) {
        if (m_Log) m_Log->print("Could not connect to %s:%d, last error %d", dotted.c_str(), int(port), errno);
        return unreachable;
    }
    const int waited = wait(true, timeoutSeconds());
    if (waited == 0) {
        // Writable only says the attempt ended; SO_ERROR says how.
        int error = 0;
        socklen_t length = sizeof error;
        // If the query itself fails, its errno takes the place of the socket error, so the attempt
        // is not mistaken for a success.
        if (::getsockopt(m_Descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return 0;
        if (m_Log) m_Log->print("Could not connect to %s:%d, last error %d", dotted.c_str(), int(port), error);
        return unreachable;
    }
    if (m_Log)
        m_Log->print("Failed to connect to '%s', select result '%s', last error %d", dotted.c_str(),
                     resultText(waited).c_str(), errno);
    // A time-out (30) or poll failure (28) becomes 38, or 41 for a proxy. Cancellation (19) is
    // passed on unchanged, so the caller can tell it from an unreachable peer.
    return isConnectionFailure(waited) ? unreachable : waited;
}

// Returns 0 once all bytes are handed to the system. After a failure some may already have gone
// out, and their number is not returned, so the caller cannot resume in the middle.
int TcpSocket::send(const void* bytes, size_t count) {
    if (m_Descriptor < 0) {
        if (m_Log) m_Log->print("Unable to send, socket already closed");
        return RESULT_DOWNLOAD_ERROR;
    }
    const char* next = static_cast<const char*>(bytes);
    size_t sent = 0;
    while (sent < count) {
        const int waited = wait(true, timeoutSeconds());
        if (waited != 0) {
            if (m_Log) m_Log->print("Unable to send data in socket: '%s'", resultText(waited).c_str());
            return waited;
        }
        // The system may take fewer bytes than offered: if it accepts 3000 of 5000, the next round
        // sends 2000 from offset 3000, with a fresh time-out. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that could end the process.
        const ssize_t done = ::send(m_Descriptor, next + sent, count - sent, MSG_NOSIGNAL);
        if (done < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (done <= 0) {
            if (m_Log)
                m_Log->print("Unable to send data in socket, last error = %d, bytes sent %d, bytes to be sent %d",
                             errno, int(sent), int(count));
            return RESULT_DOWNLOAD_ERROR;
        }
        sent += size_t(done);
    }
    return 0;
}

// Delivers what one recv() gives, which may be less than size, so a caller expecting a fixed
// amount has to loop. A return of 0 always comes with a non-zero result that tells the reason.
size_t TcpSocket::receive(void* buffer, int size, int& result, int seconds) {
    if (!buffer || size <= 0) {
        if (m_Log) m_Log->print("Failed to receive data from socket: incorrect arguments buffer size for message is 0");
        result = RESULT_DOWNLOAD_ERROR;
        return 0;
    }
    if (m_Descriptor < 0) {
        if (m_Log) m_Log->print("Failed to receive data from socket: socket is already closed");
        result = RESULT_DOWNLOAD_ERROR;
        return 0;
    }
    for (;;) {
        // A negative seconds selects the session's time-out; 0 still waits one round.
        const int waited = wait(false, seconds >= 0 ? seconds : timeoutSeconds());
        if (waited != 0) {
            result = waited;
            return 0;
        }
        const ssize_t got = ::recv(m_Descriptor, buffer, size_t(size), 0);
        if (got > 0) {
            result = 0;
            return size_t(got);
        }
        // The peer has ended its side in an orderly way. This has its own result, so the caller
        // can decide whether the data was complete.
        if (got == 0) {
            result = RESULT_PEER_CLOSED;
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (m_Log) m_Log->print("Failed to receive data from socket, last error = %d", errno);
        result = RESULT_DOWNLOAD_ERROR;
        return 0;
    }
}

bool TcpSocket::bind(const char* dottedText) {
    if (m_Descriptor < 0 || !dottedText) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, which localAddress() can report afterwards.
    local.sin_port = 0;
    // Accepts a dotted address alone; a host name makes inet_pton() fail and bind() return false.
    if (::inet_pton(AF_INET, dottedText, &local.sin_addr) != 1) return false;
    return ::bind(m_Descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

bool TcpSocket::listen() { return m_Descriptor >= 0 && ::listen(m_Descriptor, 1) == 0; }

// The listening descriptor is non-blocking too, so with no connection pending this returns null at
// once, just as on an error. The caller owns the returned socket, which shares this one's owner;
// the listening socket stays open.
TcpSocket* TcpSocket::accept() {
    if (m_Descriptor < 0) return nullptr;
    const int accepted = ::accept4(m_Descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return nullptr;
    TcpSocket* socket = new TcpSocket(m_Owner);
    socket->m_Descriptor = accepted;
    // On Linux an accepted descriptor does not inherit O_NONBLOCK from the listening one, so it
    // has to be set again before send() and receive() can rely on it.
    if (!socket->setNonBlocking()) {
        if (m_Log) m_Log->print("Can not set socket options");
        socket->close();
        delete socket;
        return nullptr;
    }
    return socket;
}

// On failure port is 0 and address keeps its old content.
bool TcpSocket::localAddress(std::string& address, uint16_t& port) {
    port = 0;
    if (m_Descriptor < 0) {
        if (m_Log) m_Log->print("Failed to get socket name, socket is not opened");
        return false;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_Descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (m_Log) m_Log->print("Failed to get socket name, last error %d", errno);
        return false;
    }
    if (local.sin_port == 0) {
        if (m_Log) m_Log->print("Failed to get socket name, port is empty");
        return false;
    }
    if (local.sin_addr.s_addr == 0) {
        if (m_Log) m_Log->print("Failed to get socket name, address is empty");
        return false;
    }
    address = dottedAddress(local.sin_addr.s_addr);
    // Converted to host order: the bytes 0x1F 0x90 become 8080.
    port = ntohs(local.sin_port);
    return true;
}

}  // namespace VXUPD
