// Domain parameters of the signature scheme and their generation.
//
// Verification computes r' = G0^S0 ... G5^S5 * Y0^E0 Y1^E1 Y2^E2 mod p with
// the 24-bit groups S_i of s and E_j of e. With a generator g of a subgroup
// of prime order q, G_i = g^(2^(24 i)) and Y_j = y^(2^(24 j)), this is
// g^s * y^e. A key is a secret x in [1, q) with y = g^-x; the signature of
// a digest takes a nonce k, r = g^k, e = H(r) and s = k + x e mod q, so
// that g^s y^e = g^(k + x e - x e) = r. q has 144 bits so s fits 18 bytes.
#ifndef LYR_KIT_DOMAIN_H
#define LYR_KIT_DOMAIN_H

#include <array>
#include <string>

#include "kit_bignum.h"

namespace lyrkit {

struct Domain {
    BigNum p;  // 512-bit prime, q divides p - 1
    BigNum q;  // 144-bit prime
    BigNum g;  // order q modulo p
    std::array<BigNum, 6> bases;  // G_i = g^(2^(24 i))
};

enum { DOMAIN_P_BITS = 512, DOMAIN_Q_BITS = 144 };

// The seed the committed parameters were generated from.
extern const char* const kDomainSeed;

Domain generateDomain(const std::string& seed);
// The committed parameters (the engine's built-in values).
const Domain& kitDomain();

// R = 2^512 and the Montgomery form of a number.
BigNum montgomeryR();
BigNum toMontgomery(const BigNum& value, const BigNum& p);
// -p^-1 mod 2^16
uint16_t montgomeryFactor(const BigNum& p);

}  // namespace lyrkit

#endif
