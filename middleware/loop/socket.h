// Base of everything the middleware waits on in its poll loop: an owned
// descriptor and the handlers the loop calls for the poll events it got.
#ifndef LYR_MIDDLEWARE_SOCKET_H
#define LYR_MIDDLEWARE_SOCKET_H

#include <cstdint>

// Sets or clears O_NONBLOCK and keeps the other status flags; throws
// std::runtime_error when the flags cannot be read or written.
void setNonBlockMode(int fd, bool on);

class Socket {
public:
    // Takes ownership of the descriptor (-1 for none).
    explicit Socket(int fd = -1) : descriptor(fd) {}
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The poll events wanted now, 0 for none this round, -1 when finished:
    // the manager then destroys the object.
    virtual int events() = 0;
    virtual void onRead() {}
    // Called by the loop right after onRead: output the read produced may go
    // out in the same round instead of after the next wait.
    virtual void afterRead() {}
    virtual void onWrite() {}
    virtual void onHangup() {}
    virtual void onError() {}

    int fd() const { return descriptor; }
    void setNonBlocking(bool on) { setNonBlockMode(descriptor, on); }

    // A non-blocking TCP socket as the descriptor.
    void Create();
    // A TCP listener on the address (network order) and port (host order).
    void CreateListen(uint32_t address, uint16_t port);
    void shutdownRead();
    void shutdownWrite();
    // The local address and port of the descriptor, 0 when unknown.
    uint32_t localAddress() const;
    uint16_t localPort() const;

protected:
    int descriptor;
};

#endif
