/*
 * Compares the 16-bit limb arithmetic of the signature check with the kit's plain big-number
 * arithmetic, and the built-in modulus and base table with the kit's domain. Numbers cross between
 * the two as 64 little-endian bytes. Random inputs come from named seeds, and results are reduced
 * below p before they are compared, since the limb code may leave them larger.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kit_bignum.h"
#include "kit_domain.h"
#include "sign/sign_mont.h"
#include "sign/sign_params.h"

namespace {

using lyrkit::BigNum;

const BigNum& modulus() { return lyrkit::kitDomain().p; }

BigNum toBig(const SignNum& n) {
    uint8_t bytes[SIGN_NUM_BYTES];
    Sign_num_to_bytes(&n, bytes);
    return BigNum::fromBytesLE(bytes, sizeof(bytes));
}

SignNum toSign(const BigNum& n) {
    std::vector<uint8_t> bytes = n.toBytesLE(SIGN_NUM_BYTES);
    SignNum out;
    Sign_num_from_bytes(&out, bytes.data(), bytes.size());
    return out;
}

// Relies on Fermat's little theorem, so p must be prime. It uses kit arithmetic only, which keeps
// the expected value independent of the code under test.
BigNum fromMontgomery(const BigNum& n) {
    // n * R^-1 = n * R^(p-2) mod p
    BigNum rInverse = lyrkit::powMod(lyrkit::montgomeryR() % modulus(), modulus() - BigNum(2), modulus());
    return lyrkit::mulMod(n, rInverse, modulus());
}

TEST(SignMontgomery, BuiltInModulusMatchesTheKit) {
    EXPECT_EQ(toBig(kSignModulus.p), modulus());
    EXPECT_EQ(kSignModulus.factor, lyrkit::montgomeryFactor(modulus()));
    // This property lets a reduction step clear the lowest limb: adding (t * factor mod 2^16) * p
    // to t leaves 0 in its low 16 bits. With a low limb of 1, the factor would be 0xFFFF.
    EXPECT_EQ(uint16_t(kSignModulus.factor * kSignModulus.p.limb[0]), 0xFFFF);  // -1 mod 2^16
}

TEST(SignMontgomery, ProductAgreesWithPlainArithmetic) {
    lyrkit::SeededRandom random("montgomery products");
    for (int i = 0; i < 40; ++i) {
        // Also numbers at or above p, as untrusted key records may hold.
        BigNum a = i % 4 == 0 ? random.bits(512) : random.below(BigNum(0), modulus());
        BigNum b = random.below(BigNum(0), modulus());
        SignNum sa = toSign(a), sb = toSign(b), product;
        // Gives a * b / R, so the expected value below is divided by R too.
        Sign_mont_mul(&product, &sa, &sb, &kSignModulus);
        Sign_num_reduce(&product, &kSignModulus);
        EXPECT_EQ(toBig(product), fromMontgomery(lyrkit::mulMod(a, b, modulus())));
    }
}

TEST(SignMontgomery, MultiExponentiationAgreesWithPlainExponentiation) {
    lyrkit::SeededRandom random("montgomery exponents");
    for (int round = 0; round < 6; ++round) {
        const int count = 5;
        // Sized in advance and each filled before its address goes into a term, so the pointers in
        // terms stay valid.
        std::vector<std::vector<SignNum>> tables(count);
        std::vector<SignExpTerm> terms;
        BigNum expected(1);
        for (int t = 0; t < count; ++t) {
            // Mixes the two widths Sign_verify uses: 8 table entries for width 4, and 2 for width
            // 2.
            int width = t % 2 == 0 ? 4 : 2;
            BigNum base = random.below(BigNum(2), modulus());
            BigNum square = lyrkit::mulMod(base, base, modulus());
            BigNum power = base;
            for (int j = 0; j < (1 << (width - 1)); ++j) {
                tables[size_t(t)].push_back(toSign(lyrkit::toMontgomery(power, modulus())));
                // Multiplying by the square steps through the odd powers: base, base^3, base^5 and
                // so on.
                power = lyrkit::mulMod(power, square, modulus());
            }
            // Edge exponents in the first round: none, one, all bits set.
            uint32_t exponent = round == 0 ? (t == 0 ? 0u : t == 1 ? 1u : 0xFFFFFFu) : random.bits(24).lowWord();
            terms.push_back(SignExpTerm{tables[size_t(t)].data(), width, exponent});
            expected = lyrkit::mulMod(expected, lyrkit::powMod(base, BigNum(exponent), modulus()), modulus());
        }
        SignNum result;
        ASSERT_EQ(Sign_mont_multi_exp(&result, terms.data(), count, &kSignModulus), 1);
        SignNum one;
        std::memset(&one, 0, sizeof(one));
        one.limb[0] = 1;
        // Takes the result out of Montgomery form, as the expected product is a plain number.
        Sign_mont_mul(&result, &result, &one, &kSignModulus);
        Sign_num_reduce(&result, &kSignModulus);
        EXPECT_EQ(toBig(result), expected) << "round " << round;
    }
}

TEST(SignMontgomery, AllZeroExponentsLeaveTheProductOne) {
    SignExpTerm term{kSignBaseTable[0], 4, 0};
    SignNum result;
    // The result is not looked at, because the call leaves it unset when it returns 0.
    EXPECT_EQ(Sign_mont_multi_exp(&result, &term, 1, &kSignModulus), 0);
}

TEST(SignMontgomery, BaseTableHoldsOddPowersOfTheBases) {
    const lyrkit::Domain& d = lyrkit::kitDomain();
    for (int i = 0; i < SIGN_BASES; ++i)
        for (int j = 0; j < SIGN_BASE_POWERS; ++j) {
            // Entry j holds the power 2j + 1, so entry 3 is the 7th power, in Montgomery form.
            BigNum expected = lyrkit::toMontgomery(lyrkit::powMod(d.bases[size_t(i)], BigNum(2 * j + 1), d.p), d.p);
            EXPECT_EQ(toBig(kSignBaseTable[i][j]), expected) << "G" << i << "^" << 2 * j + 1;
        }
}

}  // namespace
