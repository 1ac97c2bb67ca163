// Requests of an in-loop server read piece by piece: each readiness of a
// connection takes what is there, so a peer that sends part of a request and
// stalls holds up nobody else; a request still not whole after the limit
// closes its connection.
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

struct PartialRequest {
    std::string bytes;
    // When the first piece was read; later pieces do not move it, so a slow trickle cannot extend
    // the limit.
    time_t began = 0;
};

// Keyed by address. An entry has to go with its connection, or a new connection at the same
// address would continue the old bytes.
std::map<const RpcConnection*, PartialRequest> g_partials;
unsigned g_requestLimit = RPC_DEFAULT_REQUEST_LIMIT;

const size_t HEADER = sizeof(RpcMessageHeader);

RpcMessageHeader headerOf(const PartialRequest& partial, int type) {
    RpcMessageHeader h;
    // Needs at least HEADER bytes in the buffer. The copy avoids alignment trouble, and the stored
    // bytes stay unswapped for the next call.
    std::memcpy(&h, partial.bytes.data(), HEADER);
    RPC_SwapHeaderIn(&h, type);
    return h;
}

}  // namespace

void RPC_SetRequestLimit(unsigned seconds) { g_requestLimit = seconds; }
unsigned RPC_RequestLimit() { return g_requestLimit; }

// Makes one read per call. RPC_OK with *whole at 0 means more is to come; any other code means the
// partial request has been dropped.
int RPC_ReadRequestPiece(RpcConnection* connection, uint32_t interfaceId, uint32_t* methodId, RpcReadBuffer* request,
                         int* whole) {
    *whole = 0;
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (ops == nullptr) return RPC_SYSTEM;
    PartialRequest& partial = g_partials[connection];
    if (partial.bytes.empty()) partial.began = RPC_Now();
    size_t want = HEADER;
    if (partial.bytes.size() >= HEADER) want += headerOf(partial, connection->type).length;
    char piece[65536];
    // Never asks beyond this request, so the start of the next one stays in the transport. With a
    // payload of 70000, the reads after the header ask for at most 65536 and then 4464 bytes.
    size_t ask = want - partial.bytes.size();
    if (ask > sizeof piece) ask = sizeof piece;
    const int got = ops->read(connection, piece, ask);
    if (got <= 0) {
        g_partials.erase(connection);
        return RPC_SYSTEM;
    }
    partial.bytes.append(piece, static_cast<size_t>(got));
    if (partial.bytes.size() < HEADER) return RPC_OK;
    const RpcMessageHeader h = headerOf(partial, connection->type);
    // The first reads stop at the end of the header, so a bad one is refused before any payload is
    // taken in or memory reserved for it.
    int refused = RPC_OK;
    if (h.interfaceId != interfaceId) refused = RPC_WRONG_INTERFACE;
    else if (h.kind != 1) refused = RPC_WRONG_KIND;
    else if (h.length > RPC_MaxPayload()) refused = RPC_SYSTEM;
    if (refused != RPC_OK) {
        g_partials.erase(connection);
        return refused;
    }
    if (partial.bytes.size() == HEADER && h.length > 0) partial.bytes.reserve(HEADER + h.length);
    if (partial.bytes.size() < HEADER + h.length) return RPC_OK;

    char* data = nullptr;
    if (h.length > 0) {
        // One byte more for a closing zero that the length does not count. An empty payload leaves
        // data null.
        data = static_cast<char*>(RPC_Alloc(static_cast<size_t>(h.length) + 1));
        if (data == nullptr) {
            g_partials.erase(connection);
            return RPC_SYSTEM;
        }
        std::memcpy(data, partial.bytes.data() + HEADER, h.length);
        data[h.length] = 0;
    }
    // Ends the life of partial; h and data are copies and stay valid. The acknowledgement goes out
    // only once the request is whole.
    g_partials.erase(connection);
    const int rc = RPC_SendAck(connection, h.interfaceId, h.methodId);
    if (rc != RPC_OK) {
        RPC_Free(data);
        return rc;
    }
    *request = RpcReadBuffer{data, h.length, 0};
    *methodId = h.methodId;
    *whole = 1;
    return RPC_OK;
}

void RPC_ForgetRequest(const RpcConnection* connection) { g_partials.erase(connection); }

int RPC_RequestStalled(const RpcConnection* connection) {
    auto found = g_partials.find(connection);
    // A connection with nothing read is idle, not stalled.
    if (found == g_partials.end() || found->second.bytes.empty()) return 0;
    // With a limit of 5, a request begun at 1000 is stalled from 1005 on.
    return RPC_Now() - found->second.began >= static_cast<time_t>(g_requestLimit) ? 1 : 0;
}

int RPC_RequestsPending() {
    for (const auto& entry : g_partials)
        if (!entry.second.bytes.empty()) return 1;
    return 0;
}
