// The signature equation: r' = G0^S0 ... G5^S5 * Y0^E0 Y1^E1 Y2^E2 mod p,
// and the check that e starts the digest of signer text, key id and r'.
#include <cstring>

#include "sign/sign.h"
#include "sign/sign_params.h"

namespace {

// The window widths must match the tables: width 4 needs the 8 odd powers 1 to 15, width 2 only Y
// and Y^3. Six groups of 3 bytes use 18 bytes of s, three groups 9 bytes of e.
enum { S_GROUPS = 6, E_GROUPS = 3, BASE_WINDOW = 4, KEY_WINDOW = 2 };

// Least significant byte first: 01 02 03 gives 0x030201.
uint32_t group24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

}  // namespace

// The context must already hold the key numbers in Montgomery form, the signer text, the id, s, e
// and the finished data digest. Its hashed buffer is overwritten.
int32_t Sign_verify(SignCheckContext* context) {
    if (context == nullptr) return SIGN_BAD_ARGUMENTS;
    const SignModulus* m = &kSignModulus;
    SignExpTerm terms[S_GROUPS + E_GROUPS];
    for (int i = 0; i < S_GROUPS; ++i)
        terms[i] = SignExpTerm{kSignBaseTable[i], BASE_WINDOW, group24(context->s + 3 * i)};
    SignNum keyPowers[E_GROUPS][2];  // Y and Y^3
    for (int j = 0; j < E_GROUPS; ++j) {
        keyPowers[j][0] = context->keyNumbers[j];
        // Square first, then once more by Y. The Montgomery product of two numbers in that form
        // stays in it, so Y^3 can go straight into the table.
        Sign_mont_mul(&keyPowers[j][1], &keyPowers[j][0], &keyPowers[j][0], m);
        Sign_mont_mul(&keyPowers[j][1], &keyPowers[j][1], &keyPowers[j][0], m);
        terms[S_GROUPS + j] = SignExpTerm{keyPowers[j], KEY_WINDOW, group24(context->e + 3 * j)};
    }
    SignNum product;
    SignNum one;
    std::memset(&one, 0, sizeof(one));
    one.limb[0] = 1;
    if (Sign_mont_multi_exp(&product, terms, S_GROUPS + E_GROUPS, m))
        Sign_mont_mul(&product, &product, &one, m);  // out of Montgomery form
    else
        product = one;
    // The digest runs over the bytes of r', so the number must be in its one form below p; x and x
    // + p would hash differently.
    Sign_num_reduce(&product, m);

    uint8_t* hashed = context->hashed;
    std::memcpy(hashed, context->signer, SIGN_SIGNER_SIZE);
    std::memcpy(hashed + SIGN_SIGNER_SIZE, context->id, SIGN_ID_SIZE);
    Sign_num_to_bytes(&product, hashed + SIGN_SIGNER_SIZE + SIGN_ID_SIZE);

    SignSha1 sha;
    // Goes on from the state words of the data digest, not from its digest bytes.
    Sign_sha1_chain(&sha, &context->dataDigest);
    Sign_sha1_feed(&sha, hashed, SIGN_HASHED_SIZE);
    Sign_sha1_finish(&sha);
    return std::memcmp(sha.digest, context->e, SIGN_E_SIZE) == 0 ? SIGN_OK : SIGN_VERIFY_FAILED;
}

// Starts afresh on each call, so several calls do not add up to one digest. A length of 0 is
// accepted, but data must still not be null.
int32_t Sign_update(SignSha1* digest, const void* data, int32_t length) {
    if (digest == nullptr || data == nullptr || length < 0) return SIGN_BAD_ARGUMENTS;
    Sign_sha1_start(digest);
    Sign_sha1_feed_chunks(digest, data, length);
    Sign_sha1_finish(digest);
    return SIGN_OK;
}

// The words go through a local copy, so neither pointer needs alignment. For 10 bytes, two words
// are copied and then bytes 8 and 9.
void* Sign_memcpy(void* destination, const void* source, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t words = count / 4;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, in + 4 * i, 4);
        std::memcpy(out + 4 * i, &w, 4);
    }
    for (size_t i = words * 4; i < count; ++i) out[i] = in[i];
    return destination;
}
