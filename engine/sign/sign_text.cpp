/*
 * Packs bytes into 6-bit characters and back, and recognises a signature block by its marker and
 * end tag. Both directions use a bit accumulator filled from the low end, so the first character
 * carries the low six bits of the first byte. The decoder's table is built from the alphabet the
 * encoder indexes, which keeps the two in step.
 */
#include <cstdlib>
#include <cstring>

#include "sign/sign.h"
#include "sign/sign_format.h"
#include "sign/sign_params.h"

const uint8_t kSignMarker[SIGN_MARKER_SIZE] = {'\r', '\n', ';', '@'};
const uint8_t kSignEndTag[SIGN_TAG_SIZE] = {'@', ';'};
const char kSignAlphabet[65] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+_";

// Reads the first and last bytes of a whole block, so SIGN_BLOCK_SIZE bytes must be readable. What
// lies between them is not looked at.
bool Sign_is_block(const uint8_t* bytes) {
    return std::memcmp(bytes, kSignMarker, SIGN_MARKER_SIZE) == 0 &&
           std::memcmp(bytes + SIGN_BLOCK_SIZE - SIGN_TAG_SIZE, kSignEndTag, SIGN_TAG_SIZE) == 0;
}

namespace {

// Cannot clash with a real value, as those end at 63.
enum { NOT_IN_ALPHABET = 0xFF };

struct ReverseTable {
    uint8_t value[256];
    ReverseTable() {
        std::memset(value, NOT_IN_ALPHABET, sizeof(value));
        for (int i = 0; i < 64; ++i) value[uint8_t(kSignAlphabet[i])] = uint8_t(i);
    }
};

// Built on the first call; the language makes the initialisation of a local static thread-safe.
const ReverseTable& reverse() {
    static const ReverseTable table;
    return table;
}

// Three bytes fill four characters; one byte left over takes two and two take three. So 27 bytes
// give 36 characters and 20 give 27.
int32_t encodedLength(int32_t count) {
    return (count / 3) * 4 + (count % 3 == 2 ? 3 : count % 3 == 1 ? 2 : 0);
}

// The byte 0x41 gives "11": its low six bits are 1, and the two bits left over are 1 again.
int32_t encode(const uint8_t* in, int32_t count, char* out) {
    uint32_t bits = 0;
    int pending = 0;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        bits |= uint32_t(in[i]) << pending;
        pending += 8;
        while (pending >= 6) {
            out[written++] = kSignAlphabet[bits & 63];
            bits >>= 6;
            pending -= 6;
        }
    }
    if (pending > 0) out[written++] = kSignAlphabet[bits & 63];
    return written;
}

}  // namespace

int32_t Sign_decode_text(const char* text, int32_t length, void* buffer, int32_t size) {
    if (text == nullptr || buffer == nullptr || length <= 0 || size < 0) return 0;
    // An upper bound that needs no scan: 36 characters ask for exactly 27 bytes, while 7 ask for 6
    // although only 5 can be written.
    if (size < (length / 4) * 3 + length % 4) return 0;
    const ReverseTable& table = reverse();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t bits = 0;
    int pending = 0;
    int32_t written = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint8_t v = table.value[uint8_t(text[i])];
        // Ends the text without an error, and the bytes decoded so far count. A terminating zero
        // stops here too.
        if (v == NOT_IN_ALPHABET) break;
        bits |= uint32_t(v) << pending;
        pending += 6;
        if (pending >= 8) {
            out[written++] = uint8_t(bits);
            bits >>= 8;
            pending -= 8;
        }
    }
    return written;
}

int32_t Sign_encode_text(const void* bytes, int32_t count, char* buffer, int32_t size) {
    // The limit on count keeps the encoded length well inside int32_t.
    if (bytes == nullptr || buffer == nullptr || count < 0 || count > 0x10000000) return 0;
    int32_t needed = encodedLength(count);
    if (size < needed || static_cast<const void*>(buffer) == bytes) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    uintptr_t inAt = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t outAt = reinterpret_cast<uintptr_t>(buffer);
    // Two half-open ranges overlap when each starts before the other ends. Equal start addresses
    // were already refused above.
    bool overlaps = outAt < inAt + uint32_t(count) && inAt < outAt + uint32_t(needed);
    if (!overlaps) return encode(in, count, buffer);
    // The output would overwrite input not yet read: work from a copy.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size_t(count)));
    if (copy == nullptr) return 0;
    std::memcpy(copy, in, size_t(count));
    int32_t written = encode(copy, count, buffer);
    std::free(copy);
    return written;
}

const char kSignSignerText[SIGN_SIGNER_SIZE] = {'L', 'y', 'r', 'S', 'u', 'i', 't', 'e', ' ', 'd',
                                                'a', 't', 'a', ' ', 's', 'i', 'g', 'n', 'e', 'r'};
