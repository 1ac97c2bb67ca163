/*
 * Multiplies and raises large numbers modulo a SignModulus, held as 16-bit limbs with the lowest
 * first. Each Montgomery product is also divided by 2 to the power 16 * SIGN_LIMBS, so factors in
 * Montgomery form give a result in that form. The multi-exponentiation builds on this product and
 * expects its tables of odd powers in the same form.
 */
#include "sign/sign_mont.h"

#include <cstring>

// Bytes come lowest first: 0x34, 0x12 make limb 0x1234. Missing high bytes count as zero and
// surplus ones are dropped.
void Sign_num_from_bytes(SignNum* out, const uint8_t* bytes, size_t count) {
    std::memset(out, 0, sizeof(*out));
    if (count > SIGN_NUM_BYTES) count = SIGN_NUM_BYTES;
    for (size_t i = 0; i < count; ++i) out->limb[i / 2] |= uint16_t(bytes[i] << (8 * (i % 2)));
}

void Sign_num_to_bytes(const SignNum* num, uint8_t out[SIGN_NUM_BYTES]) {
    for (int i = 0; i < SIGN_LIMBS; ++i) {
        out[2 * i] = uint8_t(num->limb[i]);
        out[2 * i + 1] = uint8_t(num->limb[i] >> 8);
    }
}

namespace {

// Compares the 33-limb value t (t[32] on top) with p.
bool atLeast(const uint32_t t[SIGN_LIMBS + 1], const SignNum& p) {
    if (t[SIGN_LIMBS] != 0) return true;
    for (int i = SIGN_LIMBS - 1; i >= 0; --i)
        if (t[i] != p.limb[i]) return t[i] > p.limb[i];
    // Equality counts as at least, so p itself reduces to 0.
    return true;
}

void subtract(uint32_t t[SIGN_LIMBS + 1], const SignNum& p) {
    uint32_t borrow = 0;
    for (int i = 0; i < SIGN_LIMBS; ++i) {
        uint32_t x = t[i] - p.limb[i] - borrow;
        t[i] = x & 0xFFFF;
        // A limb that goes below zero wraps: 0 - 1 leaves 0xFFFF in the low half and sets bit 16,
        // the borrow.
        borrow = (x >> 16) & 1;
    }
    t[SIGN_LIMBS] -= borrow;
}

}  // namespace

void Sign_mont_mul(SignNum* out, const SignNum* a, const SignNum* b, const SignModulus* m) {
    // Word-by-word Montgomery product; every partial sum fits 32 bits.
    uint32_t t[SIGN_LIMBS + 2] = {0};
    const uint16_t* p = m->p.limb;
    for (int i = 0; i < SIGN_LIMBS; ++i) {
        uint32_t bi = b->limb[i];
        uint32_t carry = 0;
        for (int j = 0; j < SIGN_LIMBS; ++j) {
            uint32_t x = t[j] + a->limb[j] * bi + carry;
            t[j] = x & 0xFFFF;
            carry = x >> 16;
        }
        uint32_t x = t[SIGN_LIMBS] + carry;
        t[SIGN_LIMBS] = x & 0xFFFF;
        t[SIGN_LIMBS + 1] = x >> 16;

        // q makes the lowest limb of t + q * p zero, so dropping that limb is an exact division by
        // 65536. If p[0] were 3 and the factor 21845, t[0] = 2 would give q = 43690 and 2 + 43690
        // * 3 = 131072, carry 2.
        uint32_t q = (t[0] * m->factor) & 0xFFFF;
        carry = (t[0] + q * p[0]) >> 16;
        for (int j = 1; j < SIGN_LIMBS; ++j) {
            x = t[j] + q * p[j] + carry;
            t[j - 1] = x & 0xFFFF;
            carry = x >> 16;
        }
        x = t[SIGN_LIMBS] + carry;
        t[SIGN_LIMBS - 1] = x & 0xFFFF;
        t[SIGN_LIMBS] = t[SIGN_LIMBS + 1] + (x >> 16);
    }
    // One subtraction is enough when a is below p, as t then stays under 2p.
    if (atLeast(t, m->p)) subtract(t, m->p);
    // Written only at the end, so out may be the same number as a or b; the squaring below relies
    // on that.
    for (int i = 0; i < SIGN_LIMBS; ++i) out->limb[i] = uint16_t(t[i]);
}

void Sign_num_reduce(SignNum* num, const SignModulus* m) {
    uint32_t t[SIGN_LIMBS + 1];
    for (int i = 0; i < SIGN_LIMBS; ++i) t[i] = num->limb[i];
    t[SIGN_LIMBS] = 0;
    while (atLeast(t, m->p)) subtract(t, m->p);
    for (int i = 0; i < SIGN_LIMBS; ++i) num->limb[i] = uint16_t(t[i]);
}

namespace {

enum { NO_MULTIPLY = -1, MAX_TERMS = 16 };

// For every bit position, the table entry to multiply by there (or none):
// windows of at most `width` bits that start at a set bit and end at a set bit.
void planWindows(uint32_t exponent, int width, int plan[SIGN_EXP_BITS]) {
    for (int i = 0; i < SIGN_EXP_BITS; ++i) plan[i] = NO_MULTIPLY;
    int i = SIGN_EXP_BITS - 1;
    while (i >= 0) {
        if (((exponent >> i) & 1) == 0) {
            --i;
            continue;
        }
        // For exponent 1011 in binary and width 3, the first window is 101, entry 2 at bit 1, and
        // the second is 1, entry 0 at bit 0. Shrinking to a set bit keeps values odd, so a table
        // needs only 2^(width - 1) entries.
        int low = i - width + 1 < 0 ? 0 : i - width + 1;
        while (((exponent >> low) & 1) == 0) ++low;
        uint32_t value = (exponent >> low) & ((1u << (i - low + 1)) - 1);
        plan[low] = int(value >> 1);  // odd value v sits at index (v - 1) / 2
        i = low - 1;
    }
}

}  // namespace

// Returns 0 and leaves *out untouched for more than 16 terms or when no exponent has a set bit in
// range.
int Sign_mont_multi_exp(SignNum* out, const SignExpTerm* terms, int count, const SignModulus* m) {
    if (count > MAX_TERMS) return 0;
    int plans[MAX_TERMS][SIGN_EXP_BITS];
    for (int t = 0; t < count; ++t) {
        uint32_t exponent = terms[t].exponent & ((1u << SIGN_EXP_BITS) - 1);
        planWindows(exponent, terms[t].width, plans[t]);
    }
    bool started = false;
    for (int i = SIGN_EXP_BITS - 1; i >= 0; --i) {
        // All terms share this one squaring per bit. It waits for the first table entry, which
        // spares a starting value of one.
        if (started) Sign_mont_mul(out, out, out, m);
        for (int t = 0; t < count; ++t) {
            int entry = plans[t][i];
            if (entry == NO_MULTIPLY) continue;
            if (started) {
                Sign_mont_mul(out, out, &terms[t].oddPowers[entry], m);
            } else {
                *out = terms[t].oddPowers[entry];
                started = true;
            }
        }
    }
    return started ? 1 : 0;
}
