// GOST R 34.10-2001 signatures over a curve of a parameter set.
//
// Byte order of everything that leaves the kit as bytes:
//   digest      32 bytes, byte 0 least significant (as the hash gives it);
//               the number e is the digest read that way, modulo q (0 -> 1)
//   private key 32 bytes, least significant first
//   public key  64 bytes: x then y, each 32 bytes least significant first
//   signature   64 bytes: s then r, each 32 bytes most significant first
#pragma once

#include <cstddef>
#include <cstdint>

#include "gost_curve.h"

namespace VXUPD {
namespace gost {

constexpr size_t kPrivateKeySize = 32;
constexpr size_t kPublicKeySize = 64;
constexpr size_t kSignatureSize = 64;

enum class VerifyStatus {
    Valid = 0,
    BadLength,          // key, digest or signature of the wrong size
    BadKey,             // key off the curve, at infinity or with coordinates not below p
    BadSignatureRange,  // r or s is 0 or not below q
    Mismatch,           // well-formed, but the signature does not hold
};

const char* verifyStatusText(VerifyStatus status);

// Number forms (the standard's own notation). k null: a fresh random k.
bool signNumbers(const Curve& curve, const U256& d, const U256& e, const U256* k, U256& r, U256& s);
VerifyStatus verifyNumbers(const Curve& curve, const AffinePoint& key, const U256& e, const U256& r,
                           const U256& s);
// d in [1, q-1] -> d * base; false for d out of range.
bool publicPoint(const Curve& curve, const U256& d, AffinePoint& key);

// Byte forms. Every input is checked (lengths, ranges, the key on the curve)
// before any arithmetic; secrets are cleared before return.
VerifyStatus verify3410(const Curve& curve, const uint8_t* key, size_t keySize, const uint8_t* digest,
                        size_t digestSize, const uint8_t* signature, size_t signatureSize);
bool sign3410(const Curve& curve, const uint8_t privateKey[kPrivateKeySize], const uint8_t digest[32],
              uint8_t signature[kSignatureSize]);
bool makeKeyPair(const Curve& curve, uint8_t privateKey[kPrivateKeySize], uint8_t publicKey[kPublicKeySize]);
bool publicKeyFor(const Curve& curve, const uint8_t privateKey[kPrivateKeySize],
                  uint8_t publicKey[kPublicKeySize]);

void encodePublicKey(const AffinePoint& key, uint8_t out[kPublicKeySize]);
AffinePoint decodePublicKey(const uint8_t in[kPublicKeySize]);
void encodeSignature(const U256& r, const U256& s, uint8_t out[kSignatureSize]);
void decodeSignature(const uint8_t in[kSignatureSize], U256& r, U256& s);
U256 digestNumber(const uint8_t digest[32]);

// A uniformly random number in [1, m-1]; false when no randomness is to be had.
bool randomBelow(const U256& m, U256& out);
bool randomBytes(void* buffer, size_t size);

}  // namespace gost
}  // namespace VXUPD
