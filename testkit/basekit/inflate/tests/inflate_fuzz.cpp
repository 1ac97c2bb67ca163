// Arbitrary input, decoded from one buffer into output buffers of several
// sizes, and in the streaming form with small reads and an output limit.
// The first byte picks the sizes so small limits are reached often.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kit_inflate.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
    size_t written;
};

int readInput(void* context, unsigned char* buf, unsigned cap) {
    Source& s = *static_cast<Source*>(context);
    const size_t n = std::min({size_t(cap), s.chunk, s.size - s.pos});
    std::copy(s.data + s.pos, s.data + s.pos + n, buf);
    s.pos += n;
    return int(n);
}

int takeOutput(void* context, const unsigned char*, unsigned len) {
    Source& s = *static_cast<Source*>(context);
    if (len == 0 || len > KIT_INFLATE_WINDOW) std::abort();
    s.written += len;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const unsigned capacities[] = {0, 1, 64, 4096, 1 << 20};
    const unsigned pick = size == 0 ? 3 : data[0];
    const unsigned cap = capacities[pick % 5];
    std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out(cap);
    unsigned used = 0, made = 0;
    int rc = kit_inflate(in.data(), unsigned(in.size()), out.data(), cap, &used, &made);
    if (used > in.size() || made > cap) std::abort();
    if (rc < KIT_INFLATE_OUTPUT_FULL || rc > KIT_INFLATE_OK) std::abort();

    Source source{in.data(), in.size(), 0, size_t(1 + pick % 13), 0};
    std::vector<uint8_t> inBuf(16), window(KIT_INFLATE_WINDOW);
    kit_inflate_io io{&source, readInput, takeOutput, inBuf.data(), unsigned(inBuf.size()), window.data(),
                      pick & 0x80 ? 100000u : 3u << 20};
    unsigned streamUsed = 0, total = 0;
    const int streamRc = kit_inflate_stream(&io, &streamUsed, &total);
    if (streamRc < KIT_INFLATE_OUTPUT_FULL || streamRc > KIT_INFLATE_OK || total != source.written ||
        total > io.max_out || streamUsed > size)
        std::abort();
    // Both forms agree whenever the single buffer was large enough.
    if (cap == (1u << 20) && io.max_out > cap && rc != KIT_INFLATE_OUTPUT_FULL &&
        (streamRc != rc || total != made || streamUsed != used))
        std::abort();
    return 0;
}
