// MD5 message digest (RFC 1321).
#ifndef LYR_LOG_MD5_H
#define LYR_LOG_MD5_H

#include <cstdint>

extern "C" {

struct MD5_CTX {
    uint32_t count[2];  // bit count, low word first
    uint32_t state[4];  // A, B, C, D
    unsigned char buffer[64];
    unsigned char digest[16];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const char* data, unsigned int length);
void MD5Final(MD5_CTX* ctx);
void MD5Transform(uint32_t state[4], const uint32_t block[16]);

}

#endif
