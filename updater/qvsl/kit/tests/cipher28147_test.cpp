/*
 * Tests the block cipher by round trips and by the effect of changing its inputs, without fixed
 * ciphertexts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gost28147.h"

using namespace VXUPD::gost;

TEST(Cipher28147, DecryptInvertsEncryptWithEverySet) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7 + 3);
    for (const ParameterSet* set : {&testParameters(), &productionParameters()}) {
        Cipher28147 cipher(*builtinExpandedSbox(*set));
        cipher.setKey(key);
        for (int n = 0; n < 64; ++n) {
            uint8_t plain[8], enc[8], dec[8];
            // Wraps modulo 256: n = 9 starts at 279 - 256 = 23. As 31 is odd, the 64 blocks all
            // start with different bytes.
            for (int i = 0; i < 8; ++i) plain[i] = uint8_t(n * 31 + i);
            cipher.encrypt(plain, enc);
            // Without this check a cipher that merely copied its input would pass the round trip.
            EXPECT_NE(std::memcmp(plain, enc, 8), 0);
            cipher.decrypt(enc, dec);
            EXPECT_EQ(std::memcmp(plain, dec, 8), 0);
        }
    }
}

// The two sets differ only in their boxes, which must change the cipher;
// so must one key bit.
TEST(Cipher28147, BoxesAndKeyBitsMatter) {
    uint8_t key[32] = {};
    uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t a[8], b[8], c[8];
    Cipher28147 test(*builtinExpandedSbox(testParameters()));
    Cipher28147 production(*builtinExpandedSbox(productionParameters()));
    test.setKey(key);
    production.setKey(key);
    test.encrypt(block, a);
    production.encrypt(block, b);
    EXPECT_NE(std::memcmp(a, b, 8), 0);
    key[31] ^= 0x80;
    // The key must be set again, since changing the caller's array is not what loads it.
    test.setKey(key);
    test.encrypt(block, c);
    EXPECT_NE(std::memcmp(a, c, 8), 0);
    // An empty set is neither of the built-in ones, so the lookup gives null.
    EXPECT_EQ(builtinExpandedSbox(ParameterSet{}), nullptr);
}
