/*
 * Runs RPC calls through a client pool and holds the start and stop steps that the interfaces
 * share. callSync and callAsync both send through callAcknowledged; the first reads the reply at
 * once, the second queues the call and leaves the connection lent. Request and reply contents come
 * in as functions, so this code handles only names, buffers and connections. createClient comes
 * before attachPool and the calls, because it initialises the pool.
 */
#include "glue_calls.h"

#include "manager_glue.h"
#include "starter_watch.h"

namespace RpcGlue {

namespace {

// Sends the request on a lent connection and reads its acknowledgement and,
// when reply is given, its reply. A server lets an idle connection go, so an
// unacknowledged request (never served) is sent once more on a new
// connection.
int callAcknowledged(RpcClientPool* pool, uint32_t iface, uint32_t method, int noWait, const WriteItems& request,
                     RpcConnection** out, pid_t* pid, RpcBuffer** kept, RpcReadBuffer* reply, int* trailing) {
    int rc = RPC_SYSTEM;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt writes into a new buffer, because the marshalling operations come from the
        // connection and a failed attempt frees what it wrote.
        RpcBuffer* buffer = RPC_NewBuffer();
        if (buffer == nullptr) return RPC_SYSTEM;
        RpcConnection* connection = nullptr;
        rc = RPC_PoolAcquire(pool, &connection, noWait);
        if (rc != RPC_OK) {
            RPC_FreeBuffer(buffer);
            return rc;
        }
        request(RPC_MarshalOps(connection), buffer);
        int acknowledged = 0;
        if (reply != nullptr) {
            rc = RPC_CallForReply(connection, iface, method, buffer, pid, reply, &acknowledged, trailing);
        } else {
            rc = RPC_Call(connection, iface, method, buffer, pid);
            // RPC_Call gives no separate acknowledgement, so its success counts as one. Only the
            // reply path can fail with acknowledged set, for instance when the server took the
            // request but its reply did not arrive; a second sending could then run the method
            // twice.
            acknowledged = rc == RPC_OK;
        }
        if (rc == RPC_OK) {
            *out = connection;
            if (kept != nullptr) *kept = buffer;
            else RPC_FreeBuffer(buffer);
            return RPC_OK;
        }
        RPC_FreeBuffer(buffer);
        RPC_PoolDiscard(pool, connection);
        if (acknowledged) return rc;  // served: never sent twice
    }
    return rc;
}

}  // namespace

int callSync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
             const ReadItems& reply) {
    uint32_t iface = RPC_NameId(interfaceName);
    uint32_t method = RPC_NameId(methodName);
    RpcConnection* connection = nullptr;
    pid_t pid = 0;
    RpcReadBuffer reader{nullptr, 0, 0};
    int trailing = 0;
    int rc = callAcknowledged(pool, iface, method, 0, request, &connection, &pid, nullptr, &reader, &trailing);
    if (rc != RPC_OK) return rc;
    // Read before the data is freed and the connection given up, since the function uses both.
    // Trailing bytes do not fail the call: the result is still RPC_OK.
    reply(RPC_UnmarshalOps(connection), &reader);
    RPC_Free(reader.data);
    // A server that sent more than its reply has left the connection out of step.
    if (trailing) RPC_PoolDiscard(pool, connection);
    else RPC_PoolRelease(pool, connection);
    return RPC_OK;
}

int callAsync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
              int32_t* callNumber) {
    *callNumber = 0;
    uint32_t iface = RPC_NameId(interfaceName);
    uint32_t method = RPC_NameId(methodName);
    RpcConnection* connection = nullptr;
    RpcBuffer* buffer = nullptr;
    pid_t worker = 0;
    int rc = callAcknowledged(pool, iface, method, 1, request, &connection, &worker, &buffer, nullptr, nullptr);
    if (rc != RPC_OK) return rc;
    int32_t number = RPC_QueueCall(buffer, method, iface, connection, &worker);
    // On -1 the buffer is still owned here and is freed. Otherwise it stays with the queued call,
    // and *callNumber, 0 until now, gets the number.
    if (number == -1) {
        RPC_FreeBuffer(buffer);
        RPC_PoolRelease(pool, connection);
        return RPC_SYSTEM;
    }
    *callNumber = number;
    return RPC_OK;
}

int sendReply(RpcConnection* connection, const char* interfaceName, uint32_t methodId, const WriteItems& reply) {
    RpcBuffer* buffer = RPC_NewBuffer();
    if (buffer == nullptr) return RPC_SYSTEM;
    reply(RPC_MarshalOps(connection), buffer);
    int rc = RPC_SendMessage(connection, RPC_NameId(interfaceName), methodId, buffer);
    RPC_FreeBuffer(buffer);
    return rc;
}

char* readText(const RpcReaderOps* in, RpcReadBuffer* reader) {
    char* text = nullptr;
    // The result of readString is dropped, so null may mean an empty text or a failed read;
    // Manager_ServeInit calls readString itself to tell them apart.
    in->readString(reader, &text);
    return text;
}

int registerServer(const RpcServerRegistration* registration, RpcInstance** remembered, const char* interfaceName,
                   RpcDispatchFn dispatch, const StopHandle* stopHandle, const StopHandle** handleOut,
                   const std::function<void()>& keep, RpcServerHook hook) {
    // Checked before anything is stored, so a refused call leaves the remembered instance and the
    // handlers as they were.
    if (registration->instance->running) return RPC_ALREADY;
    *remembered = registration->instance;
    int rc = RPC_RegisterServer(interfaceName, dispatch);
    if (rc != RPC_OK) return rc;
    *handleOut = stopHandle;
    // Has to come before the server runs, since dispatch takes its handlers from what keep()
    // stores.
    keep();
    return StarterWatch::runServer(registration->instance, interfaceName, registration->mode, hook);
}

void stopServer(RpcInstance** instance, const char* interfaceName) {
    RpcInstance* stopped = *instance;
    RPC_StopServer(stopped);
    StarterWatch::stop(stopped);  // after the group's stop: its watcher is gone and does not act
    *instance = nullptr;
    RPC_Unregister(interfaceName);
}

int createClient(RpcClientPool* pool, const char* interfaceName, RpcCompletionFn completion) {
    int rc = RPC_RegisterClient(interfaceName, completion);
    // A failed registration leaves the pool untouched.
    if (rc == RPC_OK) RPC_PoolInit(pool);
    return rc;
}

int attachPool(RpcClientPool* pool, const char* interfaceName, RpcInstance* instance) {
    return RPC_PoolAttach(pool, interfaceName, instance);
}

void releasePool(RpcClientPool* pool, const char* interfaceName) {
    RPC_PoolFree(pool);
    RPC_Unregister(interfaceName);
}

}  // namespace RpcGlue
