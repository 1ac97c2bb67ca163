// Local (AF_UNIX) stream socket.
#ifndef LYR_NET_LOCAL_SOCKET_H
#define LYR_NET_LOCAL_SOCKET_H

#include <sys/socket.h>
#include <sys/un.h>

#include <boost/shared_ptr.hpp>

#include "net/fd_io.h"

namespace Net {

// Fills a local socket address (length sizeof(sockaddr_un)) from a path.
// A path that does not fit is refused with errno ENAMETOOLONG instead of
// being cut, which would name a different socket.
bool makeLocalAddress(const char* path, sockaddr_un* out);

class LocalSocket : public Fd_IO {
public:
    // The non-blocking connect. A temporary part may be built over any
    // socket; its flag then tells whether the connect is under way.
    class Connecting {
    public:
        explicit Connecting(LocalSocket* socket) : connecting(false), m_Socket(socket) {}
        // IO_OK when connected or under way (connecting set), else IO_ERROR
        // with the socket closed.
        int asyncConnect(const sockaddr* address, socklen_t length);
        // True when the socket reports a connect error (its text is set).
        bool checkConnect();
        // True when the socket has a peer; otherwise records why not.
        bool checkConnected();

        bool connecting;

    private:
        LocalSocket* m_Socket;
    };

    LocalSocket();
    LocalSocket(const HandlerPtr& handler, int readTimeout, int writeTimeout, int fd, bool blocking);

    virtual int accept(const boost::shared_ptr<LocalSocket>& target);
    virtual int listen(const char* path, int backlog);
    virtual int localAddress(sockaddr_un* out);
    virtual int wait(short mask, int timeoutMs);
    // Blocking connect; the socket is blocking afterwards.
    virtual int connect(const char* path);

    int asyncConnect(const sockaddr* address, socklen_t length) { return m_Connecting.asyncConnect(address, length); }
    bool checkConnect() { return m_Connecting.checkConnect(); }
    bool connecting() const { return m_Connecting.connecting; }

private:
    // Records a path that does not fit an address as the failure of the
    // operation whose text starts with prefix.
    int refusePath(const std::string& prefix);

    Connecting m_Connecting;
};

typedef boost::shared_ptr<LocalSocket> LocalSocketPtr;

}  // namespace Net

#endif
