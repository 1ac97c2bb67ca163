/*
 * Checks the kit's big integers against identities and known numbers: conversions that must
 * round-trip, division that must rebuild its dividend, and primes and powers with known answers.
 * Seeded random numbers keep each run the same.
 */
#include <gtest/gtest.h>

#include "kit_bignum.h"

namespace {

using lyrkit::BigNum;

TEST(KitBigNum, HexAndBytesRoundTrip) {
    BigNum n = BigNum::fromHex("0123456789abcdef00112233445566778899");
    // The input has 36 digits and toHex drops the leading zero. The value needs 18 bytes, so 20
    // are padded with zeros at the high end and 17 are refused.
    EXPECT_EQ(n.toHex(), "123456789abcdef00112233445566778899");
    std::vector<uint8_t> bytes = n.toBytesLE(20);
    EXPECT_EQ(bytes[0], 0x99);
    EXPECT_EQ(bytes[17], 0x01);
    EXPECT_EQ(bytes[19], 0x00);
    EXPECT_EQ(BigNum::fromBytesLE(bytes.data(), bytes.size()), n);
    EXPECT_THROW(n.toBytesLE(17), std::length_error);
    EXPECT_EQ(BigNum().toHex(), "0");
}

TEST(KitBigNum, DivisionRebuildsTheDividend) {
    lyrkit::SeededRandom random("division");
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 bit up and wrap at different points, so the dividend is sometimes
        // shorter than the divisor.
        BigNum a = random.bits(size_t(1 + i * 7 % 1100));
        BigNum b = random.bits(size_t(1 + i * 13 % 600));
        // A random value can be zero, which division rejects.
        if (b.isZero()) b = BigNum(7);
        BigNum q, r;
        BigNum::divMod(a, b, q, r);
        EXPECT_TRUE(r < b);
        EXPECT_EQ(q * b + r, a) << i;
    }
    EXPECT_THROW(BigNum(5) / BigNum(), std::domain_error);
}

TEST(KitBigNum, KnownValues) {
    // 2^127 - 1 is prime; (2^64 + 1) = 274177 * 67280421310721.
    BigNum m127 = (BigNum(1) << 127) - BigNum(1);
    lyrkit::SeededRandom random("known primes");
    EXPECT_TRUE(lyrkit::isProbablePrime(m127, 20, random));
    EXPECT_FALSE(lyrkit::isProbablePrime((BigNum(1) << 64) + BigNum(1), 20, random));
    EXPECT_EQ(((BigNum(1) << 64) + BigNum(1)) % BigNum(274177), BigNum(0));
    EXPECT_EQ(lyrkit::powMod(BigNum(3), BigNum(1000), BigNum(1000007)).toHex(),
              BigNum(uint64_t(
                  [] {
                      uint64_t r = 1;
                      for (int i = 0; i < 1000; ++i) r = r * 3 % 1000007;
                      return r;
                  }()))
                  .toHex());
    EXPECT_THROW(BigNum(1) - BigNum(2), std::domain_error);
}

}  // namespace
