/*
 * Hashes a byte stream in 32-byte blocks, with a step function that encrypts the chaining value
 * under keys derived from it and the block. update passes whole blocks to compressBlock and
 * buffers the rest, while a running sum of blocks and a bit count build up beside the chaining
 * value. finish pads the last block and feeds in the count and then the sum. start resets all of
 * this state, so it must come between two messages.
 */
#include "gost3411.h"

#include <cstring>

#include "secure_clear.h"

namespace VXUPD {
namespace gost {

namespace {

// Adds b to a modulo 2^256 (little-endian bytes).
void add256(uint8_t a[32], const uint8_t b[32]) {
    // The carry out of byte 31 is dropped, which gives the reduction modulo 2^256.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        carry += unsigned(a[i]) + b[i];
        a[i] = uint8_t(carry);
        carry >>= 8;
    }
}

void xor256(uint8_t out[32], const uint8_t a[32], const uint8_t b[32]) {
    for (int i = 0; i < 32; ++i) out[i] = a[i] ^ b[i];
}

// A: (y4|y3|y2|y1) -> (y1^y2 | y4 | y3 | y2), 64-bit parts, y1 least significant.
void transformA(uint8_t y[32]) {
    // Computed before the move, which overwrites the low 16 bytes it is made from.
    uint8_t first[8];
    for (int i = 0; i < 8; ++i) first[i] = y[i] ^ y[8 + i];
    std::memmove(y, y + 8, 24);
    std::memcpy(y + 24, first, 8);
}

// P: byte i + 1 + 4(k - 1) of the result is byte 8i + k of the input.
void transformP(uint8_t out[32], const uint8_t in[32]) {
    // Example: j = 5 takes in[9]. out must not be in, as bytes still to be read would be
    // overwritten.
    for (int j = 0; j < 32; ++j) out[j] = in[8 * (j & 3) + (j >> 2)];
}

// psi: one step of the 16-bit word shift register.
void transformPsi(uint8_t y[32]) {
    // lo and hi are the two bytes of one new word, taken from y before the shift destroys its
    // lowest word.
    uint8_t lo = y[0] ^ y[2] ^ y[4] ^ y[6] ^ y[24] ^ y[30];
    uint8_t hi = y[1] ^ y[3] ^ y[5] ^ y[7] ^ y[25] ^ y[31];
    std::memmove(y, y + 2, 30);
    y[30] = lo;
    y[31] = hi;
}

// C3 of the key generation; C2 and C4 are zero.
const uint8_t kC3[32] = {0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0xff,
                         0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff, 0x00,
                         0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0xff};

// The step function: H := f(H, M).
void step(const ExpandedSbox& sbox, uint8_t h[32], const uint8_t m[32]) {
    uint8_t u[32], v[32], w[32], keys[4][32], s[32];
    std::memcpy(u, h, 32);
    std::memcpy(v, m, 32);
    xor256(w, u, v);
    transformP(keys[0], w);
    // For each further key u passes through A once and v twice. The constant enters only at j = 2,
    // the third key.
    for (int j = 1; j < 4; ++j) {
        transformA(u);
        if (j == 2)
            for (int i = 0; i < 32; ++i) u[i] ^= kC3[i];
        transformA(v);
        transformA(v);
        xor256(w, u, v);
        transformP(keys[j], w);
    }
    Cipher28147 cipher(sbox);
    for (int j = 0; j < 4; ++j) {
        cipher.setKey(keys[j]);
        // Each 8-byte quarter of h is encrypted under its own key. The result goes to s, because
        // the old h is still needed for the mixing below.
        cipher.encrypt(h + 8 * j, s + 8 * j);
    }
    // H' = psi^61(H ^ psi(M ^ psi^12(S)))
    for (int i = 0; i < 12; ++i) transformPsi(s);
    for (int i = 0; i < 32; ++i) s[i] ^= m[i];
    transformPsi(s);
    for (int i = 0; i < 32; ++i) s[i] ^= h[i];
    for (int i = 0; i < 61; ++i) transformPsi(s);
    std::memcpy(h, s, 32);
    secureClear(keys, sizeof keys);
    secureClear(u, sizeof u);
    secureClear(v, sizeof v);
    secureClear(w, sizeof w);
    secureClear(s, sizeof s);
}

}  // namespace

Hash3411::Hash3411(const ExpandedSbox& sbox, const uint8_t* startValue) : sbox_(&sbox) { start(startValue); }

Hash3411::~Hash3411() {
    secureClear(h_, sizeof h_);
    secureClear(sigma_, sizeof sigma_);
    secureClear(buffer_, sizeof buffer_);
}

void Hash3411::start(const uint8_t* startValue) {
    if (startValue != nullptr)
        std::memcpy(h_, startValue, 32);
    else
        std::memset(h_, 0, 32);
    std::memset(sigma_, 0, 32);
    std::memset(length_, 0, 32);
    std::memset(buffer_, 0, 32);
    buffered_ = 0;
}

void Hash3411::compressBlock(const uint8_t block[32]) {
    step(*sbox_, h_, block);
    add256(sigma_, block);
}

void Hash3411::update(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The bit count grows by 8 * size; added in pieces that cannot overflow.
    while (size > 0) {
        // Direct compression is allowed only with an empty buffer; otherwise this block would
        // overtake earlier bytes. A first call with 70 bytes compresses two blocks here and
        // buffers 6, for a count of 560 bits.
        if (buffered_ == 0 && size >= 32) {
            compressBlock(p);
            uint8_t bits[32] = {0, 1};  // 256 bits
            add256(length_, bits);
            p += 32;
            size -= 32;
            continue;
        }
        size_t take = 32 - buffered_;
        if (take > size) take = size;
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        uint8_t bits[32] = {};
        // take is at most 32, so added is at most 256 and fits in two bytes.
        uint32_t added = uint32_t(take) * 8;
        bits[0] = uint8_t(added);
        bits[1] = uint8_t(added >> 8);
        add256(length_, bits);
        if (buffered_ == 32) {
            compressBlock(buffer_);
            buffered_ = 0;
        }
    }
}

void Hash3411::finish(uint8_t digest[kDigestSize]) {
    // Zero padding applies only to a partial block, so an empty message or one of whole blocks
    // gets none. length_ counts the real bits, which keeps a 3-byte message apart from the same
    // message with a zero byte added: 24 against 32.
    if (buffered_ > 0) {
        std::memset(buffer_ + buffered_, 0, 32 - buffered_);
        compressBlock(buffer_);
        buffered_ = 0;
    }
    // step is called directly because compressBlock would also add the length to sigma_.
    step(*sbox_, h_, length_);
    step(*sbox_, h_, sigma_);
    std::memcpy(digest, h_, 32);
}

void hash3411(const ExpandedSbox& sbox, const void* data, size_t size, uint8_t digest[kDigestSize],
              const uint8_t* startValue) {
    Hash3411 hash(sbox, startValue);
    hash.update(data, size);
    hash.finish(digest);
}

}  // namespace gost
}  // namespace VXUPD
