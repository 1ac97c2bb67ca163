/*
 * Waits in poll(2) on two lists of registrations and calls their handlers. Persistent ones watch
 * for reading and stay for the manager's life; regular ones lose an interest when it is served or
 * times out, so it must be added again. A pass places the live registrations in a pollfd array,
 * waits no longer than the nearest time-out or timer, then walks the lists and finds each result
 * by position. A dropped registration leaves m_Index at once but its list entry stays until the
 * walk is over, which keeps iterators valid while handlers add and remove.
 */
#include "net/manager.h"

#include <errno.h>
#include <string.h>

#include <climits>
#include <list>
#include <map>

#include "net/clock.h"
#include "net/error.h"

namespace Net {

namespace {

// poll reports POLLERR, POLLHUP and POLLNVAL unasked. Both masks contain them, so a failed
// descriptor reaches its handler instead of waking the loop again and again unserved.
const short kWritable = POLLOUT | POLLERR | POLLHUP | POLLNVAL | POLLWRNORM;  // 0x13c
const short kReadable = POLLIN | POLLERR | POLLHUP | POLLNVAL | POLLRDNORM;   // 0x79
const size_t kPollSetStep = 100;
const int kRepollEvery = 100;

}  // namespace

class ManagerImp {
public:
    struct Registration {
        FdPtr descriptor;
        // Interests still wanted; at 0 the registration is dead, and a regular one is dropped when
        // step next reaches it.
        int mask;
        // Index in the poll array it was last placed in, or -1 when it was left out.
        int position;
        bool removed;
        bool persistent;
        // Below 1 means no time-out, for reading and writing alike.
        int readTimeout;
        int lastRead;
        int writeTimeout;
        int lastWrite;
    };
    typedef std::list<Registration> Registrations;

    ManagerImp() : m_Events(new Events) {}
    virtual ~ManagerImp() { trace("~ManagerImp()"); }

    void appendPersistent(const FdPtr& fd) { m_Persistent.push_back(makeRegistration(fd, POLL_READ, true)); }
    void addPersistent(const FdWeak& fd);
    void add(const FdWeak& fd, int mask);
    void remove(const FdWeak& fd);
    boost::weak_ptr<Events> events() { return m_Events; }
    void run(bool once);
    void stop() { m_Stop = true; }
    void shutdown();
    bool isBusy();

private:
    // Outcome of the per-registration step.
    enum Step { NOT_PLACED, NOT_SERVED, SERVED };

    static Registration makeRegistration(const FdPtr& fd, int mask, bool persistent);
    // A closed descriptor counts as dead too. That is how its registration goes away, since remove
    // returns early once fd() is negative.
    static bool isLive(const Registration& r) {
        return !r.removed && r.mask != 0 && r.descriptor->fd() >= 0;
    }

    // One pass; true when run must return.
    bool pass(bool once);
    void place(Registration& r, std::vector<pollfd>& set, size_t& used, bool boundWait);
    Step step(Registrations::iterator it, std::vector<pollfd>& set);
    void handleTimeout(Registration& r);
    void drop(Registrations::iterator it);
    void walkRegular();
    void dispatchPersistent(std::vector<pollfd>& set);
    void repollPersistent();
    void eraseDropped();
    int pollWait(std::vector<pollfd>& set, size_t used, int waitSeconds);

    Registrations m_Persistent;
    Registrations m_Regular;
    std::vector<Registrations::iterator> m_Erasures;
    // The raw pointer can serve as key because the registration's FdPtr keeps the object alive, so
    // no other descriptor can get the same address. drop therefore erases the key before the list
    // entry goes.
    std::map<Fd*, Registrations::iterator> m_Index;
    std::vector<pollfd> m_PollSet;
    size_t m_Placed = 0;
    std::vector<pollfd> m_RepollSet;
    size_t m_RepollPlaced = 0;
    bool m_Stop = false;
    bool m_Shutdown = false;
    boost::shared_ptr<Events> m_Events;
    int m_LastPollResult = 0;
    bool m_Handled = false;
    bool m_TimeoutsInForce = false;
    int m_CombinedTimeout = -1;
};

ManagerImp::Registration ManagerImp::makeRegistration(const FdPtr& fd, int mask, bool persistent) {
    int now = clock().now();
    return Registration{fd, mask, -1, false, persistent, -1, now, -1, now};
}

void ManagerImp::addPersistent(const FdWeak& weak) {
    FdPtr fd = weak.lock();
    if (!fd) return;
    // A second registration would call the handler twice for one event.
    for (const Registration& r : m_Persistent)
        if (r.descriptor == fd) return;
    m_Persistent.push_front(makeRegistration(fd, POLL_READ, true));
}

void ManagerImp::add(const FdWeak& weak, int mask) {
    FdPtr fd = weak.lock();
    if (!fd) return;
    if (mask == 0) throw Error("Invalid poll type mask", 0);
    if (fd->fd() < 0) throw Error("Invalid fd number", 0);
    std::map<Fd*, Registrations::iterator>::iterator found = m_Index.find(fd.get());
    Registrations::iterator it;
    if (found != m_Index.end()) {
        it = found->second;
        // Interests are merged into the listed entry, and a removal made earlier in the same pass
        // is undone.
        it->mask |= mask;
        it->removed = false;
    } else {
        it = m_Regular.insert(m_Regular.end(), makeRegistration(fd, mask, false));
        m_Index[fd.get()] = it;
    }
    // Every add restarts the time-out clock of each interest it holds.
    if (it->mask & POLL_READ) {
        it->readTimeout = fd->getReadTimeout();
        it->lastRead = clock().now();
    }
    if (it->mask & (POLL_WRITE | POLL_WRITE_ONCE)) {
        it->writeTimeout = fd->getWriteTimeout();
        it->lastWrite = clock().now();
    }
}

void ManagerImp::remove(const FdWeak& weak) {
    FdPtr fd = weak.lock();
    if (!fd || fd->fd() < 0) return;
    std::map<Fd*, Registrations::iterator>::iterator found = m_Index.find(fd.get());
    if (found == m_Index.end()) return;
    // Only marked here: a walk may be standing on this entry, so step drops it later.
    found->second->removed = true;
    found->second->mask = 0;
}

bool ManagerImp::isBusy() {
    for (Registrations::iterator it = m_Regular.begin(); it != m_Regular.end(); ++it) {
        if (!isLive(*it)) continue;
        FdPtr fd = it->descriptor;
        HandlerPtr h = fd->handler();
        if (h->isBusy(FdWeak(fd))) return true;
    }
    return false;
}

void ManagerImp::shutdown() {
    for (Registrations::iterator it = m_Regular.begin(); it != m_Regular.end(); ++it) {
        if (!isLive(*it)) continue;
        FdPtr fd = it->descriptor;
        HandlerPtr h = fd->handler();
        h->shutdown(FdWeak(fd));
    }
    m_Events->shutdown();
    // From here on pass leaves the persistent registrations out of the poll, and run returns once
    // isBusy is false.
    m_Shutdown = true;
}

void ManagerImp::place(Registration& r, std::vector<pollfd>& set, size_t& used, bool boundWait) {
    r.position = -1;
    if (!isLive(r)) return;
    // The array grows but never shrinks; entries from used onwards are leftovers, which is why
    // poll is given used and not the array's size.
    if (used == set.size()) set.resize(set.size() + kPollSetStep, pollfd{0, 0, 0});
    pollfd& entry = set[used];
    entry.fd = r.descriptor->fd();
    entry.events = 0;
    entry.revents = 0;
    r.position = int(used++);
    bool readPolled = r.mask == POLL_READ || r.mask == POLL_READ_WRITE;
    bool writePolled = r.mask == POLL_WRITE || r.mask == POLL_READ_WRITE || r.mask == POLL_WRITE_ONCE;
    if (readPolled) entry.events |= POLLRDNORM;
    if (writePolled) entry.events |= POLLWRNORM;
    if (!boundWait) return;
    // Shortens the wait to the nearest deadline: time-out 30, last activity at 100 and GlobalTime
    // 110 leave 20. An overdue one gives 0, not a negative number, because -1 stands for no limit.
    auto bound = [this](int timeout, int last) {
        if (timeout < 1) return;
        int remaining = timeout - (GlobalTime - last);
        if (remaining < 0) remaining = 0;
        if (m_CombinedTimeout == -1 || remaining < m_CombinedTimeout) m_CombinedTimeout = remaining;
    };
    if (readPolled) bound(r.readTimeout, r.lastRead);
    if (writePolled) bound(r.writeTimeout, r.lastWrite);
}

void ManagerImp::handleTimeout(Registration& r) {
    if (!isLive(r)) return;
    FdPtr fd = r.descriptor;
    if ((r.mask & (POLL_WRITE | POLL_WRITE_ONCE)) && r.writeTimeout >= 1 &&
        GlobalTime - r.lastWrite >= r.writeTimeout) {
        // Cleared before the callback; clearing afterwards would wipe out an interest the handler
        // adds again.
        r.mask = r.mask == POLL_WRITE_ONCE ? 0 : (r.mask & ~POLL_WRITE);
        trace("%s write timeout fd=%d", "handle_timeout", fd->fd());
        HandlerPtr h = fd->handler();
        h->writeTimeout(FdWeak(fd));
    }
    // The write time-out handler may have removed or closed the descriptor.
    if (!isLive(r)) return;
    if ((r.mask & POLL_READ) && r.readTimeout >= 1 && GlobalTime - r.lastRead >= r.readTimeout) {
        r.mask &= ~POLL_READ;
        trace("%s read timeout fd=%d", "handle_timeout", fd->fd());
        HandlerPtr h = fd->handler();
        h->readTimeout(FdWeak(fd));
    }
}

ManagerImp::Step ManagerImp::step(Registrations::iterator it, std::vector<pollfd>& set) {
    Registration& r = *it;
    FdPtr fd = r.descriptor;  // alive for the whole step, whatever the handler does
    trace("%s handle fd=%d", "operator()", fd->fd());
    // Time-outs go before readiness: an overdue interest is cleared here and is not served in this
    // step, even if the descriptor has just become ready, unless the handler adds it again.
    if (!r.persistent && m_TimeoutsInForce) handleTimeout(r);
    Step result = NOT_PLACED;
    // A registration added after the poll still has position -1, so it has no result to look up
    // and waits for the next pass.
    if (r.position >= 0 && isLive(r)) {
        result = NOT_SERVED;
        short revents = set[size_t(r.position)].revents;
        if ((revents & kWritable) && (r.mask & (POLL_WRITE | POLL_WRITE_ONCE))) {
            if (r.writeTimeout != -1) r.lastWrite = GlobalTime;
            r.mask = r.mask == POLL_WRITE_ONCE ? 0 : (r.mask & ~POLL_WRITE);
            HandlerPtr h = fd->handler();
            h->pollOut(FdWeak(fd));
            result = SERVED;
        }
        // Looked at again because pollOut may have removed or closed the descriptor. An event such
        // as POLLHUP is in both masks, so one step can call both callbacks.
        if (isLive(r) && (revents & kReadable) && (r.mask & POLL_READ)) {
            if (r.readTimeout != -1) r.lastRead = GlobalTime;
            // A persistent registration keeps its interest and needs no new add.
            if (!r.persistent) r.mask &= ~POLL_READ;
            HandlerPtr h = fd->handler();
            h->poll_in(FdWeak(fd));
            result = SERVED;
        }
    }
    if (!r.persistent && !isLive(r)) drop(it);
    return result;
}

void ManagerImp::drop(Registrations::iterator it) {
    std::map<Fd*, Registrations::iterator>::iterator found = m_Index.find(it->descriptor.get());
    if (found == m_Index.end() || found->second != it) throw Error("remove_empty() : Wrong descriptor", 0);
    m_Erasures.push_back(it);
    m_Index.erase(found);
    trace("%s remove fd=%d", "operator()", it->descriptor->fd());
}

void ManagerImp::eraseDropped() {
    // Must not run during a walk of m_Regular, whose current iterator could be among those erased.
    for (Registrations::iterator it : m_Erasures) m_Regular.erase(it);
    m_Erasures.clear();
}

void ManagerImp::dispatchPersistent(std::vector<pollfd>& set) {
    for (Registrations::iterator it = m_Persistent.begin(); it != m_Persistent.end(); ++it) step(it, set);
}

void ManagerImp::repollPersistent() {
    if (m_Shutdown) return;
    m_RepollPlaced = 0;
    // Overwrites position with an index into m_RepollSet. The persistent entries were already
    // dispatched from m_PollSet in this pass, so the old index is no longer needed.
    for (Registration& r : m_Persistent) place(r, m_RepollSet, m_RepollPlaced, false);
    if (clock().poll(m_RepollSet.data(), nfds_t(m_RepollPlaced), 0) > 0) dispatchPersistent(m_RepollSet);
}

void ManagerImp::walkRegular() {
    int visited = 0;
    int served = 0;
    for (Registrations::iterator it = m_Regular.begin(); it != m_Regular.end(); ++it) {
        // A long walk must not starve the listeners.
        if (++visited % kRepollEvery == 0) repollPersistent();
        Step s = step(it, m_PollSet);
        if (s == NOT_PLACED) continue;
        if (s == SERVED) {
            m_Handled = true;
            // Once as many entries were served as poll reported, the rest have no events. With
            // time-outs in force the walk goes on, since entries without events may be overdue.
            // The poll result also counts persistent descriptors, so this can stop late but not
            // too early.
            if (!m_TimeoutsInForce && ++served >= m_LastPollResult) break;
        }
    }
}

int ManagerImp::pollWait(std::vector<pollfd>& set, size_t used, int waitSeconds) {
    int ms = -1;
    // 5 seconds become 5000 ms. Above 2147483 seconds the product would overflow int, so the wait
    // is capped at 2147483000 ms; a negative value waits without limit.
    if (waitSeconds >= 0) ms = waitSeconds > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : waitSeconds * 1000;
    return clock().poll(set.data(), nfds_t(used), ms);
}

void ManagerImp::run(bool once) {
    // m_Stop is never reset, so after stop every later run returns here.
    if (m_Stop) return;
    for (;;) {
        bool done;
        try {
            done = pass(once);
        } catch (...) {
            // The next run must find the lists and the index in agreement.
            eraseDropped();
            throw;
        }
        if (done) return;
    }
}

bool ManagerImp::pass(bool once) {
    m_Placed = 0;
    m_CombinedTimeout = -1;
    m_LastPollResult = 0;
    m_TimeoutsInForce = false;

    if (m_Shutdown && !isBusy()) return true;
    // Runs before the placing below, so a registration added during this call is still polled in
    // this pass.
    m_Events->run(true);

    for (Registration& r : m_Persistent) {
        if (m_Shutdown)
            r.position = -1;
        else
            place(r, m_PollSet, m_Placed, true);
    }
    // The deadlines of the regular registrations are measured against GlobalTime, so it is
    // refreshed first.
    updateTime();
    for (Registration& r : m_Regular) place(r, m_PollSet, m_Placed, true);

    int wait;
    if (m_CombinedTimeout == -1) {
        wait = m_Events->timeToNext();
        m_TimeoutsInForce = false;
    } else {
        m_TimeoutsInForce = true;
        wait = m_CombinedTimeout;
        int next = m_Events->timeToNext();
        if (next != -1 && next < wait) wait = next;
    }

    int result = pollWait(m_PollSet, m_Placed, wait);
    // Saved at once, before the calls below can change errno.
    int pollErrno = errno;
    m_LastPollResult = result;
    updateTime();

    if (result == 0) {
        if (m_TimeoutsInForce) {
            // With revents at zero, step has nothing to serve and is left with the time-out check
            // and the dropping of dead registrations.
            for (size_t i = 0; i < m_Placed; ++i) m_PollSet[i].revents = 0;
            for (Registrations::iterator it = m_Regular.begin(); it != m_Regular.end(); ++it) step(it, m_PollSet);
            eraseDropped();
        }
        m_Events->run(false);
        return once || m_Stop;
    }
    if (m_Stop) return true;
    if (result < 0) {
        if (pollErrno != EINTR) throw Error(strerror(pollErrno), pollErrno);
        m_Events->run(false);
        return (m_Shutdown && !isBusy()) || m_Stop;
    }

    m_Handled = false;
    if (!m_Shutdown) dispatchPersistent(m_PollSet);
    walkRegular();
    m_Events->run(false);
    eraseDropped();
    // dispatchPersistent does not set m_Handled, so with once the loop goes on after a pass that
    // served persistent registrations alone.
    return (m_Handled && once) || m_Stop;
}

Manager::Manager() : m_Imp(new ManagerImp) {}

Manager::Manager(const FdPtr& fd) : m_Imp(new ManagerImp) { m_Imp->appendPersistent(fd); }

Manager::Manager(const std::vector<FdPtr>& fds) : m_Imp(new ManagerImp) {
    for (const FdPtr& fd : fds) m_Imp->appendPersistent(fd);
}

Manager::~Manager() { trace("~Manager()"); }

void Manager::addPersistent(const FdWeak& fd) { m_Imp->addPersistent(fd); }
void Manager::add(const FdWeak& fd, int mask) { m_Imp->add(fd, mask); }
void Manager::remove(const FdWeak& fd) { m_Imp->remove(fd); }
boost::weak_ptr<Events> Manager::events() { return m_Imp->events(); }
void Manager::run(bool once) { m_Imp->run(once); }
void Manager::stop() { m_Imp->stop(); }
void Manager::shutdown() { m_Imp->shutdown(); }
bool Manager::isBusy() { return m_Imp->isBusy(); }

}  // namespace Net
