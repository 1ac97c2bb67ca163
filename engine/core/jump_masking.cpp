/*
 * Tests a piece of code against a jump entry by copying its selected bytes, with zeros for the
 * rest, and checking the copy's first word and sum.
 */
#include "core/jump_masking.h"

#include "core/calc_sum.h"
#include "core/signature_fields.h"

bool maskJumpCode(const uint8_t* code, size_t available, uint8_t length, uint32_t mask1, uint32_t mask2,
                  uint8_t* out) {
    for (size_t k = 0; k < length; ++k) {
        // Byte 33 is governed by bit 1 of mask 2; the limit of 64 also keeps the shift below 32.
        bool kept = k < 32 ? ((mask1 >> k) & 1u) != 0 : k < kJumpMaskedBytes && ((mask2 >> (k - 32)) & 1u) != 0;
        if (!kept) {
            out[k] = 0;
            continue;
        }
        if (code == nullptr || k >= available) return false;
        out[k] = code[k];
    }
    return true;
}

bool jumpBytesMatch(const uint8_t* entry, const uint8_t* code, size_t available) {
    uint8_t length = entry[sig::jump::kLength];
    if (length == 0) return true;
    // Large enough for the longest length a byte can hold, 255.
    uint8_t copy[256];
    if (!maskJumpCode(code, available, length, readU32(entry + sig::jump::kMask1), readU32(entry + sig::jump::kMask2),
                      copy))
        return false;
    uint16_t value = readU16(entry + sig::jump::kValue);
    // A value of 0 skips this comparison and leaves the decision to the sum.
    if (value != 0) {
        uint16_t first = length == 1 ? copy[0] : readU16(copy);
        if (first != value) return false;
    }
    return CalcSum(copy, length) == readU32(entry + sig::jump::kSum);
}
