// GOST 28147-89 block cipher, simple replacement mode (single 64-bit blocks),
// with its substitution boxes taken from a parameter set.
#pragma once

#include <cstdint>

#include "gost_params.h"

namespace VXUPD {
namespace gost {

// The eight boxes merged pairwise into four byte tables, each entry already
// rotated left by 11 bits: one round is four lookups.
struct ExpandedSbox {
    uint32_t t[4][256];
};

void expandSbox(const SboxParams& params, ExpandedSbox& out);
// Expanded tables of the two built-in sets, built once; null for another set.
const ExpandedSbox* builtinExpandedSbox(const ParameterSet& set);

class Cipher28147 {
public:
    explicit Cipher28147(const ExpandedSbox& sbox) : sbox_(&sbox) {}
    ~Cipher28147();
    Cipher28147(const Cipher28147&) = delete;
    Cipher28147& operator=(const Cipher28147&) = delete;

    // A 256-bit key: eight 32-bit words, each little-endian.
    void setKey(const uint8_t key[32]);
    void setKeyWords(const uint32_t key[8]);
    // The 64-bit block: bytes 0-3 the first half N1, bytes 4-7 N2, little-endian.
    void encrypt(const uint8_t in[8], uint8_t out[8]) const;
    void decrypt(const uint8_t in[8], uint8_t out[8]) const;
    void encryptWords(uint32_t& n1, uint32_t& n2) const;

private:
    const ExpandedSbox* sbox_;
    uint32_t key_[8] = {};
};

}  // namespace gost
}  // namespace VXUPD
