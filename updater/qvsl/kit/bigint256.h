// 256-bit unsigned numbers and arithmetic modulo an odd 256-bit number
// (Montgomery form, 32-bit limbs).
#pragma once

#include <cstdint>

namespace VXUPD {
namespace gost {

struct U256 {
    uint32_t w[8];  // w[0] least significant
};

U256 u256FromBigEndian(const uint8_t bytes[32]);
void u256ToBigEndian(const U256& v, uint8_t bytes[32]);
U256 u256FromLittleEndian(const uint8_t bytes[32]);
void u256ToLittleEndian(const U256& v, uint8_t bytes[32]);
U256 u256FromWord(uint32_t v);

bool u256IsZero(const U256& v);
// -1, 0 or 1.
int u256Compare(const U256& a, const U256& b);
bool u256Equal(const U256& a, const U256& b);
int u256Bit(const U256& v, int bit);
// r = a + b, returns the carry; r = a - b, returns the borrow.
uint32_t u256Add(U256& r, const U256& a, const U256& b);
uint32_t u256Sub(U256& r, const U256& a, const U256& b);

// Arithmetic modulo m. Values "in form" are Montgomery residues a*R mod m
// with R = 2^256; every operand must already be below m.
class ModField {
public:
    // False when m is even or 1.
    bool init(const U256& m);
    const U256& modulus() const { return m_; }

    U256 toForm(const U256& a) const;    // a < m
    U256 fromForm(const U256& a) const;
    U256 reduce(const U256& a) const;    // any 256-bit a, plain result a mod m
    U256 one() const { return one_; }    // 1 in form

    U256 mul(const U256& a, const U256& b) const;
    U256 sqr(const U256& a) const { return mul(a, a); }
    U256 add(const U256& a, const U256& b) const;
    U256 sub(const U256& a, const U256& b) const;
    U256 neg(const U256& a) const;
    // a^(m-2): the inverse when m is prime (0 stays 0).
    U256 inverse(const U256& a) const;

private:
    U256 m_{};
    U256 r2_{};   // R^2 mod m
    U256 one_{};  // R mod m
    uint32_t m0inv_ = 0;  // -m^-1 mod 2^32
};

}  // namespace gost
}  // namespace VXUPD
