// MD5 (RFC 1321) as a fixed record of operations over a caller-owned context,
// shared by the content digest and the checked-files database.
#ifndef LYR_VET_MD5_PROVIDER_H
#define LYR_VET_MD5_PROVIDER_H

#include <cstdint>

struct Md5Provider {
    static constexpr uint32_t CONTEXT_SIZE = 88;
    static constexpr uint32_t DIGEST_LENGTH = 16;

    // Bytes a context needs: a 64-bit bit count, four state words, a 64-byte block.
    uint32_t contextSize;
    // Standard initial state; false unless contextSize >= 88, digestLength 16, flags 0.
    bool (*init)(void* context, uint32_t contextSize, uint32_t digestLength, uint32_t flags);
    // Always true; a length of 0 or less feeds nothing.
    bool (*update)(void* context, const void* data, int32_t length);
    // Digest of a copy of the context, which stays able to continue.
    // False when *digestLength < 16; else *digestLength = 16.
    bool (*peekFinal)(void* context, int32_t* digestLength, unsigned char* digest);
    // As peekFinal, but finishes the context itself.
    bool (*final)(void* context, int32_t* digestLength, unsigned char* digest);
};

const Md5Provider& md5Provider();

#endif
