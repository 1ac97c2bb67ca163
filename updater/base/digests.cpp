/*
 * Computes CRC-32 values, a block hash and MD5 digests, and converts bytes to base64 or base64url
 * text and base64 back to bytes. The CRC variants differ only in the start value and the final
 * inversion around one shared loop, and both MD5 routes feed their data through the same slicing
 * step. Nothing is kept between calls. The base64url encoders take their table from the caller, so
 * initBase64UrlTable has to fill it first.
 */
#include "base/digests.h"

#include <cstdio>
#include <cstring>

#include "log/crc32.h"
#include "log/md5.h"

namespace VXUPD {

// The result is the running state, so a long input can be hashed in pieces by passing each result
// as the next crc. An empty piece returns crc unchanged.
uint32_t updateCrc32(const void* data, size_t length, uint32_t crc) {
    const uint32_t* table = lyr::crc32Table();
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t plainCrc32(const void* data, size_t length) { return updateCrc32(data, length, 0); }

uint32_t standardCrc32(const void* data, size_t length) { return ~updateCrc32(data, length, 0xFFFFFFFFu); }

uint32_t blockHash(const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t h = 0;
    // The first four bytes shift the hash by 8 and later ones by 1, and bits pushed past 32 are
    // lost. The bytes 1, 2 give 1, then 1 ^ 0x100 ^ 2 = 0x103.
    for (size_t i = 0; i < length; ++i) h = h ^ (h << (i < 4 ? 8 : 1)) ^ bytes[i];
    return h;
}

namespace {
// MD5Update takes an unsigned int length: large buffers go in slices.
void md5Feed(MD5_CTX* context, const unsigned char* data, size_t length) {
    const size_t slice = 1u << 30;
    while (length > 0) {
        const size_t n = length < slice ? length : slice;
        MD5Update(context, reinterpret_cast<const char*>(data), static_cast<unsigned>(n));
        data += n;
        length -= n;
    }
}
}  // namespace

void calculateBufferMd5(const void* data, size_t length, unsigned char digest[16]) {
    MD5_CTX context;
    MD5Init(&context);
    // Null data gives the MD5 of empty input whatever the length; foldedMd5 uses this for an empty
    // buffer.
    if (data) md5Feed(&context, static_cast<const unsigned char*>(data), length);
    MD5Final(&context);
    std::memcpy(digest, context.digest, 16);
}

bool calculateFileMd5(const STRING& path, Bytes& out) {
    // Hashed a block at a time: the digest is that of the whole file, without
    // holding the file in memory.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    MD5_CTX context;
    MD5Init(&context);
    unsigned char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) md5Feed(&context, block, n);
    // fread returns 0 at the end of the file and on an error alike, so the error flag decides, and
    // it must be read before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    MD5Final(&context);
    out.assign(context.digest, context.digest + 16);
    return true;
}

void foldedMd5(const Bytes& buffer, unsigned char folded[8]) {
    unsigned char digest[16];
    calculateBufferMd5(buffer.empty() ? nullptr : buffer.data(), buffer.size(), digest);
    for (int i = 0; i < 8; ++i) folded[i] = digest[i] ^ digest[i + 8];
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 61;  // an '=' out of place counts as 61
    return -1;
}
}  // namespace

Bytes base64EncodeBuffer(const void* data, size_t length) {
    const size_t text = 4 * ((length + 2) / 3);
    // Room for the text, two spare bytes per 76 characters and the terminator; an
    // input of whole groups keeps one spare zero byte more ("abc" gives 6 bytes).
    const size_t spare = length > 0 && length % 3 == 0 ? 1 : 0;
    // The zero fill supplies the terminator, so size() is larger than the text: 57 input bytes
    // give 76 characters in 76 + 2 + 1 + 1 = 80 bytes.
    Bytes out(text + 2 * (text / 76) + 1 + spare, 0);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        // Bytes missing from the last group count as zero: "a" (0x61) becomes 0x610000, whose top
        // two sextets are 24 and 16, giving "YQ==".
        const uint32_t group = (uint32_t(bytes[i]) << 16) | (left > 1 ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(bytes[i + 2]) : 0);
        out[o++] = kAlphabet[(group >> 18) & 63];
        out[o++] = kAlphabet[(group >> 12) & 63];
        out[o++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out[o++] = left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

Bytes base64DecodeString(const char* text) {
    Bytes out;
    if (!text) return out;
    unsigned char group[4];
    size_t held = 0;
    auto value = [&](size_t i) { return uint32_t(alphabetValue(group[i])); };
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (alphabetValue(c) < 0) continue;
        group[held++] = c;
        if (held < 4) continue;
        held = 0;
        const uint32_t bits = (value(0) << 18) | (value(1) << 12) | (value(2) << 6) | value(3);
        out.push_back(static_cast<unsigned char>(bits >> 16));
        // In "YQ==" each '=' puts 61 into low bits only, so the first byte is still 0x61 and the
        // bytes it spoils are not output. Padding does not end the decoding: later characters
        // start a new group.
        if (group[3] == '=' && group[2] == '=') continue;
        out.push_back(static_cast<unsigned char>(bits >> 8));
        if (group[3] == '=') continue;
        out.push_back(static_cast<unsigned char>(bits));
    }
    // A last group of two or three characters gives the bytes it holds whole.
    if (held >= 2) {
        // A single character left over holds only six bits and is dropped. "YWI" gives 0x616200,
        // so 0x61 and 0x62 are output.
        const bool thirdIsPadding = held == 3 && group[2] == '=';
        const uint32_t third = held == 3 && !thirdIsPadding ? value(2) : 0;
        const uint32_t bits = (value(0) << 18) | (value(1) << 12) | (third << 6);
        out.push_back(static_cast<unsigned char>(bits >> 16));
        if (held == 3 && !thirdIsPadding) out.push_back(static_cast<unsigned char>(bits >> 8));
    }
    return out;
}

void initBase64UrlTable(char table[64]) {
    for (int i = 0; i < 26; ++i) table[i] = static_cast<char>('A' + i);
    for (int i = 0; i < 26; ++i) table[26 + i] = static_cast<char>('a' + i);
    for (int i = 0; i < 10; ++i) table[52 + i] = static_cast<char>('0' + i);
    table[62] = '-';
    table[63] = '_';
}

bool encodeFiveBitNumber(const char* table, uint32_t value, char* out, size_t capacity, size_t& count) {
    count = 0;
    size_t written = 0;
    for (;;) {
        if (written >= capacity) return false;
        const bool more = value >= 32;
        // 100 is written as index 4 + 32 = 36, then 3, which is "kD" in the base64url table. Zero
        // still gives one character, and seven are enough for any 32-bit value.
        out[written++] = table[(value & 31) + (more ? 32 : 0)];
        value >>= 5;
        if (!more) break;
    }
    count = written;
    return true;
}

bool encodeBase64UrlBits(const char* table, const void* data, size_t length, char* out, size_t capacity,
                         size_t& count, bool pad) {
    if (!data || !out) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t accumulator = 0;
    unsigned bits = 0;
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        // New bytes go above the bits still held, at most 5, so the accumulator needs no more than
        // 13 bits. The single byte 0x01 gives indexes 1 and 0, "BA", where standard base64 has
        // "AQ".
        accumulator |= uint32_t(bytes[i]) << bits;
        bits += 8;
        while (bits >= 6 && written < capacity) {
            out[written++] = table[accumulator & 63];
            accumulator >>= 6;
            bits -= 6;
        }
        // With the output full the held bits are dropped so the accumulator never overflows.
        if (written >= capacity) {
            accumulator = 0;
            bits = 0;
        }
    }
    if (bits > 0 && written < capacity) out[written++] = table[accumulator & 63];
    if (pad)
        while (written % 4 != 0 && written < capacity) out[written++] = '=';
    // A full output still returns true with the text cut at capacity, so the caller has to provide
    // room for all of it beforehand.
    count = written;
    return true;
}

}  // namespace VXUPD
