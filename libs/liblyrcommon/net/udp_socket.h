// UDP socket over IPv4: datagrams from and to recorded addresses.
#ifndef LYR_NET_UDP_SOCKET_H
#define LYR_NET_UDP_SOCKET_H

#include <boost/shared_ptr.hpp>

#include "net/fd_io.h"
#include "net/inet_addr.h"

namespace Net {

class UdpSocket : public Fd_IO {
public:
    UdpSocket() : m_Sender(nullptr) {}
    // No descriptor until create.
    UdpSocket(const HandlerPtr& handler, int readTimeout, int writeTimeout, bool blocking)
        : Fd_IO(handler, readTimeout, writeTimeout, -1, blocking), m_Sender(nullptr) {}
    ~UdpSocket() override;

    virtual int create();
    virtual int bind(InetAddr& address);
    virtual int wait(short mask, int timeoutMs);
    // Reads one datagram of at most n bytes; its sender goes to from unless
    // from's none flag is set.
    virtual int readFrom(const MemBuffPtr& buffer, int n, InetAddr* from);
    // Sends the buffer as one datagram to the address.
    virtual int sendTo(const MemBuffPtr& buffer, InetAddr& to, bool* done);

    int sysRead(void* buffer, int size) override;
    int sysWrite(const void* data, int length) override;

private:
    InetAddr* m_Sender;
    InetAddr m_Destination;
};

typedef boost::shared_ptr<UdpSocket> UdpSocketPtr;

}  // namespace Net

#endif
