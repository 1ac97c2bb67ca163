/*
 * Signs and verifies 32-byte digests on an elliptic curve and makes the keys for it. The byte
 * functions decode their input and hand numbers to signNumbers, verifyNumbers or publicPoint,
 * which use the curve for points and its order field for arithmetic modulo q. Random secrets come
 * from randomBelow, which draws on randomBytes.
 */
#include "gost3410.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "secure_clear.h"

namespace VXUPD {
namespace gost {

namespace {

bool inScalarRange(const Curve& curve, const U256& v) {
    return !u256IsZero(v) && u256Compare(v, curve.q()) < 0;
}

// e = digest mod q, with 0 replaced by 1.
U256 reduceDigest(const Curve& curve, const U256& e) {
    // A digest equal to q reduces to 0 and becomes 1. Verification divides by e, so it must not be
    // 0, and the signer has to apply the same rule to get matching numbers.
    U256 r = curve.order().reduce(e);
    if (u256IsZero(r)) r = u256FromWord(1);
    return r;
}

}  // namespace

const char* verifyStatusText(VerifyStatus status) {
    switch (status) {
    case VerifyStatus::Valid: return "valid";
    case VerifyStatus::BadLength: return "wrong length";
    case VerifyStatus::BadKey: return "bad public key";
    case VerifyStatus::BadSignatureRange: return "r or s out of range";
    case VerifyStatus::Mismatch: return "signature does not hold";
    }
    return "unknown";
}

// Loops because getrandom may deliver fewer bytes than asked. On an error other than an
// interruption, /dev/urandom supplies the rest, continuing at p so that bytes already received are
// kept. After false the buffer may be partly filled.
bool randomBytes(void* buffer, size_t size) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return false;
            while (size > 0) {
                ssize_t got = read(fd, p, size);
                if (got < 0 && errno == EINTR) continue;
                // End of file counts as failure too; otherwise the loop would never finish.
                if (got <= 0) {
                    close(fd);
                    return false;
                }
                p += got;
                size -= size_t(got);
            }
            close(fd);
            return true;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool randomBelow(const U256& m, U256& out) {
    int top = 255;
    while (top >= 0 && !u256Bit(m, top)) --top;
    // top below 1 means m is 0 or 1, which leaves no number in [1, m-1].
    if (top < 1) return false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint8_t bytes[32];
        if (!randomBytes(bytes, sizeof bytes)) return false;
        U256 v = u256FromLittleEndian(bytes);
        secureClear(bytes, sizeof bytes);
        // Cutting v to the bit length of m makes a hit likely. For m = 5, top is 2, draws run from
        // 0 to 7, and 1 to 4 are kept. Redrawing keeps the result uniform, whereas reducing modulo
        // m would favour some values.
        for (int bit = 255; bit > top; --bit) v.w[bit >> 5] &= ~(1u << (bit & 31));
        if (!u256IsZero(v) && u256Compare(v, m) < 0) {
            out = v;
            secureClear(&v, sizeof v);
            return true;
        }
    }
    return false;
}

bool publicPoint(const Curve& curve, const U256& d, AffinePoint& key) {
    if (!inScalarRange(curve, d)) return false;
    key = curve.multiply(d, curve.base());
    return !key.infinity;
}

// With a given k, a zero r or s means failure, since another attempt would yield the same numbers;
// with random k up to 100 attempts are made. r and s may have been written even when the result is
// false.
bool signNumbers(const Curve& curve, const U256& d, const U256& e, const U256* k, U256& r, U256& s) {
    if (!inScalarRange(curve, d)) return false;
    const ModField& fq = curve.order();
    U256 ee = reduceDigest(curve, e);
    for (int attempt = 0; attempt < 100; ++attempt) {
        U256 kk;
        if (k != nullptr) {
            if (!inScalarRange(curve, *k)) return false;
            kk = *k;
        } else if (!randomBelow(curve.q(), kk)) {
            return false;
        }
        AffinePoint c = curve.multiply(kk, curve.base());
        r = fq.reduce(c.x);
        if (u256IsZero(r)) {
            if (k != nullptr) return false;
            continue;
        }
        // s = (r d + k e) mod q
        U256 rd = fq.mul(fq.toForm(r), fq.toForm(d));
        // Both factors are put in form, so the products and their sum stay in form and one
        // fromForm brings s back.
        U256 ke = fq.mul(fq.toForm(kk), fq.toForm(ee));
        s = fq.fromForm(fq.add(rd, ke));
        secureClear(&kk, sizeof kk);
        secureClear(&rd, sizeof rd);
        secureClear(&ke, sizeof ke);
        if (!u256IsZero(s)) return true;
        if (k != nullptr) return false;
    }
    return false;
}

VerifyStatus verifyNumbers(const Curve& curve, const AffinePoint& key, const U256& e, const U256& r,
                           const U256& s) {
    // The range and curve checks come first because the field operations need operands below q and
    // the point arithmetic needs a point on the curve.
    if (!inScalarRange(curve, r) || !inScalarRange(curve, s)) return VerifyStatus::BadSignatureRange;
    if (!curve.onCurve(key)) return VerifyStatus::BadKey;
    const ModField& fq = curve.order();
    U256 v = fq.inverse(fq.toForm(reduceDigest(curve, e)));
    // From s = r d + k e follows k = s/e - r d/e = z1 + z2 d, so a valid signature leads back to
    // the signer's point. With q = 7, d = 3, k = 2, e = 4, r = 5: s = 2, z1 = 4, z2 = 4, and 4 + 4
    // * 3 = 16 = 2 mod 7.
    U256 z1 = fq.fromForm(fq.mul(fq.toForm(s), v));
    U256 z2 = fq.fromForm(fq.mul(fq.neg(fq.toForm(r)), v));
    AffinePoint c = curve.multiplyTwo(z1, z2, key);
    // The point at infinity has no x to compare with r.
    if (c.infinity) return VerifyStatus::Mismatch;
    return u256Equal(fq.reduce(c.x), r) ? VerifyStatus::Valid : VerifyStatus::Mismatch;
}

void encodePublicKey(const AffinePoint& key, uint8_t out[kPublicKeySize]) {
    u256ToLittleEndian(key.x, out);
    u256ToLittleEndian(key.y, out + 32);
}

AffinePoint decodePublicKey(const uint8_t in[kPublicKeySize]) {
    // Nothing is checked here; verifyNumbers tests the point before using it.
    return AffinePoint{u256FromLittleEndian(in), u256FromLittleEndian(in + 32), false};
}

void encodeSignature(const U256& r, const U256& s, uint8_t out[kSignatureSize]) {
    u256ToBigEndian(s, out);
    u256ToBigEndian(r, out + 32);
}

void decodeSignature(const uint8_t in[kSignatureSize], U256& r, U256& s) {
    s = u256FromBigEndian(in);
    r = u256FromBigEndian(in + 32);
}

U256 digestNumber(const uint8_t digest[32]) { return u256FromLittleEndian(digest); }

VerifyStatus verify3410(const Curve& curve, const uint8_t* key, size_t keySize, const uint8_t* digest,
                        size_t digestSize, const uint8_t* signature, size_t signatureSize) {
    // Null pointers are reported as BadLength as well.
    if (key == nullptr || digest == nullptr || signature == nullptr || keySize != kPublicKeySize ||
        digestSize != 32 || signatureSize != kSignatureSize)
        return VerifyStatus::BadLength;
    U256 r, s;
    decodeSignature(signature, r, s);
    return verifyNumbers(curve, decodePublicKey(key), digestNumber(digest), r, s);
}

bool sign3410(const Curve& curve, const uint8_t privateKey[kPrivateKeySize], const uint8_t digest[32],
              uint8_t signature[kSignatureSize]) {
    U256 d = u256FromLittleEndian(privateKey);
    U256 r, s;
    bool ok = signNumbers(curve, d, digestNumber(digest), nullptr, r, s);
    secureClear(&d, sizeof d);
    // The signature buffer is written only on success.
    if (ok) encodeSignature(r, s, signature);
    return ok;
}

bool publicKeyFor(const Curve& curve, const uint8_t privateKey[kPrivateKeySize],
                  uint8_t publicKey[kPublicKeySize]) {
    U256 d = u256FromLittleEndian(privateKey);
    AffinePoint q;
    bool ok = publicPoint(curve, d, q);
    secureClear(&d, sizeof d);
    if (ok) encodePublicKey(q, publicKey);
    return ok;
}

bool makeKeyPair(const Curve& curve, uint8_t privateKey[kPrivateKeySize], uint8_t publicKey[kPublicKeySize]) {
    U256 d;
    if (!randomBelow(curve.q(), d)) return false;
    AffinePoint q;
    bool ok = publicPoint(curve, d, q);
    // Both halves are written together, so a failure leaves both output buffers untouched.
    if (ok) {
        u256ToLittleEndian(d, privateKey);
        encodePublicKey(q, publicKey);
    }
    secureClear(&d, sizeof d);
    return ok;
}

}  // namespace gost
}  // namespace VXUPD
