#include "net/udp_socket.h"

#include <sys/socket.h>

#include <string>

namespace Net {

UdpSocket::~UdpSocket() { trace("~UdpSocket()"); }

int UdpSocket::create() {
    clearErrno();
    close();
    if (createSocket(AF_INET, SOCK_DGRAM) != IO_OK) return IO_ERROR;
    if (setCloseOnExec(true) != IO_OK || (!isBlocking() && setBlocking(false) != IO_OK)) {
        close();
        return IO_ERROR;
    }
    return IO_OK;
}

int UdpSocket::bind(InetAddr& address) {
    // No address is a bind of length 0, which the system refuses. The pointer
    // stays valid all the same: qemu-user reads through it even then and
    // crashes on a null one.
    const sockaddr* raw = reinterpret_cast<const sockaddr*>(&address.addr);
    if (::bind(fd(), raw, address.none ? 0 : sizeof address.addr) != 0) {
        int port = address.none ? 0 : address.port();
        recordSystemError("Cannot bind to address " + address.dotted() + " : " + std::to_string(port) + " : ");
        return IO_ERROR;
    }
    return IO_OK;
}

int UdpSocket::wait(short mask, int timeoutMs) { return waitFor(mask, timeoutMs); }

int UdpSocket::readFrom(const MemBuffPtr& buffer, int n, InetAddr* from) {
    // The caller's record is only borrowed for this read: later plain reads
    // must not write through it (it may be gone by then).
    struct Borrow {
        InetAddr*& sender;
        ~Borrow() { sender = nullptr; }
    } borrow{m_Sender};
    m_Sender = from;
    return readBuffer(buffer, n);
}

int UdpSocket::sendTo(const MemBuffPtr& buffer, InetAddr& to, bool* done) {
    m_Destination = to;
    return AsyncWrite(buffer, done);
}

int UdpSocket::sysRead(void* buffer, int size) {
    if (m_Sender == nullptr || m_Sender->none) return int(::recvfrom(fd(), buffer, size_t(size), 0, nullptr, nullptr));
    socklen_t length = sizeof m_Sender->addr;
    return int(::recvfrom(fd(), buffer, size_t(size), 0, reinterpret_cast<sockaddr*>(&m_Sender->addr), &length));
}

int UdpSocket::sysWrite(const void* data, int length) {
    if (m_Destination.none) return int(::sendto(fd(), data, size_t(length), 0, nullptr, 0));
    return int(::sendto(fd(), data, size_t(length), 0,
                        reinterpret_cast<const sockaddr*>(&m_Destination.addr), sizeof m_Destination.addr));
}

}  // namespace Net
