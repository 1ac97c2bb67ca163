/*
 * Wraps the system calls on the one descriptor a Socket owns, from creation through listening and
 * half-close to the final close in the destructor. Create stores its result straight into the
 * field, so it and CreateListen, which starts with it, belong on an object that holds no
 * descriptor yet.
 */
#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

void setNonBlockMode(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) throw std::runtime_error("Failed to get socket flags");
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) < 0) throw std::runtime_error("Failed to set nonblock mode on socket");
}

Socket::~Socket() {
    // -1 marks an object without a descriptor, which has nothing to close.
    if (descriptor >= 0) ::close(descriptor);
}

void Socket::Create() {
    // Close-on-exec is set as the socket is made, leaving no moment when a concurrent fork and
    // exec could pass it on.
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw std::runtime_error("Socket::Create() Failed to create socket");
    setNonBlocking(true);
}

void Socket::CreateListen(uint32_t address, uint16_t port) {
    Create();
    const int one = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = address;
    // Port 0 makes the kernel choose one, which localPort then reports.
    addr.sin_port = htons(port);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        throw std::runtime_error("Socket::CreateListen(" + std::to_string(address) + "," +
                                 std::to_string(port) + ") Failed to bind socket");
    ::listen(descriptor, 5);
}

void Socket::shutdownRead() {
    ::shutdown(descriptor, SHUT_RD);
}
void Socket::shutdownWrite() {
    ::shutdown(descriptor, SHUT_WR);
}

namespace {

// The family check makes a non-IPv4 socket, such as a Unix pair, count as unknown.
bool localName(int fd, sockaddr_in& addr) {
    socklen_t length = sizeof(addr);
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 && addr.sin_family == AF_INET;
}

}  // namespace

uint32_t Socket::localAddress() const {
    sockaddr_in addr{};
    return localName(descriptor, addr) ? addr.sin_addr.s_addr : 0;
}

uint16_t Socket::localPort() const {
    sockaddr_in addr{};
    return localName(descriptor, addr) ? ntohs(addr.sin_port) : 0;
}
