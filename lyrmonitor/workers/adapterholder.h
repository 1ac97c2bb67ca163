// A counted holder of the kernel module adapter, shared by the entry point
// and each pass's monitor, so the adapter (and the device it keeps open)
// outlives the passes. The last holder lets go of the adapter, whose own last
// reference releases and deletes it.
#ifndef LYRMONITOR_WORKERS_ADAPTERHOLDER_H
#define LYRMONITOR_WORKERS_ADAPTERHOLDER_H

#include "smartptr"

template <class Adapter>
class AdapterHolder : public VXSmartObject {
public:
    explicit AdapterHolder(Adapter* adapter) : m_Adapter(adapter) {
        if (m_Adapter != nullptr) m_Adapter->addRef();
    }
    ~AdapterHolder() {
        if (m_Adapter != nullptr) m_Adapter->releaseRef();
    }
    AdapterHolder(const AdapterHolder&) = delete;
    AdapterHolder& operator=(const AdapterHolder&) = delete;

    Adapter* adapter() const { return m_Adapter; }

private:
    Adapter* m_Adapter;
};

#endif
