// The byte test of a jump-check entry (table 1): the first bytes of a piece
// of code, masked by the entry's two bit masks, compared with the entry's
// value and check value.
#ifndef LYR_CORE_JUMP_MASKING_H
#define LYR_CORE_JUMP_MASKING_H

#include <cstddef>
#include <cstdint>

// Bytes a jump entry can select: bit k of mask 1 for k < 32, bit k - 32 of
// mask 2 for k < 64. Bytes from here on are always masked out.
constexpr size_t kJumpMaskedBytes = 64;

// Writes the code's first length bytes to out, byte k kept when its mask bit
// is set and 0 otherwise. Only kept bytes are read; false when one of them
// lies at or beyond available (the bytes that may be read at code).
bool maskJumpCode(const uint8_t* code, size_t available, uint8_t length, uint32_t mask1, uint32_t mask2,
                  uint8_t* out);

// The byte test of a table-1 entry against the code: true for an entry of
// length 0 (no byte test), else when the masked copy passes.
bool jumpBytesMatch(const uint8_t* entry, const uint8_t* code, size_t available);

#endif
