/* The CRC-32 (reflected, polynomial 0xEDB88320) that the kit's container
 * modules check their entries with, as a module of its own: the archiver,
 * the packer and the multi-volume reader import kit_crc32. Chained calls
 * continue a running value: kit_crc32(kit_crc32(0, a, n), b, m) is the CRC
 * of a followed by b. */
#include "lyrbase.h"

static unsigned crcx_table[256] = {0};
static int crcx_ready = 0;

unsigned kit_crc32(unsigned crc, const unsigned char* data, unsigned length) {
    unsigned i;
    if (!crcx_ready) {
        unsigned n, k, c;
        for (n = 0; n < 256; ++n) {
            c = n;
            for (k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crcx_table[n] = c;
        }
        crcx_ready = 1;
    }
    crc = ~crc;
    for (i = 0; i < length; ++i) crc = crcx_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
