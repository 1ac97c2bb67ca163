#include "sign/sign_sha1.h"

#include <cstring>

namespace {

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void compress(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void Sign_sha1_start(SignSha1* sha) {
    std::memset(sha, 0, sizeof(*sha));
    sha->state[0] = 0x67452301;
    sha->state[1] = 0xEFCDAB89;
    sha->state[2] = 0x98BADCFE;
    sha->state[3] = 0x10325476;
    sha->state[4] = 0xC3D2E1F0;
}

int Sign_sha1_feed(SignSha1* sha, const void* data, int32_t length) {
    if (length < 0 || length > SIGN_SHA1_MAX_FEED) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t used = sha->byteCount % 64;
    sha->byteCount += uint32_t(length);
    uint32_t left = uint32_t(length);
    if (used != 0) {
        uint32_t take = 64 - used < left ? 64 - used : left;
        std::memcpy(sha->block + used, p, take);
        p += take;
        left -= take;
        if (used + take < 64) return 0;
        compress(sha->state, sha->block);
    }
    for (; left >= 64; left -= 64, p += 64) compress(sha->state, p);
    if (left != 0) std::memcpy(sha->block, p, left);
    return 0;
}

void Sign_sha1_feed_chunks(SignSha1* sha, const void* data, int32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        int32_t take = length < SIGN_SHA1_CHUNK ? length : SIGN_SHA1_CHUNK;
        Sign_sha1_feed(sha, p, take);
        p += take;
        length -= take;
    }
}

void Sign_sha1_finish(SignSha1* sha) {
    uint32_t used = sha->byteCount % 64;
    uint64_t bits = uint64_t(sha->byteCount) * 8;
    sha->block[used++] = 0x80;
    if (used > 56) {
        std::memset(sha->block + used, 0, 64 - used);
        compress(sha->state, sha->block);
        used = 0;
    }
    std::memset(sha->block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) sha->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(sha->state, sha->block);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) sha->digest[4 * i + j] = uint8_t(sha->state[i] >> (8 * j));
}

void Sign_sha1_chain(SignSha1* sha, const SignSha1* finished) {
    Sign_sha1_start(sha);
    for (int i = 0; i < 5; ++i) sha->state[i] = finished->state[i];
}
