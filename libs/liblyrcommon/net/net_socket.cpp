/*
 * Supplies IPv4 address structures and their sizes to the shared socket steps in Fd_IO, and asks
 * the system itself for a socket's own or peer address.
 */
#include "net/net_socket.h"

#include <sys/socket.h>

#include <string>

namespace Net {

NetSocket::~NetSocket() { trace("~NetSocket()"); }

int NetSocket::listen(InetAddr& address, int backlog) {
    std::string text = address.dotted() + " : " + std::to_string(address.port());
    return listenOn(AF_INET, &address.addr, sizeof address.addr, backlog, text);
}

int NetSocket::accept(const boost::shared_ptr<NetSocket>& target) {
    return acceptInto(*target, sizeof(sockaddr_in));
}

int NetSocket::addressQuery(bool peer, InetAddr& out) {
    sockaddr_in address;
    socklen_t length = sizeof address;
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    int rc = peer ? ::getpeername(fd(), raw, &length) : ::getsockname(fd(), raw, &length);
    if (rc != 0) {
        recordSystemError(peer ? "getpeername(): " : "getsockname(): ");
        return IO_ERROR;
    }
    // Reached only on success, so a failed query leaves the caller's address unchanged.
    out.addr = address;
    out.none = false;
    return IO_OK;
}

int NetSocket::localAddress(InetAddr& out) { return addressQuery(false, out); }
int NetSocket::peerAddress(InetAddr& out) { return addressQuery(true, out); }
int NetSocket::wait(short mask, int timeoutMs) { return waitFor(mask, timeoutMs); }

int NetSocket::connect(InetAddr& address) {
    // An address marked as none goes down as null, for which connectTo() passes length 0, so its
    // address bytes are never used.
    return connectTo(AF_INET, address.none ? nullptr : &address.addr, sizeof address.addr);
}

}  // namespace Net
