/* The CRC-32 (reflected, polynomial 0xEDB88320) that the kit's container
 * modules check their entries with, as a module of its own: the archiver,
 * the packer and the multi-volume reader import kit_crc32. Chained calls
 * continue a running value: kit_crc32(kit_crc32(0, a, n), b, m) is the CRC
 * of a followed by b. */
#include "lyrbase.h"

/* Table k gives the CRC of a byte followed by k zero bytes, so eight bytes
 * are taken in one step. */
static unsigned crcx_table[8][256] = {{0}};
static int crcx_ready = 0;

unsigned kit_crc32(unsigned crc, const unsigned char* data, unsigned length) {
    unsigned i;
    if (!crcx_ready) {
        unsigned n, k, c;
        for (n = 0; n < 256; ++n) {
            c = n;
            for (k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crcx_table[0][n] = c;
        }
        for (n = 0; n < 256; ++n)
            for (k = 1; k < 8; ++k)
                crcx_table[k][n] = (crcx_table[k - 1][n] >> 8) ^ crcx_table[0][crcx_table[k - 1][n] & 0xFF];
        crcx_ready = 1;
    }
    crc = ~crc;
    for (; length >= 8; data += 8, length -= 8) {
        const unsigned low = crc ^ ((unsigned)data[0] | ((unsigned)data[1] << 8) | ((unsigned)data[2] << 16) |
                                    ((unsigned)data[3] << 24));
        const unsigned high = (unsigned)data[4] | ((unsigned)data[5] << 8) | ((unsigned)data[6] << 16) |
                              ((unsigned)data[7] << 24);
        crc = crcx_table[7][low & 0xFF] ^ crcx_table[6][(low >> 8) & 0xFF] ^ crcx_table[5][(low >> 16) & 0xFF] ^
              crcx_table[4][low >> 24] ^ crcx_table[3][high & 0xFF] ^ crcx_table[2][(high >> 8) & 0xFF] ^
              crcx_table[1][(high >> 16) & 0xFF] ^ crcx_table[0][high >> 24];
    }
    for (i = 0; i < length; ++i) crc = crcx_table[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
