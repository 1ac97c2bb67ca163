// 512-bit Montgomery arithmetic on 32 limbs of 16 bits (least significant
// limb first), as the signature check uses it.
#ifndef LYR_SIGN_MONT_H
#define LYR_SIGN_MONT_H

#include <cstddef>
#include <cstdint>

enum { SIGN_LIMBS = 32, SIGN_NUM_BYTES = 64 };

struct SignNum {
    uint16_t limb[SIGN_LIMBS];
};

struct SignModulus {
    SignNum p;
    uint16_t factor;  // -p^-1 mod 2^16
};

// Little-endian bytes to a number; count is at most 64, missing bytes are 0.
void Sign_num_from_bytes(SignNum* out, const uint8_t* bytes, size_t count);
void Sign_num_to_bytes(const SignNum* num, uint8_t out[SIGN_NUM_BYTES]);

// out = a * b / R mod m, R = 2^512. Inputs may be any numbers below 2^512;
// the result is below 2^512 (and below p when the inputs are). out may alias.
void Sign_mont_mul(SignNum* out, const SignNum* a, const SignNum* b, const SignModulus* m);

// Leaves num below p.
void Sign_num_reduce(SignNum* num, const SignModulus* m);

// One base of a multi-exponentiation: its odd powers 1, 3, 5, ... in
// Montgomery form and the window width they allow (2^(width-1) entries).
struct SignExpTerm {
    const SignNum* oddPowers;
    int width;
    uint32_t exponent;
};

enum { SIGN_EXP_BITS = 24 };

// Product of every base raised to its 24-bit exponent, in Montgomery form,
// by interleaved left-to-right sliding windows. Returns 0 when every
// exponent is 0 (the product is 1 and out is left alone), else 1.
int Sign_mont_multi_exp(SignNum* out, const SignExpTerm* terms, int count, const SignModulus* m);

#endif
