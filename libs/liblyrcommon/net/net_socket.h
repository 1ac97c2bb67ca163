// TCP socket over IPv4.
#ifndef LYR_NET_NET_SOCKET_H
#define LYR_NET_NET_SOCKET_H

#include <boost/shared_ptr.hpp>

#include "net/fd_io.h"
#include "net/inet_addr.h"

namespace Net {

// Binds the generic steps of Fd_IO to IPv4 addresses and keeps no state of its own.
class NetSocket : public Fd_IO {
public:
    NetSocket() {}
    NetSocket(const HandlerPtr& handler, int readTimeout, int writeTimeout, int fd, bool blocking)
        : Fd_IO(handler, readTimeout, writeTimeout, fd, blocking) {}
    ~NetSocket() override;

    // The new descriptor goes into target, which is made non-blocking when this listener is.
    virtual int accept(const boost::shared_ptr<NetSocket>& target);
    virtual int listen(InetAddr& address, int backlog);
    virtual int localAddress(InetAddr& out);
    virtual int peerAddress(InetAddr& out);
    virtual int wait(short mask, int timeoutMs);
    // Blocking connect; the socket is blocking afterwards.
    virtual int connect(InetAddr& address);

private:
    // True for peer asks for the far end's address, false for the local one; both public queries
    // end here.
    int addressQuery(bool peer, InetAddr& out);
};

typedef boost::shared_ptr<NetSocket> NetSocketPtr;

}  // namespace Net

#endif
