/*
 * Builds the two kit objects in raw memory from the library's hooks, tears them down again, and
 * checks signatures against one public key at a time. A verifier needs init to set up its curve
 * before setKey can test a point on it, and verify answers BadKey until a key has been accepted.
 */
#include "qvsl_kit.h"

#include <cstring>
#include <new>

#include "qvsl.h"
#include "secure_clear.h"

namespace VXUPD {
namespace qvsl {

const gost::ParameterSet& kitParameters() { return gost::productionParameters(); }

bool KitVerifier::init() { return curve_.init(kitParameters().curve); }

int KitVerifier::setKey(const uint8_t* key, uint32_t size) {
    // The old key goes first, so a rejected key leaves the verifier with none rather than with the
    // previous one.
    clearKey();
    // A longer buffer is accepted; only its first gost::kPublicKeySize bytes are used.
    if (key == nullptr || size < gost::kPublicKeySize) return -1;
    gost::AffinePoint point = gost::decodePublicKey(key);
    if (!curve_.onCurve(point)) return -1;
    std::memcpy(key_, key, gost::kPublicKeySize);
    hasKey_ = true;
    return 0;
}

gost::VerifyStatus KitVerifier::verify(const uint8_t* hash, const uint8_t* signature) const {
    if (!hasKey_) return gost::VerifyStatus::BadKey;
    return gost::verify3410(curve_, key_, sizeof key_, hash, 32, signature, gost::kSignatureSize);
}

void KitVerifier::clearKey() {
    gost::secureClear(key_, sizeof key_);
    hasKey_ = false;
}

KitHashAux* createHashAux() {
    if (QVSLAllocator == nullptr) return nullptr;
    void* memory = QVSLAllocator(sizeof(KitHashAux));
    if (memory == nullptr) return nullptr;
    return new (memory) KitHashAux{gost::builtinExpandedSbox(kitParameters())};
}

KitVerifier* createVerifier() {
    if (QVSLAllocator == nullptr) return nullptr;
    void* memory = QVSLAllocator(sizeof(KitVerifier));
    if (memory == nullptr) return nullptr;
    KitVerifier* verifier = new (memory) KitVerifier();
    if (!verifier->init()) {
        destroyVerifier(verifier);
        return nullptr;
    }
    return verifier;
}

void destroyHashAux(KitHashAux* aux) {
    if (aux == nullptr || QVSLLiberator == nullptr) return;
    // Placement new built the object, so its destructor must be called by hand before the memory
    // goes back to the hook.
    aux->~KitHashAux();
    QVSLLiberator(aux);
}

void destroyVerifier(KitVerifier* verifier) {
    if (verifier == nullptr || QVSLLiberator == nullptr) return;
    verifier->clearKey();
    verifier->~KitVerifier();
    // Wipes the whole object, curve included, while the memory is still ours.
    gost::secureClear(verifier, sizeof *verifier);
    QVSLLiberator(verifier);
}

}  // namespace qvsl
}  // namespace VXUPD
