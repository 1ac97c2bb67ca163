// The glue between the monitor's one poll loop and descriptors that other
// code owns: the RPC descriptors of the engine controller and of the actions
// client, and the kernel device. A worker wraps each descriptor in a
// Net::NullFd registered for one iteration and turns its readiness into a
// call on the owner.
#ifndef LYRMONITOR_WORKERS_FDWORKER_H
#define LYRMONITOR_WORKERS_FDWORKER_H

#include <poll.h>

#include <list>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "net/lyr_poll.h"
#include "net/fd.h"
#include "net/null_handler.h"
#include "net/nullfd.h"

// Takes one descriptor record {descriptor, poll event bits} to watch.
class FdCallback {
public:
    virtual void addFd(const pollfd& record) = 0;
    virtual ~FdCallback() = default;
};

// The poll interface handed to the engine controller: forwards every record
// to the engine worker that contains it.
class PollMgr : public LyrPoll {
public:
    explicit PollMgr(FdCallback* target) : m_Target(target) {}
    void addFd(const pollfd& record) override { m_Target->addFd(record); }

private:
    FdCallback* m_Target;
};

// For descriptor enumerations that call a plain function with a context:
// object is an FdCallback.
void callTrampoline(void* object, const pollfd* record);

// The loop interest of a record's events: read for POLLIN or POLLRDNORM,
// write for POLLOUT or POLLWRNORM; 0 for neither.
int pollMaskOf(short events);

// What every worker does with loop events: the descriptor number goes to its
// own handlers. A worker never keeps a stopping loop alive.
class FdWorkerBase : public Net::NullHandler, public boost::enable_shared_from_this<FdWorkerBase> {
public:
    explicit FdWorkerBase(const Net::PollerWeak& manager) : m_Manager(manager) {}

    bool isBusy(const Net::FdWeak&) override { return false; }
    void shutdown(const Net::FdWeak& fd) override;
    void poll_in(const Net::FdWeak& fd) override;
    void pollOut(const Net::FdWeak& fd) override;

    virtual void onShutdown(int) {}
    virtual void onReadable(int) {}
    virtual void onWritable(int) {}

protected:
    // The loop; it must outlive every registration.
    boost::shared_ptr<Net::IPoller> manager() const;

    Net::PollerWeak m_Manager;
};

// Passes loop events on to a handler it does not keep alive: for a
// descriptor that its own handler holds, which would otherwise keep each
// other alive.
class WeakHandler : public Net::IHandler {
public:
    explicit WeakHandler(const boost::weak_ptr<Net::IHandler>& target) : m_Target(target) {}

    bool isBusy(const Net::FdWeak& fd) override;
    void shutdown(const Net::FdWeak& fd) override;
    void poll_in(const Net::FdWeak& fd) override;
    void pollOut(const Net::FdWeak& fd) override;
    void readTimeout(const Net::FdWeak& fd) override;
    void writeTimeout(const Net::FdWeak& fd) override;

private:
    boost::weak_ptr<Net::IHandler> m_Target;
};

// A worker over an owner of RPC calls: registers the records the owner hands
// over for one iteration and notes whether any became ready.
class CallsWorker : public FdWorkerBase, public FdCallback {
public:
    explicit CallsWorker(const Net::PollerWeak& manager) : FdWorkerBase(manager) {}
    ~CallsWorker() override;

    void addFd(const pollfd& record) override;
    void onReadable(int) override { m_Ready = true; }
    void onWritable(int) override { m_Ready = true; }

    bool ready() const { return m_Ready; }
    size_t registeredCount() const { return m_Registered.size(); }

protected:
    // Before the poll: forget the last iteration's readiness.
    void clearReady() { m_Ready = false; }
    // After the dispatch: ends this iteration's registrations.
    void removeRegistered();

private:
    std::list<boost::shared_ptr<Net::NullFd>> m_Registered;
    bool m_Ready = false;
};

// The engine worker: Owner is the engine controller, which hands over its
// descriptors through registerFds(LyrPoll*) and collects finished calls in
// pendingCount(). The controller belongs to the monitor and outlives the
// worker.
template <class Owner>
class FdWorker : public CallsWorker {
public:
    FdWorker(Owner* owner, const Net::PollerWeak& manager) : CallsWorker(manager), m_Owner(owner), m_Poll(this) {}

    // Before the poll.
    void handOver() {
        clearReady();
        m_Owner->registerFds(&m_Poll);
    }
    // After the dispatch: a ready descriptor lets the controller deliver its
    // finished scans.
    void collect() {
        removeRegistered();
        if (ready()) m_Owner->pendingCount();
    }

private:
    Owner* m_Owner;
    PollMgr m_Poll;
};

#endif
