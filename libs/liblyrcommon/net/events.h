// Repeating timers and loop hooks of the poll loop, in whole seconds of the
// loop clock GlobalTime.
#ifndef LYR_NET_EVENTS_H
#define LYR_NET_EVENTS_H

#include <boost/shared_ptr.hpp>

namespace Net {

class EventsImp;

class Events {
public:
    // A repeating timer.
    class Callback {
    public:
        // The timer fired: true keeps it, false ends it.
        virtual bool call(int id, void* value) = 0;
        // The timer is dropped because the service shut down.
        virtual void onRemove(int, void*) {}
        virtual ~Callback() {}
    };

    // A loop hook; false unregisters it.
    class Callback1 {
    public:
        // At the start of every loop pass, before the poll set is built.
        virtual bool onFd(int id, void* value) = 0;
        // After every poll, once the ready descriptors have been served.
        virtual bool onIteration(int id, void* value) = 0;
        virtual ~Callback1() {}
    };

    Events();
    virtual ~Events();

    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // A timer that first fires interval seconds from now; returns its id.
    virtual int AddEvent(const boost::shared_ptr<Callback>& callback, int interval, void* value);
    virtual int AddCallback(const boost::shared_ptr<Callback1>& callback, void* value);
    // Seconds until the first timer is due, 0 when due, -1 without timers.
    virtual int timeToNext();
    // No timer may be added from now on; the next run drops every timer.
    virtual void shutdown();
    virtual void remove(int id);
    // Runs the hooks (onFd when before is true, else onIteration), then the
    // due timers.
    virtual void run(bool before);

private:
    boost::shared_ptr<EventsImp> m_Imp;
};

}  // namespace Net

#endif
