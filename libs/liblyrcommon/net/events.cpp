/*
 * Keeps repeating timers, sorted by due second, and loop hooks; Events forwards its calls to one
 * EventsImp. A run refreshes GlobalTime, calls the hooks and then the due timers, and ends by
 * sorting the timers again and merging in what the callbacks added. During a run new entries wait
 * in pending lists and remove() only marks the active ones, so the iterators stay valid while
 * callbacks change the set.
 */
#include "net/events.h"

#include <list>

#include "net/clock.h"
#include "net/error.h"

namespace Net {

class EventsImp {
public:
    struct TimerEntry {
        int id;
        int due;
        // Besides re-arming the timer, it lets isDue() work out when the timer was armed, as due -
        // interval.
        int interval;
        boost::shared_ptr<Events::Callback> callback;
        void* value;
        bool removed;
    };

    struct CallbackEntry {
        int id;
        boost::shared_ptr<Events::Callback1> callback;
        void* value;
        bool removed;
    };

    int addEvent(const boost::shared_ptr<Events::Callback>& callback, int interval, void* value);
    int addCallback(const boost::shared_ptr<Events::Callback1>& callback, void* value);
    int timeToNext() const;
    void shutdown() { m_Shutdown = true; }
    void remove(int id);
    void run(bool before);

private:
    typedef std::list<TimerEntry> Timers;
    typedef std::list<CallbackEntry> Hooks;

    void runHooks(bool before);
    void runTimers();
    bool isDue(const TimerEntry& t) const;
    // Puts t after every live timer due no later than itself.
    void insertAfterEqual(const TimerEntry& t);
    // Ends a run, also one that a callback left by throwing.
    void finishRun();

    Timers m_Timers;
    Timers m_PendingTimers;
    Hooks m_Hooks;
    Hooks m_PendingHooks;
    int m_NextId = 0;
    bool m_Running = false;
    bool m_Shutdown = false;
};

int EventsImp::addEvent(const boost::shared_ptr<Events::Callback>& callback, int interval, void* value) {
    // The id is taken before the shutdown check, so a refused call uses one up too.
    int id = m_NextId++;
    if (m_Shutdown) throw Error("AddEvent after shutdown call", 0);
    // The interval must count from the present second, not from the one cached at the last
    // refresh.
    updateTime();
    TimerEntry entry{id, GlobalTime + interval, interval, callback, value, false};
    if (m_Running) {
        // Kept apart until the run ends, so a timer added by a callback cannot fire in the same
        // run, even with interval 0.
        m_PendingTimers.push_back(entry);
    } else if (m_Timers.empty() || entry.due <= m_Timers.front().due) {
        m_Timers.push_front(entry);
    } else {
        // With timers due at 100 and 105, a new one due at 105 goes last, while one due at 100 has
        // taken the branch above and leads the list.
        insertAfterEqual(entry);
    }
    trace("%s event_id=%d when=%d sec=%d", "AddEvent", id, entry.due, interval);
    return id;
}

void EventsImp::insertAfterEqual(const TimerEntry& t) {
    Timers::iterator at = m_Timers.begin();
    while (at != m_Timers.end() && at->due <= t.due) ++at;
    m_Timers.insert(at, t);
}

int EventsImp::addCallback(const boost::shared_ptr<Events::Callback1>& callback, void* value) {
    updateTime();
    int id = m_NextId++;
    CallbackEntry entry{id, callback, value, false};
    (m_Running ? m_PendingHooks : m_Hooks).push_back(entry);
    return id;
}

int EventsImp::timeToNext() const {
    if (m_Timers.empty()) return -1;
    // The front timer is the earliest because the list is sorted between runs. Due at 105, it
    // gives 5 when GlobalTime is 100 and 0, not -2, when it is 107.
    int left = m_Timers.front().due - GlobalTime;
    return left > 0 ? left : 0;
}

void EventsImp::remove(int id) {
    for (Timers::iterator t = m_Timers.begin(); t != m_Timers.end();) {
        if (t->id == id && !m_Running) {
            t = m_Timers.erase(t);
            continue;
        }
        if (t->id == id) t->removed = true;
        ++t;
    }
    for (Hooks::iterator h = m_Hooks.begin(); h != m_Hooks.end();) {
        if (h->id == id && !m_Running) {
            h = m_Hooks.erase(h);
            continue;
        }
        if (h->id == id) h->removed = true;
        ++h;
    }
    // No callback runs while the pending lists are being walked, so their entries can be erased at
    // once, even during a run.
    m_PendingTimers.remove_if([id](const TimerEntry& t) { return t.id == id; });
    m_PendingHooks.remove_if([id](const CallbackEntry& h) { return h.id == id; });
}

// A timer armed at 1000 with interval 60 is due at 1060. If the clock is set back to 990, 1060 -
// 60 = 1000 lies ahead of it and the timer counts as due.
bool EventsImp::isDue(const TimerEntry& t) const {
    // Behind the clock: the clock reads earlier than when the timer was
    // armed, so it fires now instead of stalling for the length of the jump.
    return t.due <= GlobalTime || t.due - t.interval > GlobalTime;
}

void EventsImp::run(bool before) {
    updateTime();
    m_Running = true;
    try {
        runHooks(before);
        runTimers();
    } catch (...) {
        // Without this a throwing callback would leave m_Running set, and later additions would
        // stay in the pending lists until another run ended.
        finishRun();
        throw;
    }
    finishRun();
}

void EventsImp::runHooks(bool before) {
    for (Hooks::iterator h = m_Hooks.begin(); h != m_Hooks.end();) {
        // A hook marked after the loop has passed it stays in the list until a later run reaches
        // it here.
        if (h->removed) {
            h = m_Hooks.erase(h);
            continue;
        }
        // Keep the hook alive while it runs, even if it removes itself.
        boost::shared_ptr<Events::Callback1> callback = h->callback;
        bool keep = before ? callback->onFd(h->id, h->value) : callback->onIteration(h->id, h->value);
        h = keep ? std::next(h) : m_Hooks.erase(h);
    }
}

void EventsImp::runTimers() {
    if (m_Timers.empty()) return;
    // If onRemove() throws, finishRun() drops the timers already marked, and the next run goes on
    // with the others.
    if (m_Shutdown) {
        for (TimerEntry& t : m_Timers)
            if (!t.removed) {
                t.removed = true;  // a throwing onRemove must not see it twice
                t.callback->onRemove(t.id, t.value);
            }
        m_Timers.clear();
        return;
    }
    if (!isDue(m_Timers.front())) return;
    for (Timers::iterator t = m_Timers.begin(); t != m_Timers.end();) {
        trace("%s event_id=%d when=%d GlobalTime=%d in", "process_event", t->id, t->due, GlobalTime);
        if (!t->removed && isDue(*t)) {
            trace("%s call handler event_id=%d", "process_event", t->id);
            boost::shared_ptr<Events::Callback> callback = t->callback;
            // Re-armed before the call, so that a callback that throws does
            // not leave a timer that is due for ever.
            t->due = GlobalTime + t->interval;
            if (!callback->call(t->id, t->value)) {
                t = m_Timers.erase(t);
                continue;
            }
            // The callback may have refreshed GlobalTime, for instance by adding a timer. With
            // interval 10, a call begun at 100 that ends with GlobalTime at 103 makes the timer
            // due at 113 instead of 110.
            t->due = GlobalTime + t->interval;
        }
        trace("%s out", "process_event");
        // Catches a timer that was removed during the run, also by its own callback that then
        // returned true.
        t = t->removed ? m_Timers.erase(t) : std::next(t);
    }
}

void EventsImp::finishRun() {
    m_Timers.remove_if([](const TimerEntry& t) { return t.removed; });
    // Re-arming has put the list out of order. The sort is stable, so timers due in the same
    // second keep their order, and it must come before the pending ones go in, as
    // insertAfterEqual() expects a sorted list.
    m_Timers.sort([](const TimerEntry& a, const TimerEntry& b) { return a.due < b.due; });
    m_Running = false;
    for (const TimerEntry& t : m_PendingTimers)
        if (!t.removed) insertAfterEqual(t);
    m_PendingTimers.clear();
    m_Hooks.splice(m_Hooks.end(), m_PendingHooks);
}

Events::Events() : m_Imp(new EventsImp) {}

// Timers still held are released without onRemove(); only a run after shutdown() calls that.
Events::~Events() { trace("~Events()"); }

int Events::AddEvent(const boost::shared_ptr<Callback>& callback, int interval, void* value) {
    return m_Imp->addEvent(callback, interval, value);
}

int Events::AddCallback(const boost::shared_ptr<Callback1>& callback, void* value) {
    return m_Imp->addCallback(callback, value);
}

int Events::timeToNext() { return m_Imp->timeToNext(); }
void Events::shutdown() { m_Imp->shutdown(); }
void Events::remove(int id) { m_Imp->remove(id); }
void Events::run(bool before) { m_Imp->run(before); }

}  // namespace Net
