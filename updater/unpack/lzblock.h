// The block LZ scheme of base data: 16-bit control words of flag bits, read
// from bit 0 upward, interleaved with literal bytes and match descriptions;
// an 8 KB window and matches of up to 256 bytes.
//   1            B           literal B
//   0 0 h l      B           length 2 + 2h + l, distance 256 - B (B = 0: 256)
//   0 1          B0 B1       F = B0 + 256 * (B1 >> 3), distance 8192 - F;
//                            length (B1 & 7) + 2 when B1 & 7 is not 0
//   0 1          B0 B1 B2    B1 & 7 = 0: B2 = 0 end, 1 no operation, else length B2 + 1
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"

namespace VXUPD {

// No stream unpacks to more than this many bytes per packed byte: the densest
// token, a 256-byte match, costs two flag bits and three data bytes (78.8).
constexpr uint32_t kLzMaxExpansion = 79;

// Decodes until the end token and gives the number of bytes written. Reads
// only the input's length, writes only the output's capacity and copies only
// from bytes already produced; a stream that breaks one of these bounds (or
// ends without its end token) gives -1.
int lzDecompressBlock(const unsigned char* packed, size_t packedLength, unsigned char* output, size_t capacity);

// Appends the packed stream of the input to the output and gives the number of
// bytes appended. The output is fixed bit for bit (greedy parse, nearest match
// among equal lengths); differences rely on re-packing giving the same bytes.
// An empty input packs to the end token alone. -1 for an input above 2 GiB.
int lzCompressBlock(const unsigned char* input, Bytes& output, size_t length);

}  // namespace VXUPD
