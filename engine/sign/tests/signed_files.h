// Signed test data for the signature check tests, made with the base kit.
#ifndef LYR_SIGN_TESTS_SIGNED_FILES_H
#define LYR_SIGN_TESTS_SIGNED_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "kit_keys.h"
#include "kit_signer.h"

namespace signtest {

using Bytes = std::vector<uint8_t>;

// A linear congruential generator with wrapping 32-bit arithmetic: the same size and seed always
// give the same bytes. Bits 16 to 23 are used because the lowest bits of such a generator repeat
// after very few steps.
inline Bytes patternData(size_t size, uint32_t seed = 1) {
    Bytes data(size);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345;
        b = uint8_t(x >> 16);
    }
    return data;
}

// The keys come back by reference so that callers can pass their addresses to signedBy.
inline const lyrkit::SigningKey& builtinKey() { return lyrkit::kitKey(lyrkit::KitKey::Builtin); }
inline const lyrkit::SigningKey& keyA() { return lyrkit::kitKey(lyrkit::KitKey::A); }
inline const lyrkit::SigningKey& keyB() { return lyrkit::kitKey(lyrkit::KitKey::B); }

inline Bytes signedBy(const Bytes& data, std::vector<const lyrkit::SigningKey*> keys) {
    return lyrkit::signData(data, keys);
}

// The data followed by `copies` copies of one key's block.
inline Bytes withBlocks(const Bytes& data, const lyrkit::SigningKey& key, int copies) {
    SignSha1 digest;
    // The digest covers the bare data only, so all copies are identical and none signs the blocks
    // before it.
    Sign_update(&digest, data.data(), int32_t(data.size()));
    lyrkit::SignatureBlock block = lyrkit::signatureBlock(digest, key);
    Bytes out = data;
    for (int i = 0; i < copies; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

inline std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace signtest

#endif
