// The actions worker: watches the actions client's RPC descriptors.
#ifndef LYRMONITOR_WORKERS_ACTIONSWORKER_H
#define LYRMONITOR_WORKERS_ACTIONSWORKER_H

#include "workers/fdworker.h"

// The monitor's handle on the asynchronous actions client: the two
// operations of its table that the poll loop needs.
struct actions_client_async {
    // Calls fn(context, record) once per descriptor of the call pool.
    void (*forEachFd)(void* context, void (*fn)(void* context, const pollfd* record));
    // Reaps finished calls, which runs their reply callbacks.
    int (*reap)();
};

template <>
class FdWorker<actions_client_async> : public CallsWorker {
public:
    FdWorker(const actions_client_async& client, const Net::PollerWeak& manager)
        : CallsWorker(manager), m_Client(client) {}

    void handOver() {
        clearReady();
        m_Client.forEachFd(static_cast<FdCallback*>(this), callTrampoline);
    }
    void collect() {
        removeRegistered();
        if (ready()) m_Client.reap();
    }

private:
    actions_client_async m_Client;
};

#endif
