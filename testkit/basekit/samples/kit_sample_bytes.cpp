/*
 * Appends and reads little-endian integers in byte strings and computes the zip CRC-32; the 32-bit
 * helpers are built from the 16-bit ones, low half first.
 */
#include "kit_sample_bytes.h"

#include <algorithm>

#include "log/crc32.h"

namespace lyrkit {

void putLe16(std::string& out, uint32_t value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
}

void putLe32(std::string& out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

uint32_t getLe16(const std::string& in, size_t at) {
    // The uint8_t casts keep a negative char from sign-extending into the higher bits.
    return uint8_t(in[at]) | uint32_t(uint8_t(in[at + 1])) << 8;
}

uint32_t getLe32(const std::string& in, size_t at) { return getLe16(in, at) | getLe16(in, at + 2) << 16; }

uint32_t zipCrc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    // Fed in chunks: the update takes an int length.
    for (size_t at = 0; at < data.size(); at += 1u << 30) {
        const size_t n = std::min(data.size() - at, size_t(1) << 30);
        Crc32Update(&crc, data.data() + at, int(n));
    }
    return ~crc;
}

}  // namespace lyrkit
