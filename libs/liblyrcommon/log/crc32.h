// 32-bit CRC over the reflected polynomial 0xEDB88320. The accumulator starts
// where the caller puts it and is never inverted.
#ifndef LYR_LOG_CRC32_H
#define LYR_LOG_CRC32_H

#include <cstdint>

extern "C" {

void Crc32Reset(uint32_t* crc);
void Crc32Update(uint32_t* crc, const char* data, int length);

}

namespace lyr {
// The 256-entry table of the reflected polynomial, shared by every CRC user.
const uint32_t* crc32Table();
}

#endif
