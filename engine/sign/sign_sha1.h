// SHA-1 digest of the signature check. The finished digest is written with
// each state word least significant byte first; the state words themselves
// stay intact so that the verifier can chain a second digest from them.
#ifndef LYR_SIGN_SHA1_H
#define LYR_SIGN_SHA1_H

#include <cstdint>

struct SignSha1 {
    uint32_t state[5];
    uint32_t byteCount;  // 32-bit byte count; the padding takes it as a 64-bit bit count
    uint8_t block[64];
    uint8_t digest[20];
};

// One feed takes at most this many bytes; longer data goes in chunks.
enum { SIGN_SHA1_MAX_FEED = 32767, SIGN_SHA1_CHUNK = 0x7000 };

void Sign_sha1_start(SignSha1* sha);
// Returns 0, or -1 for a length outside 0..SIGN_SHA1_MAX_FEED.
int Sign_sha1_feed(SignSha1* sha, const void* data, int32_t length);
// Feeds data of any length in SIGN_SHA1_CHUNK pieces; a negative length feeds nothing.
void Sign_sha1_feed_chunks(SignSha1* sha, const void* data, int32_t length);
void Sign_sha1_finish(SignSha1* sha);
// Starts a digest that goes on from the state of a finished one.
void Sign_sha1_chain(SignSha1* sha, const SignSha1* finished);

#endif
