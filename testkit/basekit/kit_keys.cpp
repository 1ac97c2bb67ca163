/*
 * Derives signing keys from seed texts and packs their public halves into checksummed binary
 * records. The secret alone determines the public numbers, so a key file stores just the id and
 * the secret, and parsing computes the record again. Both makeKey and parseKeyFile end in
 * keyRecord, which checks the id's length for them.
 */
#include "kit_keys.h"

#include <sstream>
#include <stdexcept>

#include "sign/sign.h"

namespace lyrkit {

namespace {

void putLE(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> keyRecord(const std::string& id, const BigNum& secret, const Domain& domain,
                               int32_t version) {
    if (id.size() < SIGN_KEY_MIN_ID || id.size() > SIGN_ID_SIZE)
        throw std::invalid_argument("key id must have 23 to 128 characters");
    const size_t size = 12 + id.size() + 3 * SIGN_NUM_BYTES;
    std::vector<uint8_t> record(size, 0);
    putLE(record, 4, uint32_t(size), 2);
    putLE(record, 6, uint32_t(version), 4);
    putLE(record, 10, uint32_t(id.size()), 2);
    for (size_t i = 0; i < id.size(); ++i) record[12 + i] = uint8_t(id[i]);
    // g has order q, so g^(q - x) equals g^-x without a modular inverse. The secret must not
    // exceed q, or the subtraction throws.
    BigNum y = powMod(domain.g, domain.q - secret, domain.p);
    size_t at = 12 + id.size();
    for (int j = 0; j < 3; ++j, at += SIGN_NUM_BYTES) {
        std::vector<uint8_t> bytes = toMontgomery(y, domain.p).toBytesLE(SIGN_NUM_BYTES);
        std::copy(bytes.begin(), bytes.end(), record.begin() + long(at));
        // Raises y to 2^24 for the next number; y itself stays in plain form, and just the stored
        // copy is converted.
        y = powMod(y, BigNum(1) << 24, domain.p);
    }
    // Must come last, since the sum covers the bytes written above.
    resealKeyRecord(record);
    return record;
}

void resealKeyRecord(std::vector<uint8_t>& record) {
    uint32_t sum = 0;
    // Starts at 4 to leave out the checksum field itself.
    for (size_t i = 4; i < record.size(); ++i) sum += record[i];
    putLE(record, 0, sum, 4);
}

std::string keyText(const std::vector<uint8_t>& record) {
    // Three bytes become four characters; the 4 extra leave room for rounding, and the text is
    // then cut to the length returned.
    std::string text(record.size() * 4 / 3 + 4, '\0');
    int32_t n = Sign_encode_text(record.data(), int32_t(record.size()), &text[0], int32_t(text.size()));
    text.resize(size_t(n));
    return "0001" + text;
}

SigningKey makeKey(const std::string& id, const std::string& seed, const Domain& domain) {
    // The id plays no part in the secret: the same seed under another id gives the same secret but
    // a different record.
    SeededRandom random("key secret: " + seed);
    SigningKey key;
    key.id = id;
    key.secret = random.below(BigNum(1), domain.q);
    key.record = keyRecord(id, key.secret, domain);
    return key;
}

// Takes the domain as an argument so that a key can be made over freshly generated parameters,
// without going through kitDomain.
SigningKey makeKitKey(KitKey which, const Domain& domain) {
    // Test keys: their secrets follow from these seeds, so they are public.
    switch (which) {
    case KitKey::A:
        return makeKey("LyrKit test key A, extra", "lyr-basekit key A", domain);
    case KitKey::B:
        return makeKey("LyrKit test key B, extra", "lyr-basekit key B", domain);
    default:
        return makeKey("LyrKit test key built-in", "lyr-basekit key built-in", domain);
    }
}

const SigningKey& kitKey(KitKey which) {
    // The first call builds all three keys, whichever is asked for; later calls return references
    // to the same objects.
    static const SigningKey builtin = makeKitKey(KitKey::Builtin, kitDomain());
    static const SigningKey a = makeKitKey(KitKey::A, kitDomain());
    static const SigningKey b = makeKitKey(KitKey::B, kitDomain());
    return which == KitKey::A ? a : which == KitKey::B ? b : builtin;
}

std::string formatKeyFile(const SigningKey& key) {
    return "id=" + key.id + "\nsecret=" + key.secret.toHex() + "\n";
}

SigningKey parseKeyFile(const std::string& text, const Domain& domain) {
    SigningKey key;
    std::istringstream in(text);
    std::string line;
    bool haveSecret = false;
    // Lines with other prefixes are skipped, and of repeated lines the last one counts.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 3, "id=") == 0) {
            key.id = line.substr(3);
        } else if (line.compare(0, 7, "secret=") == 0) {
            key.secret = BigNum::fromHex(line.substr(7));
            haveSecret = true;
        }
    }
    // Accepts 1 to q - 1, the same range makeKey draws from.
    if (!haveSecret || key.secret.isZero() || key.secret >= domain.q)
        throw std::runtime_error("key file has no valid secret");
    key.record = keyRecord(key.id, key.secret, domain);
    return key;
}

}  // namespace lyrkit
