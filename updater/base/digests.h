// Digests and encodings of the update program: CRC-32 in its two flavours, the
// block hash of base files, MD5 (the common runtime's), base64 and base64url.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) for every byte; no inversion.
uint32_t updateCrc32(const void* data, size_t length, uint32_t crc);
// From 0, used as it is (VXZ files).
uint32_t plainCrc32(const void* data, size_t length);
// From 0xFFFFFFFF, inverted: the CRC-32 of zlib (SQZE, DIFF, BDIF, difference tables).
uint32_t standardCrc32(const void* data, size_t length);

uint32_t blockHash(const void* data, size_t length);

void calculateBufferMd5(const void* data, size_t length, unsigned char digest[16]);
// The MD5 of the whole file into out (16 bytes); false, out untouched, when the
// file cannot be read.
bool calculateFileMd5(const STRING& path, Bytes& out);
// Byte i of the MD5 xor byte i + 8.
void foldedMd5(const Bytes& buffer, unsigned char folded[8]);

// Standard base64 with '=' padding and no line breaks, in a zero-filled vector of
// L + 2 * (L / 76) + 1 bytes (L the text's length), one more when the input is a
// positive multiple of three bytes; it is always a terminated text.
Bytes base64EncodeBuffer(const void* data, size_t length);
// Characters outside the alphabet are skipped; an '=' out of place counts as 61;
// a last incomplete group is decoded as far as it goes.
Bytes base64DecodeString(const char* text);

void initBase64UrlTable(char table[64]);
// 5-bit groups, least significant first; each character but the last has 32
// added to its table index. False when the capacity runs out (count stays 0).
bool encodeFiveBitNumber(const char* table, uint32_t value, char* out, size_t capacity, size_t& count);
// 6-bit groups, least significant bits first, optionally padded with '=' to a
// multiple of four. False only for null pointers.
bool encodeBase64UrlBits(const char* table, const void* data, size_t length, char* out, size_t capacity,
                         size_t& count, bool pad);

}  // namespace VXUPD
