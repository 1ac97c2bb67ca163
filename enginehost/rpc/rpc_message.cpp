// The three messages of a call: request, acknowledgement naming the serving
// process, and reply; all built from one 20-byte header.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Payloads up to this size go out with their header in one write.
const uint32_t kJoinedPayload = 4096;

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Swapping twice restores the value, so the same routine serves both directions: kind 1 travels as
// 0x01000000 and is swapped back on arrival. Only the five header fields are touched, never the
// payload.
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

// A buffer whose marshalling failed is refused before any byte goes out, so the peer never gets a
// shortened argument list. The buffer is neither freed nor reset; its used count is still needed
// by RPC_QueueCall.
int RPC_SendMessage(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer) {
    if (buffer == nullptr || buffer->failed) return RPC_SYSTEM;
    // The bound is inclusive: 4096 payload bytes leave as one write of 4116, while 4097 take a
    // header write and a payload write.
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

// *methodId is both filter and result: 0 accepts any method and receives the one in the header,
// another value must match it. After a refused header its payload is still unread, so the stream
// is out of step and the connection can't carry another message. *reader is written only on
// success.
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
        // This zero lies one past the payload and isn't counted in length.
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

// The caller keeps one ahead per connection, with have 0 at the start, and passes it to each call;
// dropping it between calls would lose the beginning of the next request. The outputs are written
// only on success.
int RPC_ReadRequestAhead(RpcConnection* connection, uint32_t interfaceId, uint32_t* methodId, RpcReadBuffer* request,
                         RpcReadAhead* ahead, pid_t self) {
    const size_t H = sizeof(RpcMessageHeader);
    // A single time budget covers all the reads needed for the header, as RPC_ReadSome counts it
    // down.
    struct timeval left {static_cast<time_t>(RPC_TransferLimit()), 0};
    struct timeval* limit = RPC_TransferLimit() != 0 ? &left : nullptr;
    // When the previous call left a whole header behind, nothing is read here.
    while (ahead->have < H) {
        const int k = RPC_ReadSome(connection, ahead->bytes + ahead->have, sizeof ahead->bytes - ahead->have, limit);
        if (k < 0) return RPC_SYSTEM;
        ahead->have += static_cast<size_t>(k);
    }
    RpcMessageHeader h;
    // Copied out because a char array need not be aligned for the header's 32-bit fields.
    std::memcpy(&h, ahead->bytes, H);
    RPC_SwapHeaderIn(&h, connection->type);
    if (h.interfaceId != interfaceId) return RPC_WRONG_INTERFACE;
    if (h.kind != 1) return RPC_WRONG_KIND;
    if (h.length > RPC_MaxPayload()) return RPC_SYSTEM;
    char* data = nullptr;
    size_t taken = 0;
    if (h.length > 0) {
        data = static_cast<char*>(RPC_Alloc(static_cast<size_t>(h.length) + 1));
        if (data == nullptr) return RPC_SYSTEM;
        data[h.length] = 0;
        // With 150 bytes held and length 100, 130 follow the header: 100 are taken and 30 stay for
        // the next request. With 50 held, 30 are taken and RPC_ReadFull fetches the other 70.
        taken = std::min<size_t>(ahead->have - H, h.length);
        std::memcpy(data, ahead->bytes + H, taken);
    }
    // What came after this request belongs to the next one.
    ahead->have -= H + taken;
    // The leftover may overlap its new place at the front, hence memmove.
    std::memmove(ahead->bytes, ahead->bytes + H + taken, ahead->have);
    int rc = taken < h.length ? RPC_ReadFull(connection, data + taken, h.length - taken) : RPC_OK;
    // The acknowledgement leaves only once the whole request is in memory. It echoes the method
    // from the header because checkAck on the other side compares it.
    if (rc == RPC_OK) rc = writeHeader(connection, 0, static_cast<uint32_t>(self), h.interfaceId, h.methodId);
    if (rc != RPC_OK) {
        RPC_Free(data);
        return rc;
    }
    *request = RpcReadBuffer{data, h.length, 0};
    *methodId = h.methodId;
    return RPC_OK;
}

// If the acknowledgement can't be sent, the payload is freed and *reader emptied, so the caller
// has nothing to release; the two ids already hold the header's values by then.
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

namespace {

// The header comes by value, so swapping it leaves the caller's copy alone. *pid is written only
// after all checks have passed.
int checkAck(RpcMessageHeader ack, int type, uint32_t interfaceId, uint32_t methodId, pid_t* pid) {
    RPC_SwapHeaderIn(&ack, type);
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

}  // namespace

// Returns once the call is acknowledged; the reply is still to come and must be read from the
// connection later, as onReplyReady does with RPC_ReadMessage.
int RPC_Call(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer, pid_t* pid) {
    int rc = RPC_SendMessage(connection, interfaceId, methodId, buffer);
    if (rc != RPC_OK) return rc;
    RpcMessageHeader ack;
    rc = RPC_ReadFull(connection, &ack, sizeof ack);
    if (rc != RPC_OK) return rc;
    return checkAck(ack, connection->type, interfaceId, methodId, pid);
}

// Combines RPC_Call with reading the reply, so an acknowledgement and a short reply that arrive
// together can be taken in one read. *acknowledged tells on which side of the acknowledgement a
// failure fell, and *reply stays empty unless the result is RPC_OK.
int RPC_CallForReply(RpcConnection* connection, uint32_t interfaceId, uint32_t methodId, RpcBuffer* buffer,
                     pid_t* pid, RpcReadBuffer* reply, int* acknowledged, int* trailing) {
    *reply = RpcReadBuffer{nullptr, 0, 0};
    *acknowledged = 0;
    *trailing = 0;
    int rc = RPC_SendMessage(connection, interfaceId, methodId, buffer);
    if (rc != RPC_OK) return rc;
    const size_t H = sizeof(RpcMessageHeader);
    char in[2 * H + kJoinedPayload];
    size_t have = 0;
    // The acknowledgement, then the reply's header: each one transfer
    // within the limit, as RPC_Call and RPC_ReadMessage count them.
    for (size_t want = H; want <= 2 * H; want += H) {
        // Each round gets a fresh budget. want is 20 for the acknowledgement and 40 with the
        // reply's header; if the first read already brought 40 bytes or more, the second round
        // reads nothing.
        struct timeval left {static_cast<time_t>(RPC_TransferLimit()), 0};
        struct timeval* limit = RPC_TransferLimit() != 0 ? &left : nullptr;
        while (have < want) {
            const int k = RPC_ReadSome(connection, in + have, sizeof in - have, limit);
            if (k < 0) return RPC_SYSTEM;
            have += static_cast<size_t>(k);
        }
        // Checked before waiting for the reply, so a wrong acknowledgement fails at once.
        if (want == H) {
            RpcMessageHeader ack;
            std::memcpy(&ack, in, H);
            rc = checkAck(ack, connection->type, interfaceId, methodId, pid);
            if (rc != RPC_OK) return rc;
            *acknowledged = 1;
        }
    }
    RpcMessageHeader h;
    std::memcpy(&h, in + H, H);
    RPC_SwapHeaderIn(&h, connection->type);
    if (h.interfaceId != interfaceId) return RPC_WRONG_INTERFACE;
    if (h.methodId != methodId) return RPC_WRONG_METHOD;
    if (h.kind != 1) return RPC_WRONG_KIND;
    if (h.length > RPC_MaxPayload()) return RPC_SYSTEM;
    // Can't wrap, since the loop ends with at least 40 bytes. With 100 held, 60 arrived: a length
    // of 60 leaves *trailing 0, a length of 50 sets it to 1.
    const size_t arrived = have - 2 * H;
    *trailing = arrived > h.length ? 1 : 0;  // nothing may follow the reply
    // Comes after *trailing is set, so bytes behind an empty reply are reported too.
    if (h.length == 0) return RPC_OK;
    char* data = static_cast<char*>(RPC_Alloc(static_cast<size_t>(h.length) + 1));
    if (data == nullptr) return RPC_SYSTEM;
    data[h.length] = 0;
    const size_t taken = std::min<size_t>(arrived, h.length);
    std::memcpy(data, in + 2 * H, taken);
    if (taken < h.length) {
        rc = RPC_ReadFull(connection, data + taken, h.length - taken);
        if (rc != RPC_OK) {
            RPC_Free(data);
            return rc;
        }
    }
    *reply = RpcReadBuffer{data, h.length, 0};
    return RPC_OK;
}
