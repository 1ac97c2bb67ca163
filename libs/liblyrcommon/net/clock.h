// The loop clock: whole seconds cached from the system clock, and the source
// of time and of waiting that the poll loop and the timers use. Tests install
// a clock of their own so that time-outs and timers run without sleeping.
#ifndef LYR_NET_CLOCK_H
#define LYR_NET_CLOCK_H

#include <poll.h>

#include <boost/shared_ptr.hpp>

namespace Net {

class Clock {
public:
    virtual ~Clock() {}
    // Current time in whole seconds, as time(NULL).
    virtual int now() = 0;
    // Waits as poll(2) does.
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The system's clock and poll(2).
class SystemClock : public Clock {
public:
    int now() override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
};

// Seconds of the loop clock as last refreshed.
extern int GlobalTime;

// GlobalTime = the clock's current second.
void updateTime();

// The clock in use; never null.
Clock& clock();

// Installs a clock; a null pointer puts the system clock back. Returns the
// clock that was in use.
boost::shared_ptr<Clock> setClock(const boost::shared_ptr<Clock>& clock);

}  // namespace Net

#endif
