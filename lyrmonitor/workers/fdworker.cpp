/*
 * Turns descriptor records into loop registrations that last one iteration, and loop events into
 * calls on the worker. A record enters through addFd(), which registers a NullFd whose handler is
 * a WeakHandler; events pass through that to poll_in() or pollOut(), which hand a plain descriptor
 * number to onReadable() or onWritable(). removeRegistered() must follow the dispatch to end what
 * addFd() began.
 */
#include "workers/fdworker.h"

namespace {

// Gives -1 when the descriptor object is already gone.
int descriptorOf(const Net::FdWeak& fd) {
    Net::FdPtr locked = fd.lock();
    return locked ? locked->fd() : -1;
}

}  // namespace

void callTrampoline(void* object, const pollfd* record) { static_cast<FdCallback*>(object)->addFd(*record); }

int pollMaskOf(short events) {
    int mask = 0;
    if (events & (POLLIN | POLLRDNORM)) mask |= Net::POLL_READ;
    if (events & (POLLOUT | POLLWRNORM)) mask |= Net::POLL_WRITE;
    return mask;
}

void FdWorkerBase::shutdown(const Net::FdWeak& fd) {
    if (!fd.expired()) onShutdown(descriptorOf(fd));
}

void FdWorkerBase::poll_in(const Net::FdWeak& fd) {
    if (!fd.expired()) onReadable(descriptorOf(fd));
}

void FdWorkerBase::pollOut(const Net::FdWeak& fd) {
    if (!fd.expired()) onWritable(descriptorOf(fd));
}

// Building a shared_ptr from an expired weak one throws boost::bad_weak_ptr, so registering
// without a loop fails loudly.
boost::shared_ptr<Net::IPoller> FdWorkerBase::manager() const {
    return boost::shared_ptr<Net::IPoller>(m_Manager);
}

CallsWorker::~CallsWorker() = default;

void CallsWorker::addFd(const pollfd& record) {
    const int mask = pollMaskOf(record.events);
    if (mask == 0) return;  // nothing the loop can wait for
    // The descriptor reaches this worker through a weak link, so a worker
    // dropped in the middle of an iteration is not kept alive by it.
    Net::HandlerPtr self = shared_from_this();
    // shared_from_this() above requires a worker already owned by a shared_ptr.
    boost::shared_ptr<Net::NullFd> fd(new Net::NullFd(Net::HandlerPtr(new WeakHandler(self)), record.fd));
    manager()->add(fd, mask);
    // The loop is handed a weak reference, so this list keeps the NullFd alive until
    // removeRegistered().
    m_Registered.push_back(fd);
}

void CallsWorker::removeRegistered() {
    // Uses lock() rather than manager(): with the loop gone there is nothing to remove, yet the
    // list is still cleared.
    boost::shared_ptr<Net::IPoller> loop = m_Manager.lock();
    for (const auto& fd : m_Registered)
        if (loop) loop->remove(fd);
    m_Registered.clear();
}

bool WeakHandler::isBusy(const Net::FdWeak& fd) {
    Net::HandlerPtr target = m_Target.lock();
    return target && target->isBusy(fd);
}

void WeakHandler::shutdown(const Net::FdWeak& fd) {
    if (Net::HandlerPtr target = m_Target.lock()) target->shutdown(fd);
}

void WeakHandler::poll_in(const Net::FdWeak& fd) {
    if (Net::HandlerPtr target = m_Target.lock()) target->poll_in(fd);
}

void WeakHandler::pollOut(const Net::FdWeak& fd) {
    if (Net::HandlerPtr target = m_Target.lock()) target->pollOut(fd);
}

void WeakHandler::readTimeout(const Net::FdWeak& fd) {
    if (Net::HandlerPtr target = m_Target.lock()) target->readTimeout(fd);
}

void WeakHandler::writeTimeout(const Net::FdWeak& fd) {
    if (Net::HandlerPtr target = m_Target.lock()) target->writeTimeout(fd);
}
