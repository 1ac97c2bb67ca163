// Plain arbitrary-precision unsigned integers for the base kit: key and
// parameter generation, signing, and as the reference the engine's
// Montgomery arithmetic is tested against. Clarity over speed.
#ifndef LYR_KIT_BIGNUM_H
#define LYR_KIT_BIGNUM_H

#include <cstdint>
#include <string>
#include <vector>

namespace lyrkit {

class BigNum {
public:
    BigNum() = default;
    BigNum(uint64_t value);  // NOLINT: numbers convert freely

    static BigNum fromBytesLE(const uint8_t* bytes, size_t count);
    static BigNum fromHex(const std::string& hex);
    // Exactly count bytes, little-endian; throws when the number is longer.
    std::vector<uint8_t> toBytesLE(size_t count) const;
    std::string toHex() const;

    bool isZero() const { return m_Limbs.empty(); }
    size_t bitLength() const;
    bool bit(size_t index) const;
    uint32_t lowWord() const { return m_Limbs.empty() ? 0 : m_Limbs[0]; }

    friend int compare(const BigNum& a, const BigNum& b);
    friend bool operator==(const BigNum& a, const BigNum& b) { return compare(a, b) == 0; }
    friend bool operator!=(const BigNum& a, const BigNum& b) { return compare(a, b) != 0; }
    friend bool operator<(const BigNum& a, const BigNum& b) { return compare(a, b) < 0; }
    friend bool operator>=(const BigNum& a, const BigNum& b) { return compare(a, b) >= 0; }

    friend BigNum operator+(const BigNum& a, const BigNum& b);
    // Throws when b > a.
    friend BigNum operator-(const BigNum& a, const BigNum& b);
    friend BigNum operator*(const BigNum& a, const BigNum& b);
    friend BigNum operator/(const BigNum& a, const BigNum& b);
    friend BigNum operator%(const BigNum& a, const BigNum& b);
    friend BigNum operator<<(const BigNum& a, size_t bits);
    friend BigNum operator>>(const BigNum& a, size_t bits);

    // Throws on a zero divisor.
    static void divMod(const BigNum& a, const BigNum& b, BigNum& quotient, BigNum& remainder);

private:
    void trim();
    std::vector<uint32_t> m_Limbs;  // least significant first, no leading zeros
};

// base^exponent mod modulus by square and multiply with full divisions.
BigNum powMod(const BigNum& base, const BigNum& exponent, const BigNum& modulus);
BigNum mulMod(const BigNum& a, const BigNum& b, const BigNum& modulus);

// A reproducible byte stream from a seed text: SHA-1 over the seed and a counter.
class SeededRandom {
public:
    explicit SeededRandom(std::string seed) : m_Seed(std::move(seed)) {}
    void fill(uint8_t* out, size_t count);
    // A number of exactly `bits` bits or fewer (top bit not forced).
    BigNum bits(size_t bits);
    // A number in [low, high).
    BigNum below(const BigNum& low, const BigNum& high);

private:
    std::string m_Seed;
    uint32_t m_Counter = 0;
    std::vector<uint8_t> m_Pool;
};

// Miller-Rabin with bases from the generator, after trial division.
bool isProbablePrime(const BigNum& n, int rounds, SeededRandom& random);

}  // namespace lyrkit

#endif
