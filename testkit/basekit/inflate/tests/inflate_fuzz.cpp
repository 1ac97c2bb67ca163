// Arbitrary input into output buffers of several sizes; the first byte picks
// the size so small limits are reached often.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kit_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const unsigned capacities[] = {0, 1, 64, 4096, 1 << 20};
    const unsigned cap = size == 0 ? 4096 : capacities[data[0] % 5];
    std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out(cap);
    unsigned used = 0, made = 0;
    const int rc = kit_inflate(in.data(), unsigned(in.size()), out.data(), cap, &used, &made);
    if (used > in.size() || made > cap) std::abort();
    if (rc < KIT_INFLATE_OUTPUT_FULL || rc > KIT_INFLATE_OK) std::abort();
    return 0;
}
