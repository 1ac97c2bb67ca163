// Parameter sets of the signature kit: the substitution boxes of the hash's
// block cipher and the curve of the signature, kept as data so that every set
// runs through the same code.
#pragma once

#include <cstdint>

namespace VXUPD {
namespace gost {

// Eight 4-bit substitution boxes; box 0 serves the least significant nibble
// of the cipher's 32-bit word.
struct SboxParams {
    uint8_t box[8][16];
};

// A curve y^2 = x^3 + a x + b over the prime field p, with a base point
// (x, y) of prime order q. Every number is 32 bytes, most significant first.
struct CurveParams {
    uint8_t p[32];
    uint8_t a[32];
    uint8_t b[32];
    uint8_t q[32];
    uint8_t x[32];
    uint8_t y[32];
};

struct ParameterSet {
    const char* name;
    SboxParams hashSbox;
    CurveParams curve;
};

// The test sets of the hash and signature standards (their worked examples).
const ParameterSet& testParameters();
// The production set: the hash S-box and curve A of RFC 4357.
const ParameterSet& productionParameters();
// "test" or "rfc4357"; null for any other name.
const ParameterSet* findParameterSet(const char* name);

}  // namespace gost
}  // namespace VXUPD
