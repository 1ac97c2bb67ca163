// Client pools: lending connections, dropping failing instances, thinning
// idle connections and reaping asynchronous replies.
#include "rpc_pool.h"

#include <ctime>

#include "rpc.h"

namespace {

// Reads connection->type to skip endpoints of another transport, so the connection must still be
// alive. Null means this instance doesn't hold it.
RpcConnRecord* findRecord(RpcInstance* instance, RpcConnection* connection) {
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next)
        if (e->type == connection->type)
            for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
                if (r->connection == connection) return r;
    return nullptr;
}

// link is the pointer that leads to the record; afterwards it leads to the next one, so a walk can
// go on from it. Pending calls go first because they refer to the connection, and the record goes
// last because each step before reads it.
void dropRecord(RpcEndpoint* endpoint, RpcConnRecord** link) {
    RpcConnRecord* r = *link;
    *link = r->next;
    RPC_DropPending(r->connection);
    endpoint->operations->close(r->connection);
    endpoint->operations->destroy(r->connection);
    RPC_Free(r);
    endpoint->count -= 1;
}

// A visit that returns true ends the whole walk. It must not remove connections, as r->next is
// read after it returns.
template <typename Visit>
void forEachConnection(RpcClientPool* pool, Visit visit) {
    for (RpcPoolNode* n = pool->nodes; n != nullptr; n = n->next)
        for (RpcEndpoint* e = n->instance->endpoints; e != nullptr; e = e->next)
            for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next)
                if (visit(r->connection)) return;
}

// Runs for a watched connection with something to read: matches it to its queued call, reads the
// reply and hands both to the interface's completion.
int onReplyReady(RpcConnection* connection, void* argument) {
    RpcPoolNode* node = static_cast<RpcPoolNode*>(argument);
    uint32_t methodId = 0, interfaceId = 0, length = 0;
    RpcBuffer* request = nullptr;
    if (RPC_TakePending(connection, &methodId, &interfaceId, &request, &length) != RPC_OK) {
        RPC_RemoveConnection(connection, node->instance);  // the server sent something unasked
        return 0;
    }
    RpcReadBuffer* reply = RPC_NewReader();
    int rc = reply ? RPC_ReadMessage(connection, &interfaceId, &methodId, reply) : RPC_SYSTEM;
    RpcCompletionFn completion = RPC_FindCompletion(interfaceId);
    // Lets the completion read the original arguments again from position 0. It only borrows the
    // request's block, which RPC_FreeBuffer releases below, so it must not go to RPC_FreeReader as
    // well.
    RpcReadBuffer kept{request->data, length, 0};
    // A failed read still reaches the completion, with a null reply, from which readRaw delivers
    // zeros.
    if (completion != nullptr) completion(connection, methodId, &kept, rc == RPC_OK ? reply : nullptr);
    RPC_FreeReader(reply);
    RPC_FreeBuffer(request);
    // After a failed read the stream may stand in the middle of a message, so the connection can't
    // be lent again. It is removed last because the completion still receives it.
    if (rc != RPC_OK) RPC_RemoveConnection(connection, node->instance);
    return 0;
}

}  // namespace

void RPC_PoolInit(RpcClientPool* pool) { pool->nodes = nullptr; }

// The attached flag refuses a second attachment, to this pool or another. The new node goes in
// front, which makes it the instance RPC_PoolAcquire tries first.
int RPC_PoolAttach(RpcClientPool* pool, const char* name, RpcInstance* instance) {
    if (instance->attached) return RPC_ALREADY;
    RpcPoolNode* node = static_cast<RpcPoolNode*>(RPC_Alloc(sizeof(RpcPoolNode)));
    if (node == nullptr) return RPC_SYSTEM;
    RPC_BlockSignals(0);
    instance->interfaceId = RPC_NameId(name);
    instance->attached = 1;
    *node = RpcPoolNode{pool->nodes, instance};
    pool->nodes = node;
    RPC_BlockSignals(1);
    return RPC_OK;
}

// Prefers a connection that isn't busy, connecting it if it was only created, and makes a new one
// only when there is none. Either way the record is marked busy until RPC_InstanceRelease.
int RPC_TakeConnection(RpcInstance* instance, RpcConnection** out) {
    *out = nullptr;
    RpcEndpoint* creator = nullptr;
restart:
    creator = nullptr;
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next) {
        if (creator == nullptr && e->operations->accept != nullptr) creator = e;
        for (RpcConnRecord* r = e->connections; r != nullptr; r = r->next) {
            if (r->busy) continue;
            if (r->connection->state == RPC_STATE_CREATED && e->operations->connect(r->connection) != RPC_OK) {
                RPC_RemoveConnection(r->connection, instance);
                // The record is gone after its removal, so r->next can't be followed and the walk
                // begins again.
                goto restart;
            }
            r->busy = 1;
            r->lastUse = RPC_Now();
            *out = r->connection;
            return RPC_OK;
        }
    }
    if (creator == nullptr) return RPC_BAD_STATE;
    // A maximum of 0 means no limit. With a maximum of 4 and 4 records the answer is
    // RPC_BAD_STATE, which RPC_PoolAcquire passes on without counting a failure.
    if (creator->maxConnections != 0 && creator->count >= creator->maxConnections) return RPC_BAD_STATE;
    RpcConnection* c = nullptr;
    int rc = creator->operations->create(&c, creator->address);
    if (rc != RPC_OK) return rc;
    rc = creator->operations->connect(c);
    // The record is allocated only after connecting. Whichever step fails, the connection is
    // closed and destroyed, and an error from connect takes precedence over RPC_SYSTEM.
    RpcConnRecord* r = rc == RPC_OK ? static_cast<RpcConnRecord*>(RPC_Alloc(sizeof(RpcConnRecord))) : nullptr;
    if (r == nullptr) {
        creator->operations->close(c);
        creator->operations->destroy(c);
        return rc == RPC_OK ? RPC_SYSTEM : rc;
    }
    RPC_BlockSignals(0);
    *r = RpcConnRecord{creator->connections, RPC_Now(), 1, c};
    creator->connections = r;
    creator->count += 1;
    RPC_BlockSignals(1);
    *out = c;
    return RPC_OK;
}

// Tries only the first instance in the list. With noWait there is a single attempt, and its result
// is returned whatever it is.
int RPC_PoolAcquire(RpcClientPool* pool, RpcConnection** out, int noWait) {
    *out = nullptr;
    int failures = 0;
    for (;;) {
        if (pool->nodes == nullptr) return RPC_NO_INSTANCE;
        int rc = RPC_TakeConnection(pool->nodes->instance, out);
        if (rc == RPC_OK || noWait || rc == RPC_BAD_STATE) return rc;
        // The count runs on across instances: if each attempt fails, the first instance is dropped
        // after four failures and the next after one more, until the list is empty and the answer
        // is RPC_NO_INSTANCE.
        if (++failures > 3) {
            RPC_BlockSignals(0);
            RpcPoolNode* first = pool->nodes;
            pool->nodes = first->next;
            RPC_BlockSignals(1);
            RPC_DestroyInstance(first->instance, 1);
            RPC_Free(first);
        }
        // Waits 10000 nanoseconds, or 10 microseconds, before the next attempt.
        struct timespec pause {0, 10000};
        nanosleep(&pause, nullptr);
    }
}

int RPC_InstanceRelease(RpcInstance* instance, RpcConnection* connection) {
    RpcConnRecord* r = findRecord(instance, connection);
    if (r == nullptr) return RPC_NO_ENTRY;
    r->busy = 0;
    // Restarts the idle time that RPC_CloseIdle measures.
    r->lastUse = RPC_Now();
    return RPC_OK;
}

// Instances that don't hold the connection answer RPC_NO_ENTRY, which is ignored, so the result is
// RPC_OK even if none does.
int RPC_PoolRelease(RpcClientPool* pool, RpcConnection* connection) {
    for (RpcPoolNode* n = pool->nodes; n != nullptr; n = n->next) RPC_InstanceRelease(n->instance, connection);
    return RPC_OK;
}

void RPC_PoolDiscard(RpcClientPool* pool, RpcConnection* connection) {
    for (RpcPoolNode* n = pool->nodes; n != nullptr; n = n->next)
        if (findRecord(n->instance, connection) != nullptr) {
            RPC_RemoveConnection(connection, n->instance);
            // Must stop here: the connection may be freed by now, and findRecord would read its
            // type for the next instance.
            return;
        }
}

void RPC_PoolFree(RpcClientPool* pool) {
    while (RpcPoolNode* n = pool->nodes) {
        RPC_BlockSignals(0);
        pool->nodes = n->next;
        RPC_BlockSignals(1);
        RPC_DestroyInstance(n->instance, 1);
        RPC_Free(n);
    }
}

// Thins only the two socket types named below and leaves each endpoint at least one connection,
// however long it has been idle.
void RPC_CloseIdle(RpcInstance* instance) {
    time_t now = RPC_Now();
    RPC_BlockSignals(0);
    for (RpcEndpoint* e = instance->endpoints; e != nullptr; e = e->next) {
        if (e->type != RPC_TRANSPORT_UNIX && e->type != RPC_TRANSPORT_SWAPPED) continue;
        bool dropped = true;
        // Starts from the head again after each drop and ends when a pass drops nothing. Of three
        // connections idle beyond the limit, two go and the third stays because count is then 1.
        while (e->count > 1 && dropped) {
            dropped = false;
            for (RpcConnRecord** link = &e->connections; *link != nullptr; link = &(*link)->next)
                if (!(*link)->busy && now - (*link)->lastUse > RPC_IDLE_SECONDS) {
                    dropRecord(e, link);
                    dropped = true;
                    break;
                }
        }
    }
    RPC_BlockSignals(1);
}

// Answers the number of calls still pending in the whole process, not just in this pool, but 0
// when no connection here could be watched.
int RPC_Reap(RpcClientPool* pool) {
    RpcWatchList* list = nullptr;
    if (RPC_WatchListInit(&list) != RPC_OK) return 0;
    int busy = 0;
    for (RpcPoolNode* n = pool->nodes; n != nullptr; n = n->next) {
        RPC_CloseIdle(n->instance);
        for (RpcEndpoint* e = n->instance->endpoints; e != nullptr; e = e->next) {
            for (RpcConnRecord** link = &e->connections; *link != nullptr;) {
                RpcConnRecord* r = *link;
                if (r->connection->state == RPC_STATE_CREATED && e->operations->connect(r->connection) != RPC_OK) {
                    RPC_BlockSignals(0);
                    dropRecord(e, link);
                    RPC_BlockSignals(1);
                    // dropRecord has already moved *link to the next record, so link itself must
                    // not advance.
                    continue;
                }
                // Any lent connection is watched, whether or not a call is queued on it. If one
                // without a queued call becomes readable, onReplyReady removes it, so don't reap
                // between sending a request and reading its reply directly.
                if (r->busy && RPC_Watch(list, r->connection, 0, onReplyReady, n) == RPC_OK) ++busy;
                link = &r->next;
            }
        }
    }
    int result = 0;
    if (busy > 0) {
        struct timeval zero {0, 0};
        RPC_DispatchOnce(list, &zero);
        // Counted after the dispatch, so calls completed in this round are no longer included.
        result = RPC_PendingCount();
    }
    RPC_WatchListFree(list);
    return result;
}

// Adds to set without clearing it and only ever raises *maxFd, so the caller must initialise both.
void RPC_PoolCollectFds(RpcClientPool* pool, int* maxFd, fd_set* set) {
    forEachConnection(pool, [&](RpcConnection* c) {
        // A standard set holds FD_SETSIZE descriptors; the poll-entry form has no such limit.
        if (c->readFd < 0 || c->readFd >= FD_SETSIZE) return false;
        FD_SET(c->readFd, set);
        if (c->readFd > *maxFd) *maxFd = c->readFd;
        return false;
    });
}

// The entry is a local of the visit; fn must copy what it wants to keep.
void RPC_PoolForEachFd(RpcClientPool* pool, void* context, void (*fn)(void* context, const struct pollfd* entry)) {
    forEachConnection(pool, [&](RpcConnection* c) {
        if (c->readFd < 0) return false;
        struct pollfd entry {c->readFd, POLLIN, 0};
        fn(context, &entry);
        return false;
    });
}

// Compares descriptors only and ignores revents, so 1 means that an entry belongs to the pool, not
// that it is ready.
int RPC_PoolOwnsFd(RpcClientPool* pool, const struct pollfd* entries, int count) {
    int owned = 0;
    forEachConnection(pool, [&](RpcConnection* c) {
        for (int i = 0; i < count && !owned; ++i)
            if (c->readFd >= 0 && entries[i].fd == c->readFd) owned = 1;
        return owned != 0;
    });
    return owned;
}
