/*
 * Computes the CRC one byte at a time from a table that is filled on first use and shared through
 * crc32Table.
 */
#include "log/crc32.h"

namespace {

struct Crc32Table {
    uint32_t entries[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // For i = 128 seven plain shifts leave 1, and the eighth step then gives entries[128]
            // = 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
    }
};

}  // namespace

namespace lyr {
const uint32_t* crc32Table() {
    static const Crc32Table table;
    return table.entries;
}
}

extern "C" {

void Crc32Reset(uint32_t* crc) { *crc = 0; }

void Crc32Update(uint32_t* crc, const char* data, int length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const uint32_t* table = lyr::crc32Table();
    uint32_t c = *crc;
    for (int i = 0; i < length; ++i) c = (c >> 8) ^ table[(c ^ p[i]) & 0xFF];
    *crc = c;
}

}
