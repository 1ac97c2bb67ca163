// Non-blocking connect of a local socket inside the poll loop: the client
// hears exactly one outcome, at once or later from the loop.
//
// What the connector needs of the client C:
//   void onConnected(const boost::shared_ptr<S>& socket);
//   void onConnectFailed();   // the socket's error text holds the reason, if any
#ifndef LYR_NET_CONNECTOR_H
#define LYR_NET_CONNECTOR_H

#include <sys/socket.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "net/error.h"
#include "net/fd.h"

namespace Net {

template <class S, class C>
class IConnector : public boost::enable_shared_from_this<IConnector<S, C> >, public IHandler {
public:
    explicit IConnector(const PollerWeak& poller) : m_Poller(poller), m_Reported(false) {}
    ~IConnector() override {}

    // A shutting-down loop waits until the connect has ended.
    bool isBusy(const FdWeak&) override { return true; }
    void shutdown(const FdWeak&) override {}
    void poll_in(const FdWeak&) override { throw Error("Connector: poll_in()", 0); }

    // Writable, or an error or hang-up: the connect has ended one way or the other.
    void pollOut(const FdWeak&) override {
        boost::shared_ptr<S> socket(m_Socket);
        restoreHandler(socket);
        typename S::Connecting part(socket.get());
        // A local socket whose connect met a full backlog reports writable
        // and no error without ever being connected: ask for the peer too.
        if (part.checkConnect() || !part.checkConnected())
            reportFailure();
        else
            reportConnected(socket);
    }
    // The socket's write time-out is the connect time-out.
    void readTimeout(const FdWeak&) override { timedOut(); }
    void writeTimeout(const FdWeak&) override { timedOut(); }

protected:
    void restoreHandler(const boost::shared_ptr<S>& socket) {
        if (socket->handler().get() == this) socket->setHandler(m_Previous);
        m_Previous.reset();
    }
    void timedOut() {
        boost::shared_ptr<S> socket(m_Socket);
        restoreHandler(socket);
        reportFailure();
    }
    void reportFailure() {
        if (m_Reported) return;
        m_Reported = true;
        boost::shared_ptr<C> client = m_Client;
        m_Client.reset();
        client->onConnectFailed();
    }
    void reportConnected(const boost::shared_ptr<S>& socket) {
        if (m_Reported) return;
        m_Reported = true;
        boost::shared_ptr<C> client = m_Client;
        m_Client.reset();
        client->onConnected(socket);
    }

    PollerWeak m_Poller;
    HandlerPtr m_Previous;
    boost::weak_ptr<S> m_Socket;
    boost::shared_ptr<C> m_Client;
    bool m_Reported;
};

template <class S, class C>
class Connector : public IConnector<S, C> {
public:
    explicit Connector(const PollerWeak& poller) : IConnector<S, C>(poller) {}

    // Starts the connect; the connector must be owned by a shared pointer.
    void connect(const boost::shared_ptr<S>& socket, const sockaddr* address, socklen_t length,
                 const boost::shared_ptr<C>& client) {
        this->m_Client = client;
        this->m_Socket = socket;
        this->m_Reported = false;
        typename S::Connecting part(socket.get());
        if (part.asyncConnect(address, length) != IO_OK) {
            this->reportFailure();
            return;
        }
        if (!part.connecting) {
            this->reportConnected(socket);
            return;
        }
        this->m_Previous = socket->handler();
        socket->setHandler(this->shared_from_this());
        boost::shared_ptr<IPoller> poller(this->m_Poller);
        poller->remove(socket);
        poller->add(socket, POLL_WRITE_ONCE);
    }
};

}  // namespace Net

#endif
