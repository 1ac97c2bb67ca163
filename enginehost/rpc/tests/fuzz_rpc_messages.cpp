// Arbitrary bytes as a peer's messages: headers, payload lengths and the
// items read from them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (RPC_InitTransports(), RPC_SetMaxPayload(1 << 16), true);
    (void)ready;
    if (size > 8192) size = 8192;  // stays within the socket buffer
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    if (size > 0 && write(pair[0], data, size) != static_cast<ssize_t>(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    close(pair[0]);  // the peer hangs up after its bytes
    RpcConnection c{RPC_TRANSPORT_PIPE, RPC_STATE_CONNECTED, pair[1], pair[1], nullptr};
    const RpcReaderOps* in = RPC_UnmarshalOps(&c);
    uint32_t expected = size >= 16 ? *reinterpret_cast<const uint32_t*>(data + 12) : 0;
    for (int message = 0; message < 8; ++message) {
        uint32_t iface = expected, method = 0;
        RpcReadBuffer reader{nullptr, 0, 0};
        if (RPC_ReadMessage(&c, &iface, &method, &reader) != RPC_OK) break;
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
        RPC_Free(reader.data);
    }
    close(pair[1]);
    return 0;
}
