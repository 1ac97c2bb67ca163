// Verification over arbitrary key, digest and signature bytes: never a
// crash, never an acceptance. The first byte picks the parameter set and
// whether the key is replaced by a real one (so that r and s reach the
// arithmetic).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gost3410.h"

using namespace VXUPD::gost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Curve curves[2];
    static uint8_t realKey[2][64];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 2; ++i) {
            curves[i].init(i == 0 ? testParameters().curve : productionParameters().curve);
            uint8_t priv[32];
            makeKeyPair(curves[i], priv, realKey[i]);
        }
        ready = true;
    }
    const Curve& curve = curves[data[0] & 1];
    bool useRealKey = (data[0] & 2) != 0;
    const uint8_t* rest = data + 1;
    size_t left = size - 1;
    // Lengths as the bytes come: usually the right ones, sometimes not.
    size_t keySize = useRealKey ? 0 : (data[0] & 4) ? left / 3 : 64;
    size_t digestSize = (data[0] & 8) ? left / 5 : 32;
    if (keySize + digestSize > left) return 0;
    size_t sigSize = left - keySize - digestSize;
    if ((data[0] & 16) == 0 && sigSize > 64) sigSize = 64;
    const uint8_t* key = useRealKey ? realKey[data[0] & 1] : rest;
    VerifyStatus status = verify3410(curve, key, useRealKey ? 64 : keySize, rest + keySize, digestSize,
                                     rest + keySize + digestSize, sigSize);
    if (status == VerifyStatus::Valid) {
        std::fprintf(stderr, "accepted an arbitrary signature\n");
        std::abort();
    }
    return 0;
}
