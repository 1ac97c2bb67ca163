// Arbitrary bytes through the block LZ decompressor with exact-size buffers:
// -1 or a count within the capacity, nothing touched outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "unpack/lzblock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t capacity = size_t(data[0]) * 37;
    unsigned char* in = static_cast<unsigned char*>(std::malloc(size - 1 ? size - 1 : 1));
    if (size > 1) std::memcpy(in, data + 1, size - 1);
    unsigned char* out = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
    const int count = VXUPD::lzDecompressBlock(in, size - 1, out, capacity);
    if (count < -1 || (count >= 0 && size_t(count) > capacity)) std::abort();
    std::free(out);
    std::free(in);
    return 0;
}
