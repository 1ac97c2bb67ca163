/*
 * Searches for a subgroup of prime order from a seed, rebuilds the committed one from its
 * constants, and converts numbers for Montgomery arithmetic. One generator feeds the whole search,
 * so the order of draws decides which q and p a seed gives.
 */
#include "kit_domain.h"

#include "kit_params.h"

namespace lyrkit {

const char* const kDomainSeed = "lyr-basekit domain parameters, edition 1";

Domain generateDomain(const std::string& seed) {
    SeededRandom random(seed);
    Domain d;
    const BigNum one(1);
    do {
        // The sum can reach 145 bits; the loop condition then rejects it.
        d.q = random.bits(DOMAIN_Q_BITS) + (BigNum(1) << (DOMAIN_Q_BITS - 1));
        if (!d.q.bit(0)) d.q = d.q + one;
    } while (d.q.bitLength() != DOMAIN_Q_BITS || !isProbablePrime(d.q, 40, random));

    const BigNum twoQ = d.q << 1;
    const BigNum top = BigNum(1) << (DOMAIN_P_BITS - 1);
    for (;;) {
        BigNum x = random.bits(DOMAIN_P_BITS - 1) + top;
        // Rounds x down to a multiple of 2q and adds 1, so p is odd and q divides p - 1. Rounding
        // can lose the top bit, hence the length check.
        d.p = x - x % twoQ + one;
        if (d.p.bitLength() == DOMAIN_P_BITS && isProbablePrime(d.p, 40, random)) break;
    }

    const BigNum cofactor = (d.p - one) / d.q;
    for (uint32_t h = 2;; ++h) {
        d.g = powMod(BigNum(h), cofactor, d.p);
        // As q is prime, this power has order 1 or q, so anything but 1 will do.
        if (d.g != one) break;
    }
    d.bases[0] = d.g;
    for (size_t i = 1; i < d.bases.size(); ++i)
        d.bases[i] = powMod(d.bases[i - 1], BigNum(1) << 24, d.p);
    return d;
}

const Domain& kitDomain() {
    static const Domain domain = [] {
        Domain d;
        d.p = BigNum::fromHex(kKitP);
        d.q = BigNum::fromHex(kKitQ);
        d.g = BigNum::fromHex(kKitG);
        d.bases[0] = d.g;
        for (size_t i = 1; i < d.bases.size(); ++i)
            d.bases[i] = powMod(d.bases[i - 1], BigNum(1) << 24, d.p);
        return d;
    }();
    return domain;
}

BigNum montgomeryR() { return BigNum(1) << DOMAIN_P_BITS; }

BigNum toMontgomery(const BigNum& value, const BigNum& p) { return (value << DOMAIN_P_BITS) % p; }

uint16_t montgomeryFactor(const BigNum& p) {
    uint32_t p0 = p.lowWord() & 0xFFFF;
    uint32_t inv = 1;  // Newton: each step doubles the correct low bits
    // Needs an odd p. For p0 = 3 the inverse settles at 0xAAAB and the result is 0x5555.
    for (int i = 0; i < 5; ++i) inv = (inv * (2 - p0 * inv)) & 0xFFFF;
    return uint16_t((0x10000 - inv) & 0xFFFF);
}

}  // namespace lyrkit
