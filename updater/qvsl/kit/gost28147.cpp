/*
 * Encrypts and decrypts 64-bit blocks in 32 rounds of table lookups. expandSbox turns a parameter
 * set's boxes into the tables, which a cipher object only points to, so they must outlive it. A
 * key has to be set before a block is processed; encryption and decryption share the round
 * function and differ only in the order of the key words.
 */
#include "gost28147.h"

#include "secure_clear.h"

namespace VXUPD {
namespace gost {

namespace {

inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The substitution and the rotation are both in the tables. The four entries occupy separate bits,
// so XOR joins them; the caller has already added the key word modulo 2^32.
inline uint32_t round(const ExpandedSbox& s, uint32_t x) {
    return s.t[0][x & 0xff] ^ s.t[1][(x >> 8) & 0xff] ^ s.t[2][(x >> 16) & 0xff] ^ s.t[3][x >> 24];
}

struct BuiltinTables {
    ExpandedSbox test;
    ExpandedSbox production;
    BuiltinTables() {
        expandSbox(testParameters().hashSbox, test);
        expandSbox(productionParameters().hashSbox, production);
    }
};

}  // namespace

void expandSbox(const SboxParams& params, ExpandedSbox& out) {
    for (int pair = 0; pair < 4; ++pair) {
        for (uint32_t byte = 0; byte < 256; ++byte) {
            uint32_t low = params.box[2 * pair][byte & 15] & 15u;
            uint32_t high = params.box[2 * pair + 1][byte >> 4] & 15u;
            // Example for pair 3: low = 5 and high = 2 give 0x25000000, which rotated left by 11
            // is stored as 0x128.
            uint32_t v = (low | high << 4) << (8 * pair);
            out.t[pair][byte] = v << 11 | v >> 21;
        }
    }
}

const ExpandedSbox* builtinExpandedSbox(const ParameterSet& set) {
    // Built on the first call and kept until the program ends, so the returned pointers stay
    // valid.
    static const BuiltinTables tables;
    // Sets are recognised by address, not contents: a copy of a built-in set gets null.
    if (&set == &testParameters()) return &tables.test;
    if (&set == &productionParameters()) return &tables.production;
    return nullptr;
}

Cipher28147::~Cipher28147() { secureClear(key_, sizeof key_); }

void Cipher28147::setKey(const uint8_t key[32]) {
    for (int i = 0; i < 8; ++i) key_[i] = load32(key + 4 * i);
}

void Cipher28147::setKeyWords(const uint32_t key[8]) {
    for (int i = 0; i < 8; ++i) key_[i] = key[i];
}

// Rounds 1-24 take the key words in order three times, rounds 25-32 in
// reverse; the last round leaves the halves unswapped.
void Cipher28147::encryptWords(uint32_t& n1, uint32_t& n2) const {
    const ExpandedSbox& s = *sbox_;
    const uint32_t* k = key_;
    uint32_t a = n1, b = n2;
    // The halves take turns being updated instead of being swapped, so two rounds fit on one line.
    for (int rep = 0; rep < 3; ++rep) {
        b ^= round(s, a + k[0]); a ^= round(s, b + k[1]);
        b ^= round(s, a + k[2]); a ^= round(s, b + k[3]);
        b ^= round(s, a + k[4]); a ^= round(s, b + k[5]);
        b ^= round(s, a + k[6]); a ^= round(s, b + k[7]);
    }
    b ^= round(s, a + k[7]); a ^= round(s, b + k[6]);
    b ^= round(s, a + k[5]); a ^= round(s, b + k[4]);
    b ^= round(s, a + k[3]); a ^= round(s, b + k[2]);
    b ^= round(s, a + k[1]); a ^= round(s, b + k[0]);
    n1 = b;
    n2 = a;
}

void Cipher28147::encrypt(const uint8_t in[8], uint8_t out[8]) const {
    uint32_t n1 = load32(in), n2 = load32(in + 4);
    encryptWords(n1, n2);
    store32(out, n1);
    store32(out + 4, n2);
}

void Cipher28147::decrypt(const uint8_t in[8], uint8_t out[8]) const {
    const ExpandedSbox& s = *sbox_;
    const uint32_t* k = key_;
    uint32_t a = load32(in), b = load32(in + 4);
    // Encryption's key order read backwards: once forward, then three times in reverse. Each XOR
    // is thus undone by the same round value.
    b ^= round(s, a + k[0]); a ^= round(s, b + k[1]);
    b ^= round(s, a + k[2]); a ^= round(s, b + k[3]);
    b ^= round(s, a + k[4]); a ^= round(s, b + k[5]);
    b ^= round(s, a + k[6]); a ^= round(s, b + k[7]);
    for (int rep = 0; rep < 3; ++rep) {
        b ^= round(s, a + k[7]); a ^= round(s, b + k[6]);
        b ^= round(s, a + k[5]); a ^= round(s, b + k[4]);
        b ^= round(s, a + k[3]); a ^= round(s, b + k[2]);
        b ^= round(s, a + k[1]); a ^= round(s, b + k[0]);
    }
    // Both input words were loaded before this point, so in and out may be the same buffer.
    store32(out, b);
    store32(out + 4, a);
}

}  // namespace gost
}  // namespace VXUPD
