// Instances: a set of transport endpoints under one interface, each endpoint
// with its connection records. Every instance is also in a process-wide list
// so that a new server process can close what it inherited.
#include <ctime>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Newest first, linked through nextInList.
RpcInstance* g_instances = nullptr;

void unlinkInstance(RpcInstance* instance) {
    // Walks the links rather than the instances, so the head needs no special case. An instance
    // not in the list is left alone.
    for (RpcInstance** link = &g_instances; *link != nullptr; link = &(*link)->nextInList)
        if (*link == instance) {
            *link = instance->nextInList;
            return;
        }
}

// Pending calls go first, while the connection still exists. Without closeIt only the record is
// freed and the connection lives on.
void destroyRecord(RpcEndpoint* endpoint, RpcConnRecord* record, bool closeIt) {
    RPC_DropPending(record->connection);
    if (closeIt) {
        endpoint->operations->close(record->connection);
        endpoint->operations->destroy(record->connection);
    }
    RPC_Free(record);
}

// Removes the record of connection from every endpoint of its type; answers
// the number of the instance's other records.
int removeRecord(RpcConnection* connection, RpcInstance* instance, bool closeIt) {
    // Keeps the stop and cancel signals out while the links are being changed.
    RPC_BlockSignals(0);
    int others = 0;
    bool removed = false;
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next) {
        for (RpcConnRecord** link = &e->connections; *link != nullptr;) {
            RpcConnRecord* r = *link;
            // The order of the tests matters: once the record is removed, connection may have been
            // destroyed, and removed keeps its type from being read again.
            if (!removed && e->type == connection->type && r->connection == connection) {
                *link = r->next;
                destroyRecord(e, r, closeIt);
                e->count -= 1;
                removed = true;
            } else {
                // Of three records, removing one answers 2; a connection that is not found leaves
                // the answer at 3.
                ++others;
                link = &r->next;
            }
        }
    }
    RPC_BlockSignals(1);
    return others;
}

}  // namespace

RpcInstance* RPC_FirstInstance() { return g_instances; }

int RPC_NewInstance(RpcInstance** out) {
    *out = nullptr;
    RpcInstance* instance = static_cast<RpcInstance*>(RPC_Alloc(sizeof(RpcInstance)));
    // Also the outcome inside a critical section, where RPC_Alloc gives null; *out is then null
    // already.
    if (instance == nullptr) return RPC_SYSTEM;
    *instance = RpcInstance{nullptr, 0, 0, 0, 0, 0, nullptr, nullptr};
    RPC_BlockSignals(0);
    instance->nextInList = g_instances;
    g_instances = instance;
    RPC_BlockSignals(1);
    *out = instance;
    return RPC_OK;
}

// An instance holds at most one endpoint per type. The endpoint works on its own duplicate of the
// address but keeps the pointer to the transport's operations, which therefore have to outlive it.
int RPC_BindInstance(RpcInstance* instance, int type, int maxConnections, const void* address) {
    if (type == RPC_TRANSPORT_BASE) return RPC_NO_TRANSPORT;
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        if (e->type == type) return RPC_ENDPOINT_EXISTS;
    const RpcTransportOps* ops = RPC_TransportByType(type);
    if (ops == nullptr) return RPC_NO_TRANSPORT;
    RpcEndpoint* endpoint = static_cast<RpcEndpoint*>(RPC_Alloc(sizeof(RpcEndpoint)));
    if (endpoint == nullptr) return RPC_SYSTEM;
    *endpoint = RpcEndpoint{nullptr, type, maxConnections, 0, ops->dupAddress(address), ops, nullptr};
    if (endpoint->address == nullptr) {
        RPC_Free(endpoint);
        return RPC_SYSTEM;
    }
    RPC_BlockSignals(0);
    int rc = RPC_OK;
    // A transport without accept gets no connections later, so all maxConnections are created now.
    // With accept the endpoint starts out empty.
    if (ops->accept == nullptr) {
        for (int i = 0; i < maxConnections && rc == RPC_OK; ++i) {
            RpcConnection* c = nullptr;
            rc = ops->create(&c, endpoint->address);
            if (rc != RPC_OK) break;
            RpcConnRecord* r = static_cast<RpcConnRecord*>(RPC_Alloc(sizeof(RpcConnRecord)));
            if (r == nullptr) {
                ops->destroy(c);
                rc = RPC_SYSTEM;
                break;
            }
            *r = RpcConnRecord{endpoint->connections, RPC_Now(), 0, c};
            endpoint->connections = r;
            endpoint->count += 1;
        }
        // All or nothing: if the third of four connections fails, the two already made are closed
        // and destroyed, the address and endpoint are freed, and the instance is as before.
        if (rc != RPC_OK) {
            while (RpcConnRecord* r = endpoint->connections) {
                endpoint->connections = r->next;
                destroyRecord(endpoint, r, true);
            }
            ops->freeAddress(endpoint->address);
            RPC_Free(endpoint);
        }
    }
    // Linked only when complete, so a failed bind never shows up in the instance.
    if (rc == RPC_OK) {
        endpoint->next = instance->endpoints;
        instance->endpoints = endpoint;
    }
    RPC_BlockSignals(1);
    return rc;
}

int RPC_DestroyInstance(RpcInstance* instance, int removeFromList) {
    if (instance == nullptr) return RPC_OK;
    RPC_BlockSignals(0);
    // With removeFromList at 0 the list still points to the instance freed below, so the caller
    // must not walk the list through it afterwards.
    if (removeFromList) unlinkInstance(instance);
    while (RpcEndpoint* e = instance->endpoints) {
        instance->endpoints = e->next;
        while (RpcConnRecord* r = e->connections) {
            // The head moves on before the record is freed, as its next field cannot be read after
            // that.
            e->connections = r->next;
            destroyRecord(e, r, true);
        }
        e->operations->freeAddress(e->address);
        RPC_Free(e);
    }
    // The watch list goes after the connections, and exists only if one was set up.
    if (instance->watch != nullptr) RPC_WatchListFree(instance->watch);
    RPC_Free(instance);
    RPC_BlockSignals(1);
    return RPC_OK;
}

int RPC_RemoveConnection(RpcConnection* connection, RpcInstance* instance) {
    // Closes and destroys the connection as well, so the caller's pointer is dead afterwards if
    // the connection was found.
    return removeRecord(connection, instance, true);
}

int RPC_DetachConnection(RpcConnection* connection, RpcInstance* instance) {
    // The connection stays open and now belongs to the caller, who has to close and destroy it.
    // Its pending calls are dropped all the same.
    return removeRecord(connection, instance, false);
}

int RPC_InstanceUsesFd(const RpcInstance* instance, int fd) {
    // Both descriptors are compared, since a connection may read and write through different ones.
    for (const RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        for (const RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
            if (r->connection->readFd == fd || r->connection->writeFd == fd) return 1;
    return 0;
}
