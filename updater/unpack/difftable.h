// Difference tables: the control, difference and extra blocks of a
// bsdiff-style patch, stored uncompressed behind a 16-byte header of 32-bit
// big-endian numbers (control length C, new size N, difference length D,
// extra length E). Control triples: add x bytes (difference + old), copy y
// extra bytes, move the old position by z modulo 2^32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"

namespace VXUPD {

class Log;

// The largest result accepted when the caller names no smaller one.
constexpr uint32_t kDifferenceTableDefaultCap = 1024u * 1024u * 1024u;
// No expected result size known to the caller.
constexpr uint64_t kAnyResultSize = UINT64_MAX;

// Copies min(count, block length - cursor) bytes of the block at the cursor,
// advances the cursor by that many and gives the number copied.
size_t readBounded(const unsigned char* block, size_t& cursor, size_t blockLength, unsigned char* destination,
                   size_t count);

// Builds the new image (exactly N bytes on success). N is checked against the
// caller's expected size and the cap before anything is allocated.
bool applyDifferenceTable(const Bytes& oldImage, const Bytes& table, Bytes& newImage, Log* log,
                          uint64_t expectedSize = kAnyResultSize, uint32_t cap = kDifferenceTableDefaultCap);

}  // namespace VXUPD
