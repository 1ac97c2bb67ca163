// Byte helpers of the sample generators. Sample contents are kept as bytes
// in std::string.
#ifndef LYR_KIT_SAMPLE_BYTES_H
#define LYR_KIT_SAMPLE_BYTES_H

#include <cstdint>
#include <string>

namespace lyrkit {

void putLe16(std::string& out, uint32_t value);
void putLe32(std::string& out, uint32_t value);
// Little-endian reads; the caller checks the bounds.
uint32_t getLe16(const std::string& in, size_t at);
uint32_t getLe32(const std::string& in, size_t at);

// The CRC-32 of zip, gzip and PNG (starts at all ones, inverted at the end).
uint32_t zipCrc32(const std::string& data);

}  // namespace lyrkit

#endif
