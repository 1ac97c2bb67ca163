// A polled descriptor with pending output: text queued with send goes out
// whenever the loop finds the descriptor writable.
#ifndef LYR_MIDDLEWARE_WRITESOCKET_H
#define LYR_MIDDLEWARE_WRITESOCKET_H

#include <string>

#include "socket.h"

class WriteSocket : public Socket {
public:
    explicit WriteSocket(int fd = -1) : Socket(fd) {}

    void send(const std::string& text) { pending += text; }
    // The pending output itself, for writers that append in place.
    std::string& outputBuffer() { return pending; }
    // Writes what it can of the pending output once. A failed write sets closing,
    // except when the peer has gone: its output is dropped and reading goes on.
    void onWrite() override;

    const std::string& pendingOutput() const { return pending; }
    bool isClosing() const { return closing; }

protected:
    std::string pending;
    bool closing = false;
};

#endif
