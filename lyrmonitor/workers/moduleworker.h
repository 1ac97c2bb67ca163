// The module worker: watches the kernel device, which the module adapter
// owns, and lets the adapter read one message whenever it is readable.
#ifndef LYRMONITOR_WORKERS_MODULEWORKER_H
#define LYRMONITOR_WORKERS_MODULEWORKER_H

#include <stdexcept>

#include "module/moduleadapter.h"
#include "workers/adapterholder.h"
#include "workers/fdworker.h"

template <class Module>
class FdWorker<Monitor_Module_Adapter<Module>> : public FdWorkerBase {
public:
    typedef Monitor_Module_Adapter<Module> Adapter;

    FdWorker(const SmartPtr<AdapterHolder<Adapter>>& holder, const Net::PollerWeak& manager)
        : FdWorkerBase(manager), m_Holder(holder) {}

    // The loop is shutting down: the device is not registered again. It
    // stays open; the adapter closes it.
    void onShutdown(int) override { m_Closed = true; }
    void onReadable(int) override { adapter().onReadable(); }

    // Before the poll: read interest in the device for this iteration.
    void watchDevice() {
        if (m_Closed) return;
        if (!m_Device) {
            // The descriptor reaches this worker through a weak link: the
            // worker keeps the descriptor, not the other way round.
            Net::HandlerPtr self = shared_from_this();
            m_Device.reset(new Net::NullFd(Net::HandlerPtr(new WeakHandler(self)), adapter().deviceFd()));
        }
        manager()->add(m_Device, Net::POLL_READ);
    }

    bool closed() const { return m_Closed; }

private:
    Adapter& adapter() const {
        if (!m_Holder || m_Holder->adapter() == nullptr) throw std::logic_error("the module worker has no adapter");
        return *m_Holder->adapter();
    }

    SmartPtr<AdapterHolder<Adapter>> m_Holder;
    bool m_Closed = false;
    boost::shared_ptr<Net::NullFd> m_Device;
};

#endif
