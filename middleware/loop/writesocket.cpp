#include "writesocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

void WriteSocket::onWrite() {
    if (pending.empty()) return;
    ssize_t n = ::send(descriptor, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(descriptor, pending.data(), pending.size());
    if (n < 0) {
        if (errno == EPIPE) {
            // The peer has gone, but what it wrote before leaving is still to be
            // read (a scanner's last events): its end of file closes the connection.
            pending.clear();
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closing = true;
        return;
    }
    if (static_cast<size_t>(n) == pending.size()) pending.clear();
    else pending.erase(0, static_cast<size_t>(n));
}
