// The monitor's hooks in the poll loop: one callback around every poll and
// one repeating timer. The monitor is the value they were registered with.
#ifndef LYRMONITOR_WORKERS_LOOPCALLBACKS_H
#define LYRMONITOR_WORKERS_LOOPCALLBACKS_H

#include "net/events.h"

template <class Monitor>
class PollCallback : public Net::Events::Callback1 {
public:
    bool onFd(int, void* monitor) override {
        static_cast<Monitor*>(monitor)->onPollFd();
        return true;
    }
    bool onIteration(int, void* monitor) override {
        static_cast<Monitor*>(monitor)->onPollIteration();
        return true;
    }
};

template <class Monitor>
class Event : public Net::Events::Callback {
public:
    // The monitor's answer decides whether the timer fires again.
    bool call(int id, void* monitor) override { return static_cast<Monitor*>(monitor)->onTimer(id); }
    void onRemove(int, void*) override {}
};

#endif
