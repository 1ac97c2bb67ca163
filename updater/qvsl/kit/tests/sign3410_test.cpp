/*
 * Tests signing and verification on two levels: signNumbers and verifyNumbers work on 256-bit
 * numbers, while sign3410 and verify3410 take byte arrays. A worked example with known key, digest
 * and one-time scalar anchors the arithmetic. Around it, the tests damage inputs one at a time and
 * check the refusal, fix the byte orders, and check the curve parameters themselves. The last test
 * repeats the round trip with random production keys.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gost3410.h"
#include "gost3411.h"
#include "kit_test_support.h"

using namespace VXUPD::gost;
using kittest::number;
using kittest::numberHex;

namespace {

// The worked example of the signature standard (test curve).
const char* kD = "7A929ADE789BB9BE10ED359DD39A72C11B60961F49397EEE1D19CE9891EC3B28";
const char* kE = "2DFBC1B372D89A1188C09C52E0EEC61FCE52032AB1022E8E67ECE6672B043EE5";
const char* kK = "77105C9B20BCD3122823C8CF6FCC7B956DE33814E95B7FE64FED924594DCEAB3";
const char* kQx = "7F2B49E270DB6D90D8595BEC458B50C58585BA1D4E9B788F6689DBD8E56FD80B";
const char* kQy = "26F1B489D6701DD185C8413A977B3CBBAF64D1C593D26627DFFB101A87FF77DA";
const char* kR = "41AA28D2F1AB148280CD9ED56FEDA41974053554A42767B83AD043FD39DC0493";
const char* kS = "01456C64BA4642A1653C235A98A60249BCD6D3F746B631DF928014F6C5BF9C40";

// EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a value.
Curve curveOf(const ParameterSet& set) {
    Curve c;
    EXPECT_TRUE(c.init(set.curve));
    return c;
}

// v is passed by value, so the caller's number stays as it was. Bit 77 is bit 13 of word 2, since
// 77 = 2 * 32 + 13.
U256 flipBit(U256 v, int bit) {
    v.w[bit / 32] ^= 1u << (bit % 32);
    return v;
}

}  // namespace

TEST(Sign3410, StandardExampleSignsAndVerifies) {
    Curve curve = curveOf(testParameters());
    AffinePoint q;
    ASSERT_TRUE(publicPoint(curve, number(kD), q));
    EXPECT_EQ(numberHex(q.x), kQx);
    EXPECT_EQ(numberHex(q.y), kQy);
    // Passing k fixes the one-time scalar, so r and s can be compared with the printed values.
    U256 k = number(kK), r, s;
    ASSERT_TRUE(signNumbers(curve, number(kD), number(kE), &k, r, s));
    EXPECT_EQ(numberHex(r), kR);
    EXPECT_EQ(numberHex(s), kS);
    EXPECT_EQ(verifyNumbers(curve, q, number(kE), r, s), VerifyStatus::Valid);
}

TEST(Sign3410, ExampleRefusesEveryChange) {
    Curve curve = curveOf(testParameters());
    AffinePoint q{number(kQx), number(kQy), false};
    U256 e = number(kE), r = number(kR), s = number(kS);
    // These numbers are all below 2^255, and so are their copies with a bit up to 254 flipped. As
    // p and q are both above 2^255, the changed values still pass the range checks, and the curve
    // equation or the signature equation has to refuse them.
    for (int bit : {0, 1, 77, 128, 200, 254}) {
        EXPECT_NE(verifyNumbers(curve, q, e, flipBit(r, bit), s), VerifyStatus::Valid) << "r bit " << bit;
        EXPECT_NE(verifyNumbers(curve, q, e, r, flipBit(s, bit)), VerifyStatus::Valid) << "s bit " << bit;
        EXPECT_NE(verifyNumbers(curve, q, flipBit(e, bit), r, s), VerifyStatus::Valid) << "e bit " << bit;
        AffinePoint qx{flipBit(q.x, bit), q.y, false};
        AffinePoint qy{q.x, flipBit(q.y, bit), false};
        // Changing one coordinate moves the point off the curve, so the key is refused before the
        // signature matters.
        EXPECT_EQ(verifyNumbers(curve, qx, e, r, s), VerifyStatus::BadKey) << "Qx bit " << bit;
        EXPECT_EQ(verifyNumbers(curve, qy, e, r, s), VerifyStatus::BadKey) << "Qy bit " << bit;
    }
}

// Refusals before any arithmetic: r or s of 0, q or above; keys off the
// curve, at infinity or with a coordinate not below p; wrong lengths.
TEST(Sign3410, SafeRefusals) {
    Curve curve = curveOf(testParameters());
    AffinePoint q{number(kQx), number(kQy), false};
    U256 e = number(kE), r = number(kR), s = number(kS);
    U256 qOrder = curve.q();
    U256 qPlus1;
    u256Add(qPlus1, qOrder, u256FromWord(1));
    // 0, q and q + 1 sit just outside the accepted range 1 to q - 1.
    for (const U256& bad : {U256{}, qOrder, qPlus1}) {
        EXPECT_EQ(verifyNumbers(curve, q, e, bad, s), VerifyStatus::BadSignatureRange);
        EXPECT_EQ(verifyNumbers(curve, q, e, r, bad), VerifyStatus::BadSignatureRange);
    }
    AffinePoint infinity{{}, {}, true};
    EXPECT_EQ(verifyNumbers(curve, infinity, e, r, s), VerifyStatus::BadKey);
    // (0, 0) without the infinity flag is off this curve: the left side is 0 and the right side is
    // b, which is not 0.
    AffinePoint zero{{}, {}, false};
    EXPECT_EQ(verifyNumbers(curve, zero, e, r, s), VerifyStatus::BadKey);
    // x + p is the same residue but not a valid encoding
    U256 p = curve.field().modulus();
    AffinePoint wrapped = q;
    // x starts with 7F2B and p with 8000, so the sum starts with FF2B and fits in 256 bits. A
    // carry would lose the top bit and the test would no longer show a coordinate above p.
    ASSERT_EQ(u256Add(wrapped.x, q.x, p), 0u);
    EXPECT_EQ(verifyNumbers(curve, wrapped, e, r, s), VerifyStatus::BadKey);

    uint8_t key[64], digest[32], sig[64];
    encodePublicKey(q, key);
    u256ToLittleEndian(e, digest);
    encodeSignature(r, s, sig);
    // The unchanged input must verify first, so that the refusals below can be put down to the
    // altered length or pointer.
    EXPECT_EQ(verify3410(curve, key, 64, digest, 32, sig, 64), VerifyStatus::Valid);
    EXPECT_EQ(verify3410(curve, key, 63, digest, 32, sig, 64), VerifyStatus::BadLength);
    EXPECT_EQ(verify3410(curve, key, 64, digest, 31, sig, 64), VerifyStatus::BadLength);
    EXPECT_EQ(verify3410(curve, key, 64, digest, 32, sig, 65), VerifyStatus::BadLength);
    EXPECT_EQ(verify3410(curve, nullptr, 64, digest, 32, sig, 64), VerifyStatus::BadLength);
}

// One fixture fixes the byte forms: digest and private key least significant
// byte first, public key x then y least significant first, signature s then
// r most significant first.
TEST(Sign3410, ByteOrderOfKeysDigestsAndSignatures) {
    Curve curve = curveOf(testParameters());
    uint8_t priv[32], pub[64], digest[32], sig[64];
    u256ToLittleEndian(number(kD), priv);
    ASSERT_TRUE(publicKeyFor(curve, priv, pub));
    EXPECT_EQ(kittest::toHex(pub, 64),
              "0bd86fe5d8db89668f789b4e1dba8585c5508b45ec5b59d8906ddb70e2492b7f"
              "da77ff871a10fbdf2766d293c5d164afbb3c7b973a41c885d11d70d689b4f126");
    u256ToLittleEndian(number(kE), digest);
    // e5 is the last byte of kE as printed, so it comes first in the digest.
    EXPECT_EQ(digest[0], 0xe5);
    encodeSignature(number(kR), number(kS), sig);
    EXPECT_EQ(kittest::toHex(sig, 64),
              "01456c64ba4642a1653c235a98a60249bcd6d3f746b631df928014f6c5bf9c40"
              "41aa28d2f1ab148280cd9ed56feda41974053554a42767b83ad043fd39dc0493");
    EXPECT_EQ(verify3410(curve, pub, 64, digest, 32, sig, 64), VerifyStatus::Valid);
}

// Both parameter sets describe curves whose base point has order q.
TEST(Sign3410, ParameterSetsAreSound) {
    for (const ParameterSet* set : {&testParameters(), &productionParameters()}) {
        Curve curve = curveOf(*set);
        EXPECT_TRUE(curve.onCurve(curve.base())) << set->name;
        // q times the base point is infinity. As q is prime and the base point is not infinity
        // itself, its order is exactly q.
        EXPECT_TRUE(curve.multiply(curve.q(), curve.base()).infinity) << set->name;
        U256 qMinus1;
        u256Sub(qMinus1, curve.q(), u256FromWord(1));
        // (q - 1) times the base point is its negative: same x, opposite y. Adding the base point
        // to it takes the branch of sum for equal x and different y.
        AffinePoint minusG = curve.multiply(qMinus1, curve.base());
        EXPECT_TRUE(u256Equal(minusG.x, curve.base().x)) << set->name;
        EXPECT_TRUE(curve.add(minusG, curve.base()).infinity) << set->name;
    }
    CurveParams broken = productionParameters().curve;
    // The lowest bit of y changes from 14 to 15 hex in the last byte. y is still below p, so init
    // gets as far as the curve equation and fails there.
    broken.y[31] ^= 1;
    Curve c;
    EXPECT_FALSE(c.init(broken));
}

TEST(Sign3410, SigningRefusesBadScalars) {
    Curve curve = curveOf(testParameters());
    U256 r, s, zero{}, q = curve.q(), k = number(kK);
    // Private key and one-time scalar must both lie in 1 to q - 1; the two ends, 0 and q, are
    // tried for each.
    EXPECT_FALSE(signNumbers(curve, zero, number(kE), &k, r, s));
    EXPECT_FALSE(signNumbers(curve, q, number(kE), &k, r, s));
    EXPECT_FALSE(signNumbers(curve, number(kD), number(kE), &zero, r, s));
    EXPECT_FALSE(signNumbers(curve, number(kD), number(kE), &q, r, s));
    // e = 0 and e = q both count as 1
    U256 r0, s0, r1, s1, one = u256FromWord(1);
    ASSERT_TRUE(signNumbers(curve, number(kD), zero, &k, r0, s0));
    ASSERT_TRUE(signNumbers(curve, number(kD), one, &k, r1, s1));
    // s is compared because r comes from k and the base point alone and would agree whatever e
    // was.
    EXPECT_TRUE(u256Equal(s0, s1));
}

// Random production key pairs: each signs a random digest, which verifies;
// one changed byte of digest, signature or key fails. LYR_GOST_KEYPAIRS sets
// the count (200 by default, 10000 for the full run).
TEST(GostKeyPairs, RandomPairsSignAndVerify) {
    int count = 200;
    if (const char* env = std::getenv("LYR_GOST_KEYPAIRS")) count = std::atoi(env);
    Curve curve = curveOf(productionParameters());
    int failures = 0;
    // Stops after five failures, so a broken build does not grind through a long run.
    for (int i = 0; i < count && failures < 5; ++i) {
        uint8_t priv[32], pub[64], digest[32], sig[64];
        ASSERT_TRUE(makeKeyPair(curve, priv, pub));
        ASSERT_TRUE(randomBytes(digest, sizeof digest));
        ASSERT_TRUE(sign3410(curve, priv, digest, sig));
        // The intact signature is verified before anything is altered, because the change below is
        // made in place.
        if (verify3410(curve, pub, 64, digest, 32, sig, 64) != VerifyStatus::Valid) ++failures;
        int which = i % 3;
        uint8_t* target = which == 0 ? digest : which == 1 ? sig : pub;
        size_t size = which == 0 ? 32 : 64;
        // The mask runs from 1 to 255 and is never 0, so the byte really changes. For i = 4 the
        // target is the signature, the offset is 52 and the mask is 5.
        target[(i * 13) % size] ^= uint8_t(1 + i % 255);
        if (verify3410(curve, pub, 64, digest, 32, sig, 64) == VerifyStatus::Valid) ++failures;
    }
    EXPECT_EQ(failures, 0);
}
