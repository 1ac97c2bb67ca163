// LyrPoll: how code that owns descriptors (the engine clients) asks the
// monitor's poll loop to watch them. A registration holds for the next wait of
// the loop only; the owner registers again before every wait.
#ifndef LYRCOMMON_NET_LYR_POLL_H
#define LYRCOMMON_NET_LYR_POLL_H

#include <poll.h>

class LyrPoll {
public:
    // record.fd and record.events (POLLIN, POLLOUT, ...) say what to watch;
    // record.revents is not read.
    virtual void addFd(const pollfd& record) = 0;
    virtual ~LyrPoll() = default;
};

#endif
