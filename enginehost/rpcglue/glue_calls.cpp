#include "glue_calls.h"

#include "manager_glue.h"
#include "starter_watch.h"

namespace RpcGlue {

int callSync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
             const ReadItems& reply) {
    RpcBuffer* buffer = RPC_NewBuffer();
    if (buffer == nullptr) return RPC_SYSTEM;
    RpcConnection* connection = nullptr;
    int rc = RPC_PoolAcquire(pool, &connection, 0);
    if (rc != RPC_OK) {
        RPC_FreeBuffer(buffer);
        return rc;
    }
    uint32_t iface = RPC_NameId(interfaceName);
    uint32_t method = RPC_NameId(methodName);
    request(RPC_MarshalOps(connection), buffer);
    pid_t pid = 0;
    rc = RPC_Call(connection, iface, method, buffer, &pid);
    RPC_FreeBuffer(buffer);
    if (rc != RPC_OK) {
        RPC_PoolDiscard(pool, connection);
        return rc;
    }
    RpcReadBuffer* reader = RPC_NewReader();
    if (reader == nullptr) {
        RPC_PoolRelease(pool, connection);
        return RPC_SYSTEM;
    }
    rc = RPC_ReadMessage(connection, &iface, &method, reader);
    if (rc != RPC_OK) {
        RPC_FreeReader(reader);
        RPC_PoolDiscard(pool, connection);
        return rc;
    }
    reply(RPC_UnmarshalOps(connection), reader);
    RPC_FreeReader(reader);
    RPC_PoolRelease(pool, connection);
    return RPC_OK;
}

int callAsync(RpcClientPool* pool, const char* interfaceName, const char* methodName, const WriteItems& request,
              int32_t* callNumber) {
    *callNumber = 0;
    RpcBuffer* buffer = RPC_NewBuffer();
    if (buffer == nullptr) return RPC_SYSTEM;
    RpcConnection* connection = nullptr;
    int rc = RPC_PoolAcquire(pool, &connection, 1);
    if (rc != RPC_OK) {
        RPC_FreeBuffer(buffer);
        return rc;
    }
    request(RPC_MarshalOps(connection), buffer);
    uint32_t iface = RPC_NameId(interfaceName);
    uint32_t method = RPC_NameId(methodName);
    pid_t worker = 0;
    rc = RPC_Call(connection, iface, method, buffer, &worker);
    if (rc != RPC_OK) {
        RPC_FreeBuffer(buffer);
        RPC_PoolDiscard(pool, connection);
        return rc;
    }
    int32_t number = RPC_QueueCall(buffer, method, iface, connection, &worker);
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
    in->readString(reader, &text);
    return text;
}

int registerServer(const RpcServerRegistration* registration, RpcInstance** remembered, const char* interfaceName,
                   RpcDispatchFn dispatch, const StopHandle* stopHandle, const StopHandle** handleOut,
                   const std::function<void()>& keep, RpcServerHook hook) {
    if (registration->instance->running) return RPC_ALREADY;
    *remembered = registration->instance;
    int rc = RPC_RegisterServer(interfaceName, dispatch);
    if (rc != RPC_OK) return rc;
    *handleOut = stopHandle;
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
