// Client pools: the client instances of one interface lend their
// connections to calls, synchronous or asynchronous; the caller's poll loop
// learns their descriptors and reaps the replies without waiting.
#ifndef LYR_RPC_POOL_H
#define LYR_RPC_POOL_H

#include <poll.h>
#include <sys/select.h>

#include "rpc_pending.h"
#include "rpc_types.h"

struct RpcPoolNode {
    RpcPoolNode* next;
    RpcInstance* instance;
};

// Only the first instance serves calls; the others wait until it is dropped.
struct RpcClientPool {
    RpcPoolNode* nodes;
};

// Idle connections beyond one per socket endpoint close after this many
// seconds (RPC_SetClockForTests lets a test move time on).
const int RPC_IDLE_SECONDS = 10;

void RPC_PoolInit(RpcClientPool* pool);
int RPC_PoolAttach(RpcClientPool* pool, const char* name, RpcInstance* instance);
int RPC_PoolAcquire(RpcClientPool* pool, RpcConnection** out, int noWait);
int RPC_PoolRelease(RpcClientPool* pool, RpcConnection* connection);
void RPC_PoolDiscard(RpcClientPool* pool, RpcConnection* connection);
void RPC_PoolFree(RpcClientPool* pool);

// Adds every connection's read descriptor below FD_SETSIZE to set and raises
// *maxFd to the highest.
void RPC_PoolCollectFds(RpcClientPool* pool, int* maxFd, fd_set* set);
// Calls fn(context, {fd, POLLIN, 0}) for every connection's read descriptor.
void RPC_PoolForEachFd(RpcClientPool* pool, void* context, void (*fn)(void* context, const struct pollfd* entry));
// 1 when one of the entries names a read descriptor of the pool's connections.
int RPC_PoolOwnsFd(RpcClientPool* pool, const struct pollfd* entries, int count);

// Completes every reply that has arrived for the pool's busy connections,
// without waiting. 0 when the pool had nothing busy, else the number of
// asynchronous calls still pending in the whole process.
int RPC_Reap(RpcClientPool* pool);

int RPC_TakeConnection(RpcInstance* instance, RpcConnection** out);
int RPC_InstanceRelease(RpcInstance* instance, RpcConnection* connection);
void RPC_CloseIdle(RpcInstance* instance);

#endif
