/*
 * Listens, accepts and connects on AF_UNIX stream sockets. A path first becomes a sockaddr_un,
 * then the shared Fd_IO helpers do the listening, accepting and blocking connect; the non-blocking
 * connect is carried out here by Connecting. Failures leave their text and number in the Fd_IO
 * record, so errno has to hold the wanted code at the moment recordSystemError runs.
 */
#include "net/local_socket.h"

#include <errno.h>
#include <string.h>

#include <string>

namespace Net {

bool makeLocalAddress(const char* path, sockaddr_un* out) {
    memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    size_t length = strlen(path);
    if (length > sizeof out->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A path of exactly the field's size fills it without a terminator,
    // which the system accepts with the full address length.
    memcpy(out->sun_path, path, length);
    return true;
}

LocalSocket::LocalSocket() : m_Connecting(this) {}

LocalSocket::LocalSocket(const HandlerPtr& handler, int readTimeout, int writeTimeout, int fd, bool blocking)
    : Fd_IO(handler, readTimeout, writeTimeout, fd, blocking), m_Connecting(this) {}

// Sets errno again because callers run close() after makeLocalAddress, and that may have changed
// it.
int LocalSocket::refusePath(const std::string& prefix) {
    errno = ENAMETOOLONG;
    recordSystemError(prefix);
    return IO_ERROR;
}

int LocalSocket::listen(const char* path, int backlog) {
    sockaddr_un address;
    if (!makeLocalAddress(path, &address)) {
        clearErrno();
        close();
        return refusePath(std::string("Cannot bind to address ") + path + " : ");
    }
    // A path that fills sun_path has no terminator, so the length is bounded by the field's size.
    std::string text(address.sun_path, strnlen(address.sun_path, sizeof address.sun_path));
    return listenOn(AF_UNIX, &address, sizeof address, backlog, text);
}

int LocalSocket::accept(const boost::shared_ptr<LocalSocket>& target) {
    return acceptInto(*target, sizeof(sockaddr_un));
}

int LocalSocket::localAddress(sockaddr_un* out) {
    socklen_t length = sizeof *out;
    if (::getsockname(fd(), reinterpret_cast<sockaddr*>(out), &length) != 0) {
        recordSystemError("getsockname(): ");
        return IO_ERROR;
    }
    return IO_OK;
}

int LocalSocket::wait(short mask, int timeoutMs) { return waitFor(mask, timeoutMs); }

int LocalSocket::connect(const char* path) {
    sockaddr_un address;
    if (!makeLocalAddress(path, &address)) {
        clearErrno();
        close();
        return refusePath("connect(): ");
    }
    return connectTo(AF_UNIX, &address, sizeof address);
}

int LocalSocket::Connecting::asyncConnect(const sockaddr* address, socklen_t length) {
    LocalSocket& s = *m_Socket;
    s.clearErrno();
    s.close();
    if (s.createSocket(AF_UNIX, SOCK_STREAM) != IO_OK) {
        s.close();
        return IO_ERROR;
    }
    if (s.setCloseOnExec(true) != IO_OK || (!s.isBlocking() && s.setBlocking(false) != IO_OK)) {
        s.close();
        return IO_ERROR;
    }
    if (::connect(s.fd(), address, length) == 0) return IO_OK;
    int e = errno;
    if ((e == EINPROGRESS || e == EAGAIN) && !s.isBlocking()) {
        // An error already pending on the socket ends the attempt here instead of being reported
        // as under way.
        if (checkConnect()) {
            s.close();
            return IO_ERROR;
        }
        connecting = true;
        return IO_OK;
    }
    // Puts back connect's code for recordSystemError, which has to run before close() can change
    // errno.
    errno = e;
    s.recordSystemError("connect():");
    s.close();
    return IO_ERROR;
}

bool LocalSocket::Connecting::checkConnect() {
    LocalSocket& s = *m_Socket;
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a failure is seen by one call and the next one finds 0.
    // If getsockopt itself fails, its own errno is taken as the error.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0 || error == ENOTCONN) return false;
    errno = error;
    s.recordSystemError("connect():");
    return true;
}

bool LocalSocket::Connecting::checkConnected() {
    LocalSocket& s = *m_Socket;
    sockaddr_un peer;
    socklen_t length = sizeof peer;
    // The absence of an error does not prove a connection; getpeername succeeds only when there is
    // a peer.
    if (::getpeername(s.fd(), reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
    s.recordSystemError("connect():");
    return false;
}

}  // namespace Net
