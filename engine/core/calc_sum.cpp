#include "core/calc_sum.h"

extern "C" uint32_t CalcSum(const void* data, int32_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    if (count <= 0 || bytes == nullptr) return 0;
    // The first four bytes are spread a byte apart, the rest a bit apart.
    int32_t head = count < 4 ? count : 4;
    int32_t i = 0;
    for (; i < head; ++i) sum = sum ^ (sum << 8) ^ bytes[i];
    for (; i < count; ++i) sum = sum ^ (sum << 1) ^ bytes[i];
    return sum;
}
