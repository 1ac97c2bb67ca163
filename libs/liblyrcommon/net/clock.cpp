/*
 * Holds the installed clock and the cached second GlobalTime, which keeps its value until
 * updateTime() reads the clock again.
 */
#include "net/clock.h"

#include <ctime>

namespace Net {

namespace {

// Built on first use, so that a call during static initialisation already finds a clock.
boost::shared_ptr<Clock>& current() {
    static boost::shared_ptr<Clock> c(new SystemClock);
    return c;
}

}  // namespace

int SystemClock::now() { return int(::time(nullptr)); }

int SystemClock::poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

int GlobalTime = int(::time(nullptr));

void updateTime() { GlobalTime = clock().now(); }

Clock& clock() { return *current(); }

boost::shared_ptr<Clock> setClock(const boost::shared_ptr<Clock>& c) {
    boost::shared_ptr<Clock> previous = current();
    current() = c ? c : boost::shared_ptr<Clock>(new SystemClock);
    return previous;
}

}  // namespace Net
