// The lenient base64 decoder on arbitrary text, and encode/decode round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/digests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const VXUPD::Bytes decoded = VXUPD::base64DecodeString(text.c_str());
    // The input may hold a zero byte, and the decoder sees just the text before it, so the bound
    // uses strlen. Four characters give at most three bytes, with one extra group allowed for an
    // unfinished end.
    if (decoded.size() > (std::strlen(text.c_str()) / 4 + 1) * 3) std::abort();

    const VXUPD::Bytes encoded = VXUPD::base64EncodeBuffer(data, size);
    const char* encodedText = reinterpret_cast<const char*>(encoded.data());
    // The encoded buffer carries a closing zero after padded text: 4 input bytes give 8
    // characters.
    if (encoded.empty() || encoded.back() != 0 || std::strlen(encodedText) != 4 * ((size + 2) / 3)) std::abort();
    const VXUPD::Bytes back = VXUPD::base64DecodeString(encodedText);
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();

    char table[64];
    VXUPD::initBase64UrlTable(table);
    char out[64];
    size_t count = 0;
    const uint8_t none = 0;
    // The call must succeed and keep the count within 64 even when the full text would be longer.
    if (!VXUPD::encodeBase64UrlBits(table, size ? data : &none, size, out, sizeof out, count, true) ||
        count > sizeof out)
        std::abort();
    return 0;
}
