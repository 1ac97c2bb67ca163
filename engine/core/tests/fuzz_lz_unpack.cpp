// Packed records from arbitrary bytes: the first two bytes choose the
// announced unpacked size, the rest is the stream. Source and destination are
// blocks of exactly their sizes so any stray access is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/lz_unpack.h"

namespace {
int yieldNothing() { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t capacity = size_t(data[0]) | (size_t(data[1]) << 8);
    size_t streamSize = size - 2;
    std::unique_ptr<uint8_t[]> stream(new uint8_t[streamSize]);
    std::memcpy(stream.get(), data + 2, streamSize);
    std::unique_ptr<uint8_t[]> output(new uint8_t[capacity]);
    int32_t produced = lzUnpack(stream.get(), streamSize, output.get(), capacity,
                                (data[0] & 1) ? yieldNothing : nullptr);
    if (produced > int32_t(capacity)) __builtin_trap();
    return 0;
}
