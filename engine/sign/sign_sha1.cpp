/*
 * Computes SHA-1 over data that arrives in pieces. Start sets the five state words, feeds gather
 * bytes into 64-byte blocks and compress each full one, and finish pads the rest and writes the
 * digest. The byte count doubles as the fill level of the block buffer, which is its value modulo
 * 64. Start or chain must run before the first feed, and finish comes last because it pads inside
 * the same buffer.
 */
#include "sign/sign_sha1.h"

#include <cstring>

namespace {

// n must lie in 1..31: a shift by 32 would be undefined. The rounds use 1, 5 and 30.
inline uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

uint32_t loadBigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The 80 rounds written out in groups of five, so that the round function
// and constant are fixed per group and the working variables never move;
// the message schedule is kept as a rolling window of 16 words.
#define SHA1_W(i) (w[(i)&15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// The first 16 words are the block itself; each later one is made in place.
#define SHA1_WORD(i) ((i) < 16 ? w[(i)&15] : SHA1_W(i))
// Takes the bit of c where b is 1 and the bit of d where b is 0, without needing a complement.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority of the three words.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_ROUND(f, k, a, b, c, d, e, word)                 \
    do {                                                      \
        (e) += rol((a), 5) + f((b), (c), (d)) + (k) + (word); \
        (b) = rol((b), 30);                                   \
    } while (0)
// Each round passes the variables shifted by one place instead of copying them. After five rounds
// every name is back in its own role, so the next group can start with a again.
#define SHA1_FIVE(f, k, i)                                   \
    do {                                                     \
        SHA1_ROUND(f, k, a, b, c, d, e, SHA1_WORD((i)));     \
        SHA1_ROUND(f, k, e, a, b, c, d, SHA1_WORD((i) + 1)); \
        SHA1_ROUND(f, k, d, e, a, b, c, SHA1_WORD((i) + 2)); \
        SHA1_ROUND(f, k, c, d, e, a, b, SHA1_WORD((i) + 3)); \
        SHA1_ROUND(f, k, b, c, d, e, a, SHA1_WORD((i) + 4)); \
    } while (0)
#define SHA1_TWENTY(f, k, i)       \
    do {                           \
        SHA1_FIVE(f, k, (i));      \
        SHA1_FIVE(f, k, (i) + 5);  \
        SHA1_FIVE(f, k, (i) + 10); \
        SHA1_FIVE(f, k, (i) + 15); \
    } while (0)

// Schedule words overwrite the oldest slot, so the rounds must run in order: round 16 mixes w[13],
// w[8], w[2] and w[0] and stores the result in w[0].
void compress(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = loadBigEndian(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_TWENTY(SHA1_F1, 0x5A827999u, 0);
    SHA1_TWENTY(SHA1_F2, 0x6ED9EBA1u, 20);
    SHA1_TWENTY(SHA1_F3, 0x8F1BBCDCu, 40);
    SHA1_TWENTY(SHA1_F2, 0xCA62C1D6u, 60);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_WORD
#undef SHA1_TWENTY
#undef SHA1_FIVE
#undef SHA1_ROUND
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_W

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
    // Must be read before the count grows, as it tells where the buffered bytes end. With 60 bytes
    // buffered and 10 fed, 4 complete the block and 6 are left for the buffer.
    uint32_t used = sha->byteCount % 64;
    sha->byteCount += uint32_t(length);
    uint32_t left = uint32_t(length);
    if (used != 0) {
        uint32_t take = 64 - used < left ? 64 - used : left;
        std::memcpy(sha->block + used, p, take);
        p += take;
        left -= take;
        // The block is still not full, so the bytes wait in the buffer for the next feed or the
        // finish.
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
        // A piece is at most 28672 bytes, within the feed's limit, so the result needs no check.
        Sign_sha1_feed(sha, p, take);
        p += take;
        length -= take;
    }
}

void Sign_sha1_finish(SignSha1* sha) {
    uint32_t used = sha->byteCount % 64;
    uint64_t bits = uint64_t(sha->byteCount) * 8;
    sha->block[used++] = 0x80;
    // The last 8 bytes are kept for the length. With 55 bytes buffered the 0x80 makes 56 and one
    // block is enough; with 56 it makes 57, and a second block is needed.
    if (used > 56) {
        std::memset(sha->block + used, 0, 64 - used);
        compress(sha->state, sha->block);
        used = 0;
    }
    std::memset(sha->block + used, 0, 56 - used);
    // The length goes in most significant byte first, unlike the digest below, where a word
    // 0x67452301 comes out as 01 23 45 67.
    for (int i = 0; i < 8; ++i) sha->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(sha->state, sha->block);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) sha->digest[4 * i + j] = uint8_t(sha->state[i] >> (8 * j));
}

// The byte count starts again at 0, so the padding covers only what is fed from here on. The two
// arguments must be different objects, since the start clears sha before the state is copied.
void Sign_sha1_chain(SignSha1* sha, const SignSha1* finished) {
    Sign_sha1_start(sha);
    for (int i = 0; i < 5; ++i) sha->state[i] = finished->state[i];
}
