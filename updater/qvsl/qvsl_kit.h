// The two signature-kit objects of a library instance: the hashing auxiliary
// (the expanded S-box of the hash) and the verification context (the curve
// and the public key being tried). Both live in memory from the library's
// hooks.
#pragma once

#include <cstdint>

#include "gost3410.h"
#include "gost3411.h"

namespace VXUPD {
namespace qvsl {

// The kit's parameter set: the hash S-box and curve of RFC 4357.
const gost::ParameterSet& kitParameters();

struct KitHashAux {
    const gost::ExpandedSbox* sbox;
};

class KitVerifier {
public:
    bool init();
    // A 64-byte key (x then y, least significant byte first) from the
    // start of a key buffer; 0 when accepted.
    int setKey(const uint8_t* key, uint32_t size);
    // The kit's answer for a 32-byte hash and a 64-byte signature.
    gost::VerifyStatus verify(const uint8_t* hash, const uint8_t* signature) const;
    void clearKey();

private:
    gost::Curve curve_;
    uint8_t key_[gost::kPublicKeySize] = {};
    bool hasKey_ = false;
};

// Allocation through the library's hooks; null on failure.
KitHashAux* createHashAux();
KitVerifier* createVerifier();
void destroyHashAux(KitHashAux* aux);
void destroyVerifier(KitVerifier* verifier);

}  // namespace qvsl
}  // namespace VXUPD
