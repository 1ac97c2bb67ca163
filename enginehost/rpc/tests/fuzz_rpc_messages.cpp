// Arbitrary bytes as a peer's messages: headers, payload lengths and the
// items read from them; as requests read ahead by a serving loop, and as the
// acknowledgement and reply of a synchronous call.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// The peer's bytes on one end of a fresh socket pair whose other end has
// stopped sending (the reader sees the end after them); false when the pair
// cannot be made.
bool peerSent(const uint8_t* data, size_t size, int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    if ((size > 0 && write(pair[0], data, size) != static_cast<ssize_t>(size)) || shutdown(pair[0], SHUT_WR) != 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    return true;
}

void readItems(const RpcReaderOps* in, RpcReadBuffer& reader, int message) {
    for (int item = 0; item < 64 && reader.position < reader.length; ++item) {
        char* text = nullptr;
        int32_t i32;
        int16_t i16;
        int64_t i64;
        char bytes[3];
        switch ((item + message) % 5) {
        case 0: in->readString(&reader, &text); break;
        case 1: in->readInt32s(&reader, &i32, 1); break;
        case 2: in->readInt16s(&reader, &i16, 1); break;
        case 3: in->readInt64s(&reader, &i64, 1); break;
        default: in->readBytes(&reader, bytes, 3); break;
        }
        RPC_Free(text);
        if (item > 8 && reader.position == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (RPC_InitTransports(), RPC_SetMaxPayload(1 << 16), true);
    (void)ready;
    if (size > 8192) size = 8192;  // stays within the socket buffer
    uint32_t expected = size >= 16 ? *reinterpret_cast<const uint32_t*>(data + 12) : 0;
    int pair[2];

    if (peerSent(data, size, pair)) {
        RpcConnection c{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, pair[1], pair[1], nullptr};
        const RpcReaderOps* in = RPC_UnmarshalOps(&c);
        for (int message = 0; message < 8; ++message) {
            uint32_t iface = expected, method = 0;
            RpcReadBuffer reader{nullptr, 0, 0};
            if (RPC_ReadMessage(&c, &iface, &method, &reader) != RPC_OK) break;
            readItems(in, reader, message);
            RPC_Free(reader.data);
        }
        close(pair[0]);
        close(pair[1]);
    }

    // Both kinds of connection: the socket one reads without waiting first.
    for (int type : {RPC_TRANSPORT_PIPE, RPC_TRANSPORT_UNIX}) {
        if (peerSent(data, size, pair)) {
            RpcConnection c{type, RPC_STATE_CONNECTED, pair[1], pair[1], nullptr};
            RpcReadAhead ahead;
            ahead.have = 0;
            for (int message = 0; message < 8; ++message) {
                uint32_t method = 0;
                RpcReadBuffer request{nullptr, 0, 0};
                if (RPC_ReadRequestAhead(&c, expected, &method, &request, &ahead, 2) != RPC_OK) break;
                if (ahead.have > sizeof ahead.bytes || request.position != 0) __builtin_trap();
                readItems(RPC_UnmarshalOps(&c), request, message);
                RPC_Free(request.data);
            }
            close(pair[0]);
            close(pair[1]);
        }
        if (peerSent(data, size, pair)) {
            RpcConnection c{type, RPC_STATE_CONNECTED, pair[1], pair[1], nullptr};
            const uint32_t method = size >= 20 ? *reinterpret_cast<const uint32_t*>(data + 16) : 0;
            RpcBuffer* request = RPC_NewBuffer();
            pid_t pid = 0;
            RpcReadBuffer reply{nullptr, 0, 0};
            int acknowledged = 0, trailing = 0;
            const int rc = RPC_CallForReply(&c, expected, method, request, &pid, &reply, &acknowledged, &trailing);
            if (rc == RPC_OK) {
                if (!acknowledged || pid <= 1 || (reply.length > 0 && reply.data == nullptr)) __builtin_trap();
                readItems(RPC_UnmarshalOps(&c), reply, 0);
            } else if (reply.data != nullptr) {
                __builtin_trap();
            }
            RPC_Free(reply.data);
            RPC_FreeBuffer(request);
            close(pair[0]);
            close(pair[1]);
        }
    }
    return 0;
}
