// The three messages of a call: request, acknowledgement naming the serving
// process, and reply; all built from one 20-byte header.
#include <unistd.h>

#include <cstring>

#include "rpc.h"

namespace {

// Payloads up to this size go out with their header in one write.
const uint32_t kJoinedPayload = 4096;

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

void swapHeader(RpcMessageHeader* h, int type) {
    if (type != RPC_TRANSPORT_SWAPPED) return;
    h->kind = swap32(h->kind);
    h->length = swap32(h->length);
    h->pid = swap32(h->pid);
    h->interfaceId = swap32(h->interfaceId);
    h->methodId = swap32(h->methodId);
}

int writeHeader(RpcConnection* connection, uint32_t length, uint32_t pid, uint32_t interfaceId, uint32_t methodId) {
    RpcMessageHeader h{1, length, pid, interfaceId, methodId};
    RPC_SwapHeaderOut(&h, connection->type);
    return RPC_WriteFull(connection, &h, sizeof h);
}

}  // namespace

void RPC_SwapHeaderIn(RpcMessageHeader* header, int type) { swapHeader(header, type); }
void RPC_SwapHeaderOut(RpcMessageHeader* header, int type) { swapHeader(header, type); }

int RPC_SendMessage(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer) {
    if (buffer == nullptr || buffer->failed) return RPC_SYSTEM;
    if (buffer->used <= kJoinedPayload) {
        // Header and payload in one write: the same bytes in one piece.
        char joined[sizeof(RpcMessageHeader) + kJoinedPayload];
        RpcMessageHeader h{1, buffer->used, 0, interfaceId, methodId};
        RPC_SwapHeaderOut(&h, connection->type);
        std::memcpy(joined, &h, sizeof h);
        if (buffer->used > 0) std::memcpy(joined + sizeof h, buffer->data, buffer->used);
        return RPC_WriteFull(connection, joined, sizeof h + buffer->used);
    }
    int rc = writeHeader(connection, buffer->used, 0, interfaceId, methodId);
    if (rc != RPC_OK) return rc;
    return RPC_WriteFull(connection, buffer->data, buffer->used);
}

int RPC_ReadMessage(RpcConnection* connection, uint32_t* interfaceId, uint32_t* methodId, RpcReadBuffer* reader) {
    RpcMessageHeader h;
    int rc = RPC_ReadFull(connection, &h, sizeof h);
    if (rc != RPC_OK) return rc;
    RPC_SwapHeaderIn(&h, connection->type);
    if (h.interfaceId != *interfaceId) return RPC_WRONG_INTERFACE;
    if (*methodId != 0 && h.methodId != *methodId) return RPC_WRONG_METHOD;
    if (h.kind != 1) return RPC_WRONG_KIND;
    if (h.length == 0) {
        *reader = RpcReadBuffer{nullptr, 0, 0};
    } else {
        // The cap comes before the allocation: length + 1 wraps on i386.
        if (h.length > RPC_MaxPayload()) return RPC_SYSTEM;
        char* data = static_cast<char*>(RPC_Alloc(static_cast<size_t>(h.length) + 1));
        if (data == nullptr) return RPC_SYSTEM;
        data[h.length] = 0;
        rc = RPC_ReadFull(connection, data, h.length);
        if (rc != RPC_OK) {
            RPC_Free(data);
            return rc;
        }
        *reader = RpcReadBuffer{data, h.length, 0};
    }
    *interfaceId = h.interfaceId;
    *methodId = h.methodId;
    return RPC_OK;
}

int RPC_SendAck(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId) {
    return writeHeader(connection, 0, static_cast<uint32_t>(getpid()), interfaceId, methodId);
}

int RPC_ReadMessageAck(RpcConnection* connection, uint32_t* interfaceId, uint32_t* methodId,
                       RpcReadBuffer* reader) {
    int rc = RPC_ReadMessage(connection, interfaceId, methodId, reader);
    if (rc != RPC_OK) return rc;
    rc = RPC_SendAck(connection, *interfaceId, *methodId);
    if (rc != RPC_OK) {
        RPC_Free(reader->data);
        *reader = RpcReadBuffer{nullptr, 0, 0};
    }
    return rc;
}

int RPC_Call(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer, pid_t* pid) {
    int rc = RPC_SendMessage(connection, interfaceId, methodId, buffer);
    if (rc != RPC_OK) return rc;
    RpcMessageHeader ack;
    rc = RPC_ReadFull(connection, &ack, sizeof ack);
    if (rc != RPC_OK) return rc;
    RPC_SwapHeaderIn(&ack, connection->type);
    // Only the acknowledgement of this very call will do.
    if (ack.interfaceId != interfaceId) return RPC_WRONG_INTERFACE;
    if (ack.methodId != methodId) return RPC_WRONG_METHOD;
    if (ack.kind != 1 || ack.length != 0) return RPC_WRONG_KIND;
    // The pid comes from the peer and is signalled later to cancel the call:
    // 0, -1 or init must never be taken for a worker.
    if (static_cast<int32_t>(ack.pid) <= 1) return RPC_SYSTEM;
    *pid = static_cast<pid_t>(ack.pid);
    return RPC_OK;
}
