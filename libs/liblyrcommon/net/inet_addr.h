// IPv4 address record of the TCP and UDP sockets.
#ifndef LYR_NET_INET_ADDR_H
#define LYR_NET_INET_ADDR_H

#include <netinet/in.h>

#include <string>

namespace Net {

struct InetAddr {
    // No address.
    InetAddr();
    // A dotted IPv4 address and a port; none stays set when the text is not
    // a dotted address.
    InetAddr(const char* dotted, int port);

    std::string dotted() const;
    int port() const;

    sockaddr_in addr;
    // Set: no address; the operations that honour it pass none to the system.
    bool none;
};

}  // namespace Net

#endif
