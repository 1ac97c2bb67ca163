// Packer for the engine's record format: the inverse of the engine's record
// decoder. Items are described by 16-bit control words whose bits are used
// from the lowest upwards; each control word sits in the stream where the
// decoder reads it, i.e. right after the 16th bit of the previous one was
// used (see core/lz_unpack.h for the items).
#ifndef LYR_BASEKIT_LZ_PACK_H
#define LYR_BASEKIT_LZ_PACK_H

#include <cstdint>
#include <vector>

namespace basekit {

// Packs data into a stream that ends with the end item. Greedy: the longest
// match among recent positions with the same three leading bytes, else a
// literal.
std::vector<uint8_t> lzPack(const std::vector<uint8_t>& data);

// The byte step of packed records: byte i is XORed with the low 8 bits of i.
// Applying it twice gives the bytes back.
void xorByPosition(std::vector<uint8_t>& bytes);

}  // namespace basekit

#endif
