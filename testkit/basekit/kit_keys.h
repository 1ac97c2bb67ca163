// Keys of the base kit. These are test stand-ins, not the product's keys:
// their private halves are derived from seeds written in this repository,
// so anyone can sign with them. They never leave testkit/.
#ifndef LYR_KIT_KEYS_H
#define LYR_KIT_KEYS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kit_bignum.h"
#include "kit_domain.h"

namespace lyrkit {

struct SigningKey {
    std::string id;               // 23 to 128 characters; the first 22 name the key in blocks
    BigNum secret;                // x
    std::vector<uint8_t> record;  // the public key record (binary form)
};

// A key whose secret is drawn from the seed text.
SigningKey makeKey(const std::string& id, const std::string& seed, const Domain& domain = kitDomain());

// The public record of y = g^-x: header, id, then y, y^(2^24), y^(2^48) in
// Montgomery form. The checksum covers everything after itself.
std::vector<uint8_t> keyRecord(const std::string& id, const BigNum& secret, const Domain& domain,
                               int32_t version = 1);
// Fixes the checksum field after the record was changed.
void resealKeyRecord(std::vector<uint8_t>& record);
// The text form "0001" + the record in the 6-bit text form.
std::string keyText(const std::vector<uint8_t>& record);

enum class KitKey { Builtin, A, B };
SigningKey makeKitKey(KitKey which, const Domain& domain);
// The kit's keys over the committed parameters.
const SigningKey& kitKey(KitKey which);

// Private key files of the kit's tools: "id=<text>" and "secret=<hex>" lines.
std::string formatKeyFile(const SigningKey& key);
// Throws std::runtime_error on a malformed file.
SigningKey parseKeyFile(const std::string& text, const Domain& domain = kitDomain());

}  // namespace lyrkit

#endif
