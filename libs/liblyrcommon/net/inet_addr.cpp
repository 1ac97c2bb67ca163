/*
 * Builds an IPv4 socket address from text and a port and turns it back; none is cleared only after
 * both parts pass.
 */
#include "net/inet_addr.h"

#include <arpa/inet.h>
#include <string.h>

namespace Net {

InetAddr::InetAddr() : none(true) {
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
}

InetAddr::InetAddr(const char* dotted, int port) : InetAddr() {
    // Checked before the cast to uint16_t, which would turn 65536 into 0.
    if (port < 0 || port > 65535) return;
    if (inet_pton(AF_INET, dotted, &addr.sin_addr) != 1) return;
    addr.sin_port = htons(uint16_t(port));
    none = false;
}

std::string InetAddr::dotted() const {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

int InetAddr::port() const { return ntohs(addr.sin_port); }

}  // namespace Net
