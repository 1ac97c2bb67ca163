// GOST R 34.11-94 hash: 256-bit result, any 256-bit start value, data fed in
// chunks of any size. Digests, start values and message blocks are byte
// strings whose byte 0 is the least significant byte of the 256-bit number
// (the order in which digests are commonly printed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost28147.h"

namespace VXUPD {
namespace gost {

constexpr size_t kDigestSize = 32;

class Hash3411 {
public:
    // The cipher tables must outlive the hash.
    explicit Hash3411(const ExpandedSbox& sbox, const uint8_t* startValue = nullptr);
    ~Hash3411();
    Hash3411(const Hash3411&) = delete;
    Hash3411& operator=(const Hash3411&) = delete;

    // Starts again; a null start value means zero.
    void start(const uint8_t* startValue = nullptr);
    void update(const void* data, size_t size);
    // The digest; the hash must be started again before further use.
    void finish(uint8_t digest[kDigestSize]);

private:
    void compressBlock(const uint8_t block[32]);

    const ExpandedSbox* sbox_;
    uint8_t h_[32];
    uint8_t sigma_[32];
    uint8_t length_[32];  // message length in bits, same byte order
    uint8_t buffer_[32];
    size_t buffered_;
};

// One-call form over a built-in or expanded parameter set.
void hash3411(const ExpandedSbox& sbox, const void* data, size_t size, uint8_t digest[kDigestSize],
              const uint8_t* startValue = nullptr);

}  // namespace gost
}  // namespace VXUPD
