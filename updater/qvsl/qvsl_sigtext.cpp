// Signature text: six bits per character of the signature alphabet, least
// significant bits first.
#include "qvsl.h"

#include <cstring>
#include <vector>

#include "qvsl_signature_format.h"

namespace {

// Position of a character in the alphabet, 0 to 63, or -1. strchr also finds the terminating zero,
// so without the explicit test a zero byte would come back as 64.
int alphabetValue(char c) {
    const char* at = std::strchr(VXUPD::qvsl::kSignatureAlphabet, c);
    if (c == '\0' || at == nullptr) return -1;
    return int(at - VXUPD::qvsl::kSignatureAlphabet);
}

}  // namespace

extern "C" {

// Returns the number of characters written, with no terminating zero, or 0 for a null pointer or a
// target that is too small. The count is rounded up: 66 bytes are 528 bits and give 88 characters.
uint32_t encodeSignatureText(const uint8_t* bytes, uint32_t count, char* text, uint32_t capacity) {
    if (bytes == nullptr || text == nullptr) return 0;
    uint64_t bits = uint64_t(count) * 8;
    uint64_t chars = (bits + 5) / 6;
    if (chars > capacity) return 0;
    // Overlapping source and target: read from a copy.
    std::vector<uint8_t> scratch;
    const char* textEnd = text + chars;
    const uint8_t* src = bytes;
    if (reinterpret_cast<const char*>(bytes) < textEnd && text < reinterpret_cast<const char*>(bytes + count)) {
        scratch.assign(bytes, bytes + count);
        src = scratch.data();
    }
    uint32_t acc = 0;
    int have = 0;
    uint32_t at = 0, out = 0;
    // The byte 65 alone gives "ww": 65 & 63 is 1, and the two bits left over are 1 again, padded
    // with zeros.
    while (out < chars) {
        while (have < 6 && at < count) {
            acc |= uint32_t(src[at++]) << have;
            have += 8;
        }
        text[out++] = VXUPD::qvsl::kSignatureAlphabet[acc & 63u];
        acc >>= 6;
        have -= 6;
    }
    return uint32_t(chars);
}

// Stops quietly at the first character outside the alphabet or when the target is full, so the
// caller must compare the returned byte count with the one it expects. Leftover bits that do not
// fill a byte are dropped.
uint32_t decodeSignatureText(const char* text, uint32_t count, uint8_t* bytes, uint32_t capacity) {
    if (text == nullptr || bytes == nullptr) return 0;
    uint32_t acc = 0;
    int have = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < count && out < capacity; ++i) {
        int v = alphabetValue(text[i]);
        if (v < 0) break;
        acc |= uint32_t(v) << have;
        have += 6;
        if (have >= 8) {
            bytes[out++] = uint8_t(acc);
            acc >>= 8;
            have -= 8;
        }
    }
    return out;
}

}
