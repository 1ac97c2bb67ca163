/*
 * Does unsigned arithmetic on eight 32-bit limbs and, on top of it, arithmetic modulo an odd
 * number in Montgomery form. ModField::init must succeed first, because it derives the constants
 * that the multiplications share. Operands then go in through toForm, are combined in form, and
 * come out through fromForm.
 */
#include "bigint256.h"

namespace VXUPD {
namespace gost {

U256 u256FromBigEndian(const uint8_t bytes[32]) {
    U256 v{};
    // Byte 0 is the most significant: i = 0 lands in the top 8 bits of w[7], i = 31 in the low 8
    // bits of w[0].
    for (int i = 0; i < 32; ++i) v.w[(31 - i) / 4] |= uint32_t(bytes[i]) << (8 * ((31 - i) % 4));
    return v;
}

void u256ToBigEndian(const U256& v, uint8_t bytes[32]) {
    for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(v.w[(31 - i) / 4] >> (8 * ((31 - i) % 4)));
}

U256 u256FromLittleEndian(const uint8_t bytes[32]) {
    U256 v{};
    for (int i = 0; i < 32; ++i) v.w[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    return v;
}

void u256ToLittleEndian(const U256& v, uint8_t bytes[32]) {
    for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(v.w[i / 4] >> (8 * (i % 4)));
}

U256 u256FromWord(uint32_t v) {
    U256 r{};
    r.w[0] = v;
    return r;
}

bool u256IsZero(const U256& v) {
    uint32_t any = 0;
    for (uint32_t w : v.w) any |= w;
    return any == 0;
}

int u256Compare(const U256& a, const U256& b) {
    for (int i = 7; i >= 0; --i) {
        if (a.w[i] < b.w[i]) return -1;
        if (a.w[i] > b.w[i]) return 1;
    }
    return 0;
}

bool u256Equal(const U256& a, const U256& b) { return u256Compare(a, b) == 0; }

int u256Bit(const U256& v, int bit) { return int(v.w[bit >> 5] >> (bit & 31)) & 1; }

uint32_t u256Add(U256& r, const U256& a, const U256& b) {
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        // Each limb of a and b is read before the same limb of r is written, so r may be a or b;
        // init doubles x in place this way.
        carry += uint64_t(a.w[i]) + b.w[i];
        r.w[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t u256Sub(U256& r, const U256& a, const U256& b) {
    int64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
        // For 0 - 1, d is -1: the limb becomes 0xffffffff and the borrow moves on to the next
        // limb.
        int64_t d = int64_t(a.w[i]) - b.w[i] + borrow;
        r.w[i] = uint32_t(d);
        borrow = d < 0 ? -1 : 0;
    }
    return uint32_t(-borrow);
}

bool ModField::init(const U256& m) {
    if ((m.w[0] & 1) == 0) return false;
    U256 one = u256FromWord(1);
    if (u256Compare(m, one) <= 0) return false;
    m_ = m;
    // -m^-1 mod 2^32 by Newton's iteration.
    uint32_t inv = 1;
    // With m odd, 1 is correct to one bit, and each pass doubles the correct low bits: 2, 4, 8,
    // 16, 32.
    for (int i = 0; i < 5; ++i) inv *= 2 - m.w[0] * inv;
    m0inv_ = 0 - inv;
    // R^2 mod m by doubling 1 five hundred and twelve times.
    U256 x = one;
    for (int i = 0; i < 512; ++i) {
        uint32_t carry = u256Add(x, x, x);
        // x below m gives a sum below 2m, so one subtraction is enough, even when the sum passed
        // 2^256.
        if (carry || u256Compare(x, m_) >= 0) u256Sub(x, x, m_);
    }
    r2_ = x;
    one_ = toForm(one);
    return true;
}

// Montgomery product a*b/R mod m (operand scanning, CIOS).
U256 ModField::mul(const U256& a, const U256& b) const {
    uint32_t t[10] = {};
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            uint64_t s = uint64_t(a.w[j]) * b.w[i] + t[j] + carry;
            t[j] = uint32_t(s);
            carry = s >> 32;
        }
        uint64_t s = uint64_t(t[8]) + carry;
        t[8] = uint32_t(s);
        t[9] = uint32_t(s >> 32);
        // u makes the lowest limb of t + u * m zero, so dropping that limb below is an exact
        // division by 2^32.
        uint32_t u = t[0] * m0inv_;
        s = uint64_t(u) * m_.w[0] + t[0];
        carry = s >> 32;
        for (int j = 1; j < 8; ++j) {
            s = uint64_t(u) * m_.w[j] + t[j] + carry;
            t[j - 1] = uint32_t(s);
            carry = s >> 32;
        }
        s = uint64_t(t[8]) + carry;
        t[7] = uint32_t(s);
        t[8] = t[9] + uint32_t(s >> 32);
    }
    U256 r;
    for (int i = 0; i < 8; ++i) r.w[i] = t[i];
    if (t[8] != 0 || u256Compare(r, m_) >= 0) u256Sub(r, r, m_);
    return r;
}

U256 ModField::toForm(const U256& a) const { return mul(a, r2_); }

U256 ModField::fromForm(const U256& a) const { return mul(a, u256FromWord(1)); }

// Any 256-bit a works, because r2_ is below m and so the product stays below 2m before mul's final
// subtraction.
U256 ModField::reduce(const U256& a) const { return fromForm(toForm(a)); }

U256 ModField::add(const U256& a, const U256& b) const {
    U256 r;
    uint32_t carry = u256Add(r, a, b);
    if (carry || u256Compare(r, m_) >= 0) u256Sub(r, r, m_);
    return r;
}

U256 ModField::sub(const U256& a, const U256& b) const {
    U256 r;
    // With m = 7, 1 - 3 wraps below zero and adding 7 wraps back to 5.
    if (u256Sub(r, a, b)) u256Add(r, r, m_);
    return r;
}

U256 ModField::neg(const U256& a) const { return sub(U256{}, a); }

U256 ModField::inverse(const U256& a) const {
    U256 e;
    // An odd modulus above 1 is at least 3, so this cannot borrow.
    u256Sub(e, m_, u256FromWord(2));
    U256 result = one_;
    for (int bit = 255; bit >= 0; --bit) {
        result = sqr(result);
        if (u256Bit(e, bit)) result = mul(result, a);
    }
    return result;
}

}  // namespace gost
}  // namespace VXUPD
