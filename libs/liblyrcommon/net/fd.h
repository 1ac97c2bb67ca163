// The interfaces between descriptors and the poll loop.
#ifndef LYR_NET_FD_H
#define LYR_NET_FD_H

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Net {

class Fd;

// Reactions to readiness, time-outs and shutdown, called by the poll loop.
class IHandler {
public:
    virtual ~IHandler() {}
    // During shutdown: true keeps the poll loop running.
    virtual bool isBusy(const boost::weak_ptr<Fd>& fd) = 0;
    virtual void shutdown(const boost::weak_ptr<Fd>& fd) = 0;
    virtual void poll_in(const boost::weak_ptr<Fd>& fd) = 0;
    virtual void pollOut(const boost::weak_ptr<Fd>& fd) = 0;
    virtual void readTimeout(const boost::weak_ptr<Fd>& fd) = 0;
    virtual void writeTimeout(const boost::weak_ptr<Fd>& fd) = 0;
};

typedef boost::shared_ptr<IHandler> HandlerPtr;

// A descriptor as the poll loop sees it.
class Fd {
public:
    virtual ~Fd() {}
    virtual HandlerPtr handler() = 0;
    virtual void setHandler(const HandlerPtr& handler) = 0;
    // Seconds without a read (write) after which the loop reports a time-out; -1 none.
    virtual int getReadTimeout() = 0;
    virtual int getWriteTimeout() = 0;
    // The system descriptor; -1 when none is open.
    virtual int fd() = 0;
};

typedef boost::shared_ptr<Fd> FdPtr;
typedef boost::weak_ptr<Fd> FdWeak;

// Interest masks of the poll loop.
enum PollMask { POLL_READ = 2, POLL_WRITE = 4, POLL_READ_WRITE = 6, POLL_WRITE_ONCE = 8 };

// The poll loop's registration interface.
class IPoller {
public:
    virtual ~IPoller() {}
    // Registers the descriptor for reading for the life of the loop.
    virtual void addPersistent(const boost::weak_ptr<Fd>& fd) = 0;
    // Registers the descriptor for the interests of mask, or adds them.
    virtual void add(const boost::weak_ptr<Fd>& fd, int mask) = 0;
    // Ends the descriptor's registration.
    virtual void remove(const boost::weak_ptr<Fd>& fd) = 0;
};

typedef boost::weak_ptr<IPoller> PollerWeak;

}  // namespace Net

#endif
