// The read callback of the stream layers over a registry image in memory,
// refilled chunk by chunk through the image's data callback when it has one.
#include "qvsl.h"

#include <cstring>

extern "C" int QVSL_LoadFromMemoryCallBack(void* buffer, int32_t count, int32_t* read, SW_Context* stream) {
    if (read != nullptr) *read = 0;
    if (buffer == nullptr) return 1;
    if (count < 0 || stream == nullptr || stream->end == nullptr) return 0;
    QVSL_MemoryStream& s = *static_cast<QVSL_MemoryStream*>(stream->end);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t wanted = uint32_t(count);
    uint32_t copied = 0;
    while (copied < wanted) {
        uint32_t left = s.position < s.available ? s.available - s.position : 0;
        if (left == 0) {
            if (s.callback == nullptr) break;
            int got = s.callback(s.context, s.data, s.capacity, QVSL_PHASE_READ);
            // A failure, or a chunk claimed larger than its memory.
            if (got < 0 || uint32_t(got) > s.capacity) {
                s.available = 0;
                s.position = 0;
                if (read != nullptr) *read = int32_t(copied);
                return 0;
            }
            if (got == 0) break;
            s.available = uint32_t(got);
            s.position = 0;
            continue;
        }
        uint32_t n = wanted - copied < left ? wanted - copied : left;
        std::memcpy(out + copied, s.data + s.position, n);
        s.position += n;
        copied += n;
    }
    if (read != nullptr) *read = int32_t(copied);
    return 1;
}
