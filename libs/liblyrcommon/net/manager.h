// The poll loop: one per process. It waits in poll(2) on every registered
// descriptor, calls the descriptor's handler on readiness and time-outs, and
// runs the loop hooks and timers of its Events twice per pass.
#ifndef LYR_NET_MANAGER_H
#define LYR_NET_MANAGER_H

#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "net/events.h"
#include "net/fd.h"

namespace Net {

class ManagerImp;

class Manager : public IPoller {
public:
    Manager();
    // One persistent read registration of the descriptor.
    explicit Manager(const FdPtr& fd);
    // One persistent read registration per element, in vector order.
    explicit Manager(const std::vector<FdPtr>& fds);
    ~Manager() override;

    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void addPersistent(const FdWeak& fd) override;
    // Throws Error for mask 0 and for a closed descriptor.
    void add(const FdWeak& fd, int mask) override;
    void remove(const FdWeak& fd) override;

    boost::weak_ptr<Events> events();
    // Runs passes until stopped or a shutdown has completed; with once, until
    // the end of the first pass that served a regular registration or whose
    // poll timed out.
    void run(bool once = false);
    void stop();
    // Asks every handler to shut down, refuses new timers, and lets run end
    // once no handler is busy.
    void shutdown();
    bool isBusy();

private:
    boost::shared_ptr<ManagerImp> m_Imp;
};

}  // namespace Net

#endif
