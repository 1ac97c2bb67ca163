// A connected socket as a poll-loop descriptor, with a handler that writes
// queued buffers in order, serves an optional pending read, and turns every
// loop event into a call on a protocol object.
#ifndef LYR_NET_ASYNC_FD_H
#define LYR_NET_ASYNC_FD_H

#include <list>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "net/error.h"
#include "net/fd.h"
#include "net/membuff.h"

namespace Net {

// The descriptor: its own handler over a connected socket. The further
// parameters only tell instances apart.
template <class S, int A = 2, int B = 0, bool C = false>
class AsyncFd : public Fd, public boost::enable_shared_from_this<AsyncFd<S, A, B, C> > {
public:
    typedef S Socket;

    AsyncFd() {}

    HandlerPtr handler() override { return m_Handler; }
    void setHandler(const HandlerPtr& handler) override { m_Handler = handler; }
    int getReadTimeout() override { return m_Socket->getReadTimeout(); }
    int getWriteTimeout() override { return m_Socket->getWriteTimeout(); }
    int fd() override { return m_Socket->fd(); }

    void setSocket(const boost::shared_ptr<S>& socket) { m_Socket = socket; }
    const boost::shared_ptr<S>& socket() const { return m_Socket; }

private:
    HandlerPtr m_Handler;
    boost::shared_ptr<S> m_Socket;
};

// What a protocol implements; every call gets the descriptor.
template <class D, int N = 0>
class AsyncProtoIO {
public:
    typedef boost::weak_ptr<D> DWeak;

    virtual ~AsyncProtoIO() {}
    // A pending read has delivered data.
    virtual void onRead(const DWeak& fd, const MemBuffPtr& buffer) = 0;
    // A queued buffer has been written completely and left the queue.
    virtual void onWritten(const DWeak& fd, const MemBuffPtr& buffer) = 0;
    virtual void onWriteError(const DWeak& fd) = 0;
    virtual void onReadError(const DWeak& fd) = 0;
    virtual void onEof(const DWeak& fd) = 0;
    virtual void onReadTimeout(const DWeak& fd) = 0;
    virtual void onWriteTimeout(const DWeak& fd) = 0;
    // Asked during shutdown when nothing is queued or in flight.
    virtual bool isBusy(const DWeak& fd) = 0;
    virtual void onShutdown(const DWeak& fd) = 0;
};

template <class D>
class AsyncFdProto : public AsyncProtoIO<D, 0> {};

template <class D, class P, bool B = false>
class AsyncFdHandler : public IHandler {
public:
    typedef boost::weak_ptr<D> DWeak;

    AsyncFdHandler(const boost::shared_ptr<P>& protocol, const PollerWeak& poller)
        : m_Poller(poller), m_Protocol(protocol), m_ReadSize(0) {}
    ~AsyncFdHandler() override { trace("~AsyncFdBase()"); }

    // The descriptor this handler serves; queueWrite and read register it.
    void attach(const DWeak& fd) { m_Fd = fd; }

    // Queues a buffer; it goes out when the descriptor is next writable.
    void queueWrite(const MemBuffPtr& buffer) {
        m_Queue.push_back(buffer);
        boost::shared_ptr<D> d(m_Fd);
        if (!d->socket()->isWriting()) poller()->add(d, POLL_WRITE);
    }

    // Asks for one read of at most size bytes into buffer.
    void read(int size, const MemBuffPtr& buffer) {
        m_ReadSize = size;
        m_ReadBuffer = buffer;
        boost::shared_ptr<D> d(m_Fd);
        poller()->add(d, POLL_READ);
    }

    bool isBusy(const FdWeak& fd) override {
        boost::shared_ptr<D> d = self(fd);
        if (!m_Queue.empty() || !m_InFlight.empty()) return true;
        return m_Protocol->isBusy(DWeak(d));
    }
    void shutdown(const FdWeak& fd) override { m_Protocol->onShutdown(DWeak(self(fd))); }
    void readTimeout(const FdWeak& fd) override { m_Protocol->onReadTimeout(DWeak(self(fd))); }
    void writeTimeout(const FdWeak& fd) override { m_Protocol->onWriteTimeout(DWeak(self(fd))); }

    void poll_in(const FdWeak& fd) override {
        boost::shared_ptr<D> d = self(fd);
        if (!m_ReadBuffer) return;
        MemBuffPtr buffer = m_ReadBuffer;
        m_ReadBuffer.reset();
        int rc = d->socket()->readBuffer(buffer, m_ReadSize);
        if (rc == IO_OK)
            m_Protocol->onRead(DWeak(d), buffer);
        else if (rc == IO_EOF)
            m_Protocol->onEof(DWeak(d));
        else
            m_Protocol->onReadError(DWeak(d));
    }

    void pollOut(const FdWeak& fd) override {
        boost::shared_ptr<D> d = self(fd);
        typename D::Socket& socket = *d->socket();
        if (socket.isWriting()) {
            if (!socket.flushWrite()) {
                m_InFlight.clear();
                m_Protocol->onWriteError(DWeak(d));
            } else if (socket.isWriting()) {
                poller()->add(d, POLL_WRITE);
            } else {
                written(d);
            }
            return;
        }
        if (m_Queue.empty()) return;
        MemBuffPtr buffer = m_Queue.front();
        m_Queue.pop_front();
        m_InFlight.push_back(buffer);
        bool done = false;
        int rc = socket.AsyncWrite(buffer, &done);
        if (rc == IO_AGAIN) {
            // Nothing went out: the buffer keeps its place for the next event.
            m_InFlight.clear();
            m_Queue.push_front(buffer);
            poller()->add(d, POLL_WRITE);
        } else if (rc != IO_OK) {
            m_InFlight.clear();
            m_Protocol->onWriteError(DWeak(d));
        } else if (done) {
            written(d);
        } else {
            poller()->add(d, POLL_WRITE);
        }
    }

    const boost::shared_ptr<P>& protocol() const { return m_Protocol; }
    size_t queued() const { return m_Queue.size() + m_InFlight.size(); }

private:
    static boost::shared_ptr<D> self(const FdWeak& fd) {
        FdPtr locked(fd);  // throws boost::bad_weak_ptr when the descriptor is gone
        D* d = dynamic_cast<D*>(locked.get());
        if (d == nullptr) throw Error("AsyncFdHandler: foreign descriptor", 0);
        return boost::static_pointer_cast<D>(d->shared_from_this());
    }

    boost::shared_ptr<IPoller> poller() const { return boost::shared_ptr<IPoller>(m_Poller); }

    // The in-flight buffer is out: it leaves both lists before the protocol
    // sees it, so whatever the protocol does to it is never sent.
    void written(const boost::shared_ptr<D>& d) {
        MemBuffPtr buffer = m_InFlight.front();
        m_InFlight.clear();
        if (!m_Queue.empty()) poller()->add(d, POLL_WRITE);
        m_Protocol->onWritten(DWeak(d), buffer);
    }

    PollerWeak m_Poller;
    boost::shared_ptr<P> m_Protocol;
    std::list<MemBuffPtr> m_Queue;
    std::list<MemBuffPtr> m_InFlight;
    int m_ReadSize;
    MemBuffPtr m_ReadBuffer;
    DWeak m_Fd;
};

// Builds the descriptor over a connected socket with its handler attached.
template <class D, class P>
boost::shared_ptr<D> makeAsyncFd(const boost::shared_ptr<typename D::Socket>& socket,
                                 const boost::shared_ptr<P>& protocol, const PollerWeak& poller,
                                 boost::shared_ptr<AsyncFdHandler<D, P> >* handlerOut = nullptr) {
    boost::shared_ptr<D> d(new D);
    d->setSocket(socket);
    boost::shared_ptr<AsyncFdHandler<D, P> > handler(new AsyncFdHandler<D, P>(protocol, poller));
    handler->attach(d);
    d->setHandler(handler);
    if (handlerOut) *handlerOut = handler;
    return d;
}

}  // namespace Net

#endif
