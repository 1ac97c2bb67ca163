// Signing data files for the checker: the data, then one 64-byte block per
// key, all signing the same data.
#ifndef LYR_KIT_SIGNER_H
#define LYR_KIT_SIGNER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit_domain.h"
#include "kit_keys.h"
#include "sign/sign.h"

namespace lyrkit {

using SignatureBlock = std::array<uint8_t, SIGN_BLOCK_SIZE>;

// The block of one key for data whose finished digest is given. The nonce
// is derived from the secret and the digest, so signing is reproducible.
SignatureBlock signatureBlock(const SignSha1& dataDigest, const SigningKey& key,
                              const Domain& domain = kitDomain());

// The signed form of the data. Throws std::invalid_argument for no keys,
// more than 20, two keys of the same block name, empty or oversized data,
// or data whose end already reads as a signature block (the checker would
// take it for part of the run).
std::vector<uint8_t> signData(const std::vector<uint8_t>& data, const std::vector<const SigningKey*>& keys,
                              const Domain& domain = kitDomain());

// Signs a file into outPath (the file itself when empty) through a
// temporary file and a rename, so a failure leaves the original intact.
// Throws std::runtime_error with the reason.
void signFile(const std::string& path, const std::vector<const SigningKey*>& keys,
              const std::string& outPath = std::string());

}  // namespace lyrkit

#endif
