/*
 * Appends Schnorr-style signature blocks to data, one per key. signFile reads the whole file and
 * hands it to signData, which checks keys and size, digests the data once and has signatureBlock
 * turn that digest into a block for each key. The shared digest covers the data alone, so no block
 * signs another. The target is written after signData has searched its own output for blocks and
 * found the data length unchanged.
 */
#include "kit_signer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kit_public_file.h"
#include "sign/sign_format.h"
#include "sign/sign_params.h"

namespace lyrkit {

SignatureBlock signatureBlock(const SignSha1& dataDigest, const SigningKey& key, const Domain& domain) {
    // Two different digests signed with one k would let the secret be solved from the two values
    // of s, so the seed mixes the digest with the secret and the id.
    std::string nonceSeed = "nonce:" + key.secret.toHex() + ":" + key.id + ":";
    nonceSeed.append(reinterpret_cast<const char*>(dataDigest.digest), sizeof(dataDigest.digest));
    SeededRandom nonceSource(nonceSeed);
    BigNum k = nonceSource.below(BigNum(1), domain.q);
    BigNum r = powMod(domain.g, k, domain.p);

    uint8_t hashed[SIGN_HASHED_SIZE] = {0};
    std::memcpy(hashed, kSignSignerText, SIGN_SIGNER_SIZE);
    // An id shorter than SIGN_ID_SIZE keeps zeros behind it, because r starts at a fixed offset.
    std::memcpy(hashed + SIGN_SIGNER_SIZE, key.id.data(), key.id.size());
    std::vector<uint8_t> rBytes = r.toBytesLE(SIGN_NUM_BYTES);
    std::memcpy(hashed + SIGN_SIGNER_SIZE + SIGN_ID_SIZE, rBytes.data(), SIGN_NUM_BYTES);
    SignSha1 sha;
    Sign_sha1_chain(&sha, &dataDigest);
    Sign_sha1_feed(&sha, hashed, SIGN_HASHED_SIZE);
    Sign_sha1_finish(&sha);

    BigNum e = BigNum::fromBytesLE(sha.digest, SIGN_E_SIZE);
    // With q = 11, k = 9, secret = 3 and e = 5 this is (9 + 4) % 11 = 2.
    BigNum s = (k + mulMod(key.secret, e, domain.q)) % domain.q;
    std::vector<uint8_t> signature = s.toBytesLE(SIGN_S_SIZE);
    signature.insert(signature.end(), sha.digest, sha.digest + SIGN_E_SIZE);

    SignatureBlock block;
    std::memcpy(block.data(), kSignMarker, SIGN_MARKER_SIZE);
    std::memcpy(block.data() + SIGN_MARKER_SIZE, key.id.data(), SIGN_NAME_SIZE);
    char* text = reinterpret_cast<char*>(block.data()) + SIGN_MARKER_SIZE + SIGN_NAME_SIZE;
    if (Sign_encode_text(signature.data(), int32_t(signature.size()), text, SIGN_TEXT_SIZE) != SIGN_TEXT_SIZE)
        throw std::logic_error("signature text has the wrong length");
    std::memcpy(block.data() + SIGN_BLOCK_SIZE - SIGN_TAG_SIZE, kSignEndTag, SIGN_TAG_SIZE);
    return block;
}

std::vector<uint8_t> signData(const std::vector<uint8_t>& data, const std::vector<const SigningKey*>& keys,
                              const Domain& domain) {
    if (keys.empty() || keys.size() > SIGN_MAX_BLOCKS)
        throw std::invalid_argument("between 1 and 20 keys can sign one file");
    // Lengths are passed on as int32_t, so room for the largest run of blocks is kept free: 20
    // blocks of 64 bytes leave 2147482367 bytes for data.
    if (data.empty() || data.size() > 0x7FFFFFFFu - SIGN_MAX_BLOCKS * SIGN_BLOCK_SIZE)
        throw std::invalid_argument("the data is empty or too large to sign");
    // Blocks carry just the first SIGN_NAME_SIZE characters of an id, so longer ids that differ
    // only after them still clash.
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (keys[i]->id.compare(0, SIGN_NAME_SIZE, keys[j]->id, 0, SIGN_NAME_SIZE) == 0)
                throw std::invalid_argument("two keys share the block name of \"" + keys[i]->id + "\"");
    SignSha1 digest;
    Sign_update(&digest, data.data(), int32_t(data.size()));
    std::vector<uint8_t> out = data;
    for (const SigningKey* key : keys) {
        SignatureBlock block = signatureBlock(digest, *key, domain);
        out.insert(out.end(), block.begin(), block.end());
    }
    const uint8_t* found[SIGN_MAX_BLOCKS];
    int32_t count = SIGN_MAX_BLOCKS;
    int32_t signedLength = 0;
    Sign_find_blocks(out.data(), int32_t(out.size()), found, &count, &signedLength);
    if (signedLength != int32_t(data.size()))
        throw std::invalid_argument("the data ends with bytes that read as a signature block");
    return out;
}

void signFile(const std::string& path, const std::vector<const SigningKey*>& keys, const std::string& outPath) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    // The data is held in memory before anything is written, which lets the target be the input
    // file itself.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> signedData;
    try {
        signedData = signData(data, keys);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    const std::string target = outPath.empty() ? path : outPath;
    if (!writePublicFile(target, signedData.data(), signedData.size()))
        throw std::runtime_error("cannot replace " + target);
}

}  // namespace lyrkit
