// The steps that the socket classes share: create, listen, accept, connect
// and the blocking wait.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include "net/fd_io.h"

namespace Net {

int Fd_IO::createSocket(int domain, int type) {
    int fd = ::socket(domain, type, 0);
    if (fd < 0) {
        recordSystemError("Cannot create socket: ");
        return IO_ERROR;
    }
    // Overwrites whatever was held, so both callers close the earlier descriptor first.
    m_Fd = fd;
    return IO_OK;
}

int Fd_IO::listenOn(int domain, const void* address, unsigned length, int backlog, const std::string& addressText) {
    clearErrno();
    close();
    if (createSocket(domain, SOCK_STREAM) != IO_OK) return IO_ERROR;
    // A program the daemon starts must not inherit its listener.
    if (setCloseOnExec(true) != IO_OK || (!m_Blocking && setBlocking(false) != IO_OK)) {
        close();
        return IO_ERROR;
    }
    // Must be set before bind(): it lets a restarted daemon take its port again while old
    // connections still linger in TIME_WAIT.
    int on = 1;
    if (::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        recordSystemError("setsockopt(): ");
        close();
        return IO_ERROR;
    }
    if (::bind(m_Fd, static_cast<const sockaddr*>(address), socklen_t(length)) != 0 ||
        ::listen(m_Fd, backlog) != 0) {
        // Recorded before close(), whose own system call may overwrite errno.
        recordSystemError("Cannot bind to address " + addressText + " : ");
        close();
        return IO_ERROR;
    }
    return IO_OK;
}

int Fd_IO::acceptInto(Fd_IO& target, unsigned addressLength) {
    clearErrno();
    if (m_Fd < 0) {
        m_ErrorText = "accept() cannot accept socket=-1";
        return IO_ERROR;
    }
    sockaddr_storage peer;
    // The peer address is not passed on; the length is capped at the buffer's size so that
    // accept(2) cannot write past it.
    socklen_t peerLength = socklen_t(addressLength < sizeof peer ? addressLength : sizeof peer);
    int fd = ::accept(m_Fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0) {
        recordSystemError("accept():");
        return IO_ERROR;
    }
    target.m_Fd = fd;
    // Target already holds the descriptor here, so a failure from this point on leaves it there.
    if (target.setCloseOnExec(true) != IO_OK) return IO_ERROR;
    // Linux does not hand a listener's non-blocking flag on to accepted sockets, so it is set
    // again for the new one.
    if (m_Blocking) return IO_OK;
    return target.setBlocking(false);
}

// The socket is made blocking before the connect, so the result is final when connect(2) returns.
// A failure at any step leaves no new descriptor open.
int Fd_IO::connectTo(int domain, const void* address, unsigned length) {
    clearErrno();
    close();
    if (createSocket(domain, SOCK_STREAM) != IO_OK) return IO_ERROR;
    if (setCloseOnExec(true) != IO_OK || setBlocking(true) != IO_OK) {
        close();
        return IO_ERROR;
    }
    if (::connect(m_Fd, static_cast<const sockaddr*>(address), socklen_t(address ? length : 0)) != 0) {
        recordSystemError("connect(): ");
        close();
        return IO_ERROR;
    }
    return IO_OK;
}

int Fd_IO::waitFor(short mask, int timeoutMs) {
    clearErrno();
    // A mask other than the three below leaves events at 0, and poll(2) still reports errors and
    // hang-ups then. IO_OK therefore means that something happened, not that the wanted direction
    // is ready.
    pollfd entry{m_Fd, 0, 0};
    if (mask == POLL_READ)
        entry.events = POLLRDNORM;
    else if (mask == POLL_WRITE)
        entry.events = POLLWRNORM;
    else if (mask == POLL_READ_WRITE)
        entry.events = POLLRDNORM | POLLWRNORM;
    int rc = ::poll(&entry, 1, timeoutMs);
    if (rc > 0) return IO_OK;
    if (rc == 0) return IO_TIMEOUT;
    recordSystemError("");
    return IO_ERROR;
}

}  // namespace Net
