// VXZ files: a raw LZMA stream (lc 3, lp 0, pb 2) behind a 20-byte header.
//   0 "VXZF", 4 int32 unpacked size, 8 int32 packed size,
//   12 uint32 plain CRC of the packed bytes, 16 uint8 header size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

class Log;

constexpr size_t kVxzHeaderSize = 20;
// The largest unpacked size accepted when the caller names no smaller one.
constexpr uint32_t kVxzDefaultUnpackedCap = 1024u * 1024u * 1024u;

// Decodes a raw LZMA stream into exactly size bytes, replacing the output; the
// only caller of liblzma. The output grows with the bytes decoded, so a
// stream that claims much and holds little takes little memory. False (the
// output emptied once decoding began) for a null or empty input, a size of 0,
// a decoder error or a stream that ends before size bytes.
bool lzmaUnpackTo(const unsigned char* packed, size_t packedLength, size_t size, Bytes& output);

// Checks the header and the CRC and unpacks. The unpacked size must not exceed
// the cap (the host's setting, or the index entry's known size).
bool unpackVxzBuffer(const Bytes& vxz, Bytes& output, Log* log, uint32_t unpackedCap = kVxzDefaultUnpackedCap);

// Reads the packed file, unpacks it and writes the result beside-and-rename, so a
// failure leaves nothing under the result's name.
bool unpackVxzFile(const STRING& packedPath, const STRING& resultPath, Log* log,
                   uint32_t unpackedCap = kVxzDefaultUnpackedCap);

}  // namespace VXUPD
