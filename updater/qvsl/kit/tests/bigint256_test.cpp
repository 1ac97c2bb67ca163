/*
 * Checks the 256-bit integers and the modular field built on them. The plain conversions and
 * carries are compared with fixed values, while the field is tested mostly through identities on
 * the moduli of both parameter sets, plus one product small enough for ordinary 64-bit arithmetic.
 */
#include <gtest/gtest.h>

#include "bigint256.h"
#include "gost_params.h"
#include "kit_test_support.h"

using namespace VXUPD::gost;
using kittest::number;
using kittest::numberHex;

TEST(Bigint256, ByteOrderConversions) {
    uint8_t be[32], le[32];
    // The bytes run from 01 to 20 hex, so the last four, 1d 1e 1f 20, must land in w[0], the least
    // significant word.
    for (int i = 0; i < 32; ++i) be[i] = uint8_t(i + 1);
    U256 v = u256FromBigEndian(be);
    EXPECT_EQ(v.w[0], 0x1d1e1f20u);
    EXPECT_EQ(v.w[7], 0x01020304u);
    u256ToLittleEndian(v, le);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(le[i], be[31 - i]);
    EXPECT_TRUE(u256Equal(u256FromLittleEndian(le), v));
}

TEST(Bigint256, AddAndSubtractCarry) {
    U256 max = number("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    U256 r;
    // The largest value plus 1 wraps to 0 with carry 1; below, 0 - 1 wraps back to it with borrow
    // 1.
    EXPECT_EQ(u256Add(r, max, u256FromWord(1)), 1u);
    EXPECT_TRUE(u256IsZero(r));
    EXPECT_EQ(u256Sub(r, U256{}, u256FromWord(1)), 1u);
    EXPECT_TRUE(u256Equal(r, max));
}

// Modular products, reductions and inverses modulo both orders and fields.
TEST(Bigint256, ModularArithmetic) {
    for (const ParameterSet* set : {&testParameters(), &productionParameters()}) {
        for (const uint8_t* m : {set->curve.p, set->curve.q}) {
            ModField f;
            ASSERT_TRUE(f.init(u256FromBigEndian(m)));
            U256 a = f.reduce(number("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"));
            // This number exceeds the test set's moduli, which start with 8000, and is really
            // reduced there; the production moduli start with FFFF and leave it unchanged.
            U256 b = f.reduce(number("FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210"));
            U256 af = f.toForm(a), bf = f.toForm(b);
            EXPECT_TRUE(u256Equal(f.fromForm(af), a));
            // a * a^-1 = 1, (a + b) - b = a, a - a = 0, a + (-a) = 0
            EXPECT_TRUE(u256Equal(f.fromForm(f.mul(af, f.inverse(af))), u256FromWord(1)));
            EXPECT_TRUE(u256Equal(f.sub(f.add(af, bf), bf), af));
            EXPECT_TRUE(u256IsZero(f.sub(af, af)));
            EXPECT_TRUE(u256IsZero(f.add(af, f.neg(af))));
            // (a * b) * b^-1 = a
            EXPECT_TRUE(u256Equal(f.mul(f.mul(af, bf), f.inverse(bf)), af));
            // reduce leaves numbers below m alone and maps m itself to 0
            EXPECT_TRUE(u256Equal(f.reduce(a), a));
            EXPECT_TRUE(u256IsZero(f.reduce(f.modulus())));
        }
    }
}

TEST(Bigint256, SmallProductCheckedByHand) {
    ModField f;
    ASSERT_TRUE(f.init(u256FromWord(1000003)));
    U256 x = f.toForm(u256FromWord(123456));
    U256 y = f.toForm(u256FromWord(654321));
    // The product is 80779853376, which leaves 611039 modulo 1000003. The modulus fits in 32 bits,
    // so w[0] holds the whole result.
    EXPECT_EQ(f.fromForm(f.mul(x, y)).w[0], uint32_t((123456ull * 654321ull) % 1000003ull));
}

TEST(Bigint256, RefusesEvenOrTrivialModulus) {
    // Montgomery form needs an odd modulus, one that has an inverse modulo a power of two.
    ModField f;
    EXPECT_FALSE(f.init(u256FromWord(0)));
    EXPECT_FALSE(f.init(u256FromWord(1)));
    EXPECT_FALSE(f.init(u256FromWord(1000)));
}
