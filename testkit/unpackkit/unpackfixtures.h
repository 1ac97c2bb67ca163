// Fixture writers for the unpackers: correct files and the corrupt variants
// the tests feed them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/localfile.h"

namespace updkit {

using VXUPD::Bytes;

// A raw LZMA stream (lc 3, lp 0, pb 2, with an end marker) of the data.
Bytes rawLzmaPack(const Bytes& data, uint32_t preset = 6);

struct VxzHeader {
    int32_t unpackedSize;
    int32_t packedSize;
    uint32_t crc;
    uint8_t headerSize = 20;
};
// The header fields of a correct VXZ file of these packed bytes.
VxzHeader vxzHeaderFor(const Bytes& packed, size_t unpackedSize);
// The header (with zero padding up to its header size, at least 20 bytes) and the packed bytes.
Bytes vxzFile(const VxzHeader& header, const Bytes& packed);
// A correct VXZ file of the data.
Bytes makeVxz(const Bytes& data);

// The suite's LZ stream of the data.
Bytes lzPack(const Bytes& data);

struct ControlTriple {
    uint32_t add;
    uint32_t copy;
    uint32_t seek;
};
// A table from its parts; the header's lengths are those of the parts unless given.
Bytes tableFromParts(uint32_t newSize, const std::vector<ControlTriple>& control, const Bytes& diff,
                     const Bytes& extra);
// A correct (not small) table turning old into new: runs of `chunk` bytes,
// alternately added to the old bytes at the same offset and copied from the extra block.
Bytes buildDifferenceTable(const Bytes& oldImage, const Bytes& newImage, size_t chunk = 4096);

// Deterministic pseudo-random bytes, and base-like data (records with repeated
// names and numbers, some noise).
Bytes randomBytes(size_t length, uint32_t seed);
Bytes baseLikeBytes(size_t length, uint32_t seed);

}  // namespace updkit
