// What every generated interface shares: one synchronous call through a
// client pool, and a skeleton's reply.
#ifndef LYR_RPCGLUE_GLUE_CALLS_H
#define LYR_RPCGLUE_GLUE_CALLS_H

#include <poll.h>
#include <sys/select.h>

#include <functional>

#include "rpc.h"
#include "rpc_pool.h"

struct RpcServerRegistration;

namespace RpcGlue {

using WriteItems = std::function<void(const RpcWriterOps* out, RpcBuffer* buffer)>;
using ReadItems = std::function<void(const RpcReaderOps* in, RpcReadBuffer* reader)>;

// Acquires a connection (waiting), sends the request, reads the reply and
// gives the connection back; a failed call discards its connection.
int callSync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
             const ReadItems& reply);

// Acquires a connection without waiting, sends the request and queues the
// call for the pool's reaping; its number goes to *callNumber. A failed call
// discards its connection; 14 when the call cannot be queued.
int callAsync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
              int32_t* callNumber);

// Builds and sends a reply; 14 without a reply when no buffer can be made.
int sendReply(RpcConnection* connection, const char* interfaceName, uint32_t methodId, const WriteItems& reply);

// Reads one text as a heap text (null for the empty one).
char* readText(const RpcReaderOps* in, RpcReadBuffer* reader);
// True when every byte of the request was read.
inline bool readToTheEnd(const RpcReadBuffer* reader) { return reader->position == reader->length; }

// A stop handle: the one operation that ends a registered server.
struct StopHandle {
    void (*stop)();
};

// A server's registration: 8 when the instance already runs; otherwise the
// instance is remembered, the interface registered with its dispatch, the
// stop handle handed out, keep() stores the caller's handlers, and the
// server runs (RPC_RunServer's result), ending with this process (StarterWatch).
int registerServer(const RpcServerRegistration* registration, RpcInstance** remembered, const char* interfaceName,
                   RpcDispatchFn dispatch, const StopHandle* stopHandle, const StopHandle** handleOut,
                   const std::function<void()>& keep, RpcServerHook hook);

// The stop operation of a registered server: stops and destroys the
// instance, then removes the interface's registrations.
void stopServer(RpcInstance** instance, const char* interfaceName);

// A client handle's creation: its registration (with the completion of an
// asynchronous client) and an empty pool.
int createClient(RpcClientPool* pool, const char* interfaceName, RpcCompletionFn completion);

// The wiring of a client handle: pool attach and release.
int attachPool(RpcClientPool* pool, const char* interfaceName, RpcInstance* instance);
void releasePool(RpcClientPool* pool, const char* interfaceName);

// The operations table of an asynchronous client handle.
struct AsyncClientOps {
    int (*attach)(RpcInstance* instance);
    void (*release)();
    int (*poll)();
    void (*collectFds)(int* maxFd, fd_set* readSet, fd_set* writeSet);
    void (*forEachFd)(void* context, void (*fn)(void* context, const struct pollfd* entry));
    int (*ownsFd)(const struct pollfd* entries, int count);
    void (*cancel)(int32_t callNumber);
};

// The operations of an asynchronous client over its pool: attach, release
// (frees the pool, unregisters the interface), reaping, the descriptors,
// and cancel (the cancel signal to the call's worker).
template <RpcClientPool* Pool, const char* Name>
struct AsyncPool {
    static int attach(RpcInstance* instance) { return attachPool(Pool, Name, instance); }
    static void release() { releasePool(Pool, Name); }
    static int poll() { return RPC_Reap(Pool); }
    static void collectFds(int* maxFd, fd_set* readSet, fd_set*) { RPC_PoolCollectFds(Pool, maxFd, readSet); }
    static void forEachFd(void* context, void (*fn)(void* context, const struct pollfd* entry)) {
        RPC_PoolForEachFd(Pool, context, fn);
    }
    static int ownsFd(const struct pollfd* entries, int count) { return RPC_PoolOwnsFd(Pool, entries, count); }
    static void cancel(int32_t callNumber) { RPC_CancelWorker(callNumber); }
    static constexpr AsyncClientOps ops{attach, release, poll, collectFds, forEachFd, ownsFd, cancel};
};

}  // namespace RpcGlue

#endif
