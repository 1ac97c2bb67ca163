/*
 * Does unsigned arithmetic on vectors of 32-bit limbs and builds modular powers, a seeded byte
 * stream and a primality test on top of it. Zero is the empty vector and the top limb is not zero;
 * comparison, bit length and division rely on that, so code that can leave high zero limbs ends
 * with trim. Quotients and remainders come from divMod, which also reduces the product in mulMod
 * and so each step of powMod. The primality test draws its bases from the caller's generator and
 * moves that generator's state on.
 */
#include "kit_bignum.h"

#include <algorithm>
#include <stdexcept>

#include "sign/sign_sha1.h"

namespace lyrkit {

BigNum::BigNum(uint64_t value) {
    // A zero value adds no limb, the form isZero expects; 2^32 gives the limbs 0 and 1.
    while (value != 0) {
        m_Limbs.push_back(uint32_t(value));
        value >>= 32;
    }
}

void BigNum::trim() {
    while (!m_Limbs.empty() && m_Limbs.back() == 0) m_Limbs.pop_back();
}

BigNum BigNum::fromBytesLE(const uint8_t* bytes, size_t count) {
    BigNum n;
    // Rounds up to whole limbs, so 5 bytes take two; high zero bytes can leave zero limbs for trim
    // to drop.
    n.m_Limbs.assign((count + 3) / 4, 0);
    for (size_t i = 0; i < count; ++i) n.m_Limbs[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    n.trim();
    return n;
}

BigNum BigNum::fromHex(const std::string& hex) {
    BigNum n;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument("bad hex digit");
        n = (n << 4) + BigNum(uint64_t(v));
    }
    return n;
}

std::vector<uint8_t> BigNum::toBytesLE(size_t count) const {
    // Refuses to cut a number: 256 has 9 bits and needs 2 bytes, so a count of 1 throws. Shorter
    // numbers are padded with zero bytes.
    if ((bitLength() + 7) / 8 > count) throw std::length_error("number too long");
    std::vector<uint8_t> out(count, 0);
    for (size_t i = 0; i < count && i / 4 < m_Limbs.size(); ++i)
        out[i] = uint8_t(m_Limbs[i / 4] >> (8 * (i % 4)));
    return out;
}

std::string BigNum::toHex() const {
    if (isZero()) return "0";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = m_Limbs.size(); i-- > 0;)
        for (int shift = 28; shift >= 0; shift -= 4) s += digits[(m_Limbs[i] >> shift) & 15];
    // Each limb gave eight digits, so the top one may have brought leading zeros; it is not zero
    // itself, so at least one digit remains.
    s.erase(0, s.find_first_not_of('0'));
    return s;
}

size_t BigNum::bitLength() const {
    if (m_Limbs.empty()) return 0;
    uint32_t top = m_Limbs.back();
    size_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    // For 2^32 this is one full limb below the top plus 1 bit, 33.
    return (m_Limbs.size() - 1) * 32 + bits;
}

bool BigNum::bit(size_t index) const {
    size_t limb = index / 32;
    return limb < m_Limbs.size() && ((m_Limbs[limb] >> (index % 32)) & 1) != 0;
}

int compare(const BigNum& a, const BigNum& b) {
    // Without leading zero limbs the number with more limbs is the larger; equal lengths are
    // decided by the highest limb that differs.
    if (a.m_Limbs.size() != b.m_Limbs.size()) return a.m_Limbs.size() < b.m_Limbs.size() ? -1 : 1;
    for (size_t i = a.m_Limbs.size(); i-- > 0;)
        if (a.m_Limbs[i] != b.m_Limbs[i]) return a.m_Limbs[i] < b.m_Limbs[i] ? -1 : 1;
    return 0;
}

BigNum operator+(const BigNum& a, const BigNum& b) {
    BigNum r;
    size_t n = std::max(a.m_Limbs.size(), b.m_Limbs.size());
    r.m_Limbs.resize(n + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t s = carry;
        if (i < a.m_Limbs.size()) s += a.m_Limbs[i];
        if (i < b.m_Limbs.size()) s += b.m_Limbs[i];
        r.m_Limbs[i] = uint32_t(s);
        carry = s >> 32;
    }
    r.m_Limbs[n] = uint32_t(carry);
    r.trim();
    return r;
}

BigNum operator-(const BigNum& a, const BigNum& b) {
    if (a < b) throw std::domain_error("negative difference");
    BigNum r = a;
    int64_t borrow = 0;
    for (size_t i = 0; i < r.m_Limbs.size(); ++i) {
        int64_t d = int64_t(r.m_Limbs[i]) - borrow - (i < b.m_Limbs.size() ? int64_t(b.m_Limbs[i]) : 0);
        borrow = d < 0 ? 1 : 0;
        // A negative difference takes 2^32 from the next limb: 0 - 1 stores 0xFFFFFFFF and borrows
        // 1. As a >= b, no borrow is left at the end.
        r.m_Limbs[i] = uint32_t(d + (borrow << 32));
    }
    r.trim();
    return r;
}

BigNum operator*(const BigNum& a, const BigNum& b) {
    BigNum r;
    if (a.isZero() || b.isZero()) return r;
    r.m_Limbs.assign(a.m_Limbs.size() + b.m_Limbs.size(), 0);
    for (size_t i = 0; i < a.m_Limbs.size(); ++i) {
        uint64_t carry = 0;
        for (size_t j = 0; j < b.m_Limbs.size(); ++j) {
            // Cannot overflow: the largest sum is (2^32-1)^2 + 2 * (2^32-1) = 2^64-1.
            uint64_t t = uint64_t(a.m_Limbs[i]) * b.m_Limbs[j] + r.m_Limbs[i + j] + carry;
            r.m_Limbs[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        // Earlier rows end one limb lower, so this limb is still zero and the carry is stored, not
        // added.
        r.m_Limbs[i + b.m_Limbs.size()] = uint32_t(carry);
    }
    r.trim();
    return r;
}

BigNum operator<<(const BigNum& a, size_t bits) {
    if (a.isZero()) return a;
    BigNum r;
    size_t words = bits / 32, shift = bits % 32;
    r.m_Limbs.assign(a.m_Limbs.size() + words + 1, 0);
    for (size_t i = 0; i < a.m_Limbs.size(); ++i) {
        // Widened to 64 bits so that the bits pushed out of the limb survive for the next one. A
        // shift by 40 is one whole limb and 8 bits.
        uint64_t v = uint64_t(a.m_Limbs[i]) << shift;
        r.m_Limbs[i + words] |= uint32_t(v);
        r.m_Limbs[i + words + 1] |= uint32_t(v >> 32);
    }
    r.trim();
    return r;
}

BigNum operator>>(const BigNum& a, size_t bits) {
    size_t words = bits / 32, shift = bits % 32;
    BigNum r;
    if (words >= a.m_Limbs.size()) return r;
    r.m_Limbs.assign(a.m_Limbs.size() - words, 0);
    for (size_t i = 0; i < r.m_Limbs.size(); ++i) {
        uint64_t v = a.m_Limbs[i + words];
        if (i + words + 1 < a.m_Limbs.size()) v |= uint64_t(a.m_Limbs[i + words + 1]) << 32;
        r.m_Limbs[i] = uint32_t(v >> shift);
    }
    r.trim();
    return r;
}

// Long division of normalised limbs (Knuth, TAOCP vol. 2, 4.3.1, algorithm D).
void BigNum::divMod(const BigNum& a, const BigNum& b, BigNum& quotient, BigNum& remainder) {
    if (b.isZero()) throw std::domain_error("division by zero");
    if (a < b) {
        quotient = BigNum();
        remainder = a;
        return;
    }
    size_t n = b.m_Limbs.size();
    // The general division below reads the divisor's second limb, so a single limb is divided
    // here. The rest stays below the divisor, so each partial quotient fits one limb.
    if (n == 1) {
        BigNum q;
        q.m_Limbs.assign(a.m_Limbs.size(), 0);
        uint64_t rest = 0;
        for (size_t i = a.m_Limbs.size(); i-- > 0;) {
            uint64_t cur = (rest << 32) | a.m_Limbs[i];
            q.m_Limbs[i] = uint32_t(cur / b.m_Limbs[0]);
            rest = cur % b.m_Limbs[0];
        }
        q.trim();
        quotient = q;
        remainder = BigNum(rest);
        return;
    }
    // Shifts both numbers until the divisor's top bit is set, which keeps the estimated quotient
    // digits close to the true ones. The quotient is unchanged by this; a top limb of 1 needs a
    // shift of 31.
    int shift = 0;
    for (uint32_t top = b.m_Limbs.back(); (top & 0x80000000u) == 0; top <<= 1) ++shift;
    BigNum vn = b << size_t(shift);
    BigNum un = a << size_t(shift);
    size_t m = a.m_Limbs.size() - n;
    std::vector<uint32_t> u = un.m_Limbs;
    // The shifted dividend was trimmed, but the first round reads one limb above the length of a,
    // so that limb must exist even when zero.
    u.resize(a.m_Limbs.size() + 1, 0);
    const std::vector<uint32_t>& v = vn.m_Limbs;
    BigNum q;
    q.m_Limbs.assign(m + 1, 0);
    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = m + 1; j-- > 0;) {
        uint64_t num = (uint64_t(u[j + n]) << 32) | u[j + n - 1];
        uint64_t qhat = num / v[n - 1];
        uint64_t rhat = num % v[n - 1];
        // Corrects the estimate with the divisor's second limb, after which it is at most one too
        // large. Once rhat reaches 2^32 the test can no longer hold, and shifting rhat left would
        // overflow, so the loop stops.
        while (qhat >= base || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
            --qhat;
            rhat += v[n - 1];
            if (rhat >= base) break;
        }
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t p = qhat * v[i] + carry;
            carry = p >> 32;
            int64_t t = int64_t(u[i + j]) - borrow - int64_t(p & 0xFFFFFFFFu);
            u[i + j] = uint32_t(t);
            borrow = t < 0 ? 1 : 0;
        }
        int64_t t = int64_t(u[j + n]) - borrow - int64_t(carry);
        u[j + n] = uint32_t(t);
        // The subtraction went below zero, so the digit was one too large: the divisor is added
        // back once, and the last carry cancels the borrow in the top limb.
        if (t < 0) {
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < n; ++i) {
                uint64_t s = uint64_t(u[i + j]) + v[i] + c;
                u[i + j] = uint32_t(s);
                c = s >> 32;
            }
            u[j + n] += uint32_t(c);
        }
        q.m_Limbs[j] = uint32_t(qhat);
    }
    q.trim();
    BigNum r;
    // The low n limbs now hold the remainder times 2^shift; the right shift at the end undoes
    // that.
    r.m_Limbs.assign(u.begin(), u.begin() + long(n));
    r.trim();
    quotient = q;
    remainder = r >> size_t(shift);
}

BigNum operator/(const BigNum& a, const BigNum& b) {
    BigNum q, r;
    BigNum::divMod(a, b, q, r);
    return q;
}

BigNum operator%(const BigNum& a, const BigNum& b) {
    BigNum q, r;
    BigNum::divMod(a, b, q, r);
    return r;
}

BigNum mulMod(const BigNum& a, const BigNum& b, const BigNum& modulus) { return (a * b) % modulus; }

BigNum powMod(const BigNum& base, const BigNum& exponent, const BigNum& modulus) {
    // Reduced at once so that a modulus of 1 gives 0 even for a zero exponent.
    BigNum result = BigNum(1) % modulus;
    BigNum b = base % modulus;
    // Goes from the top bit down: for exponent 5, binary 101, the result runs b, b^2, then b^4 *
    // b.
    for (size_t i = exponent.bitLength(); i-- > 0;) {
        result = mulMod(result, result, modulus);
        if (exponent.bit(i)) result = mulMod(result, b, modulus);
    }
    return result;
}

void SeededRandom::fill(uint8_t* out, size_t count) {
    while (count > 0) {
        // Refills with 20 digest bytes, handed out from the last to the first. Unused bytes wait
        // for the next call, so two fills of 10 equal one of 20. Changing the hashing or this
        // order changes the numbers drawn from a given seed.
        if (m_Pool.empty()) {
            SignSha1 sha;
            Sign_sha1_start(&sha);
            Sign_sha1_feed(&sha, m_Seed.data(), int32_t(m_Seed.size()));
            uint8_t counter[4] = {uint8_t(m_Counter >> 24), uint8_t(m_Counter >> 16),
                                  uint8_t(m_Counter >> 8), uint8_t(m_Counter)};
            Sign_sha1_feed(&sha, counter, 4);
            Sign_sha1_finish(&sha);
            ++m_Counter;
            m_Pool.assign(sha.digest, sha.digest + 20);
        }
        *out++ = m_Pool.back();
        m_Pool.pop_back();
        --count;
    }
}

BigNum SeededRandom::bits(size_t bits) {
    std::vector<uint8_t> bytes((bits + 7) / 8);
    fill(bytes.data(), bytes.size());
    // Clears the surplus high bits: 12 bits take two bytes, the upper masked with 0x0F.
    if (bits % 8 != 0) bytes.back() &= uint8_t((1u << (bits % 8)) - 1);
    return BigNum::fromBytesLE(bytes.data(), bytes.size());
}

BigNum SeededRandom::below(const BigNum& low, const BigNum& high) {
    // The range must not be empty: high below low throws here, and equal bounds throw in the
    // reduction as a zero divisor.
    BigNum span = high - low;
    // 64 extra bits make the bias of the reduction negligible.
    return low + bits(span.bitLength() + 64) % span;
}

bool isProbablePrime(const BigNum& n, int rounds, SeededRandom& random) {
    static const uint32_t smallPrimes[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47,
                                           53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113};
    if (n < BigNum(2)) return false;
    for (uint32_t p : smallPrimes) {
        if (n == BigNum(p)) return true;
        if ((n % BigNum(p)).isZero()) return false;
    }
    // Goes on with the primes up to 1999. What passes is odd and larger than 2000, so n - 1 is
    // even and the range of bases below is not empty.
    for (uint32_t p = 127; p < 2000; p += 2) {
        bool isPrime = true;
        for (uint32_t d = 3; d * d <= p; d += 2)
            if (p % d == 0) {
                isPrime = false;
                break;
            }
        if (isPrime && (n % BigNum(p)).isZero()) return n == BigNum(p);
    }
    BigNum nMinus1 = n - BigNum(1);
    // Splits n - 1 into 2^twos * d with d odd; for 2017 that is 2^5 * 63.
    size_t twos = 0;
    while (!nMinus1.bit(twos)) ++twos;
    BigNum d = nMinus1 >> twos;
    for (int round = 0; round < rounds; ++round) {
        BigNum a = random.below(BigNum(2), nMinus1);
        BigNum x = powMod(a, d, n);
        if (x == BigNum(1) || x == nMinus1) continue;
        bool composite = true;
        // For a prime n, a^d is 1 or n - 1, or one of these squarings reaches n - 1. With twos = 5
        // at most four are needed; if none gets there, n is composite for certain.
        for (size_t i = 1; i < twos && composite; ++i) {
            x = mulMod(x, x, n);
            if (x == nMinus1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

}  // namespace lyrkit
