/*
 * Computes the 8-byte key of a file by running MD5 over optional caller bytes, the file's
 * lower-cased name and whatever the format detectors feed. One session carries the read buffer and
 * the MD5 state through the steps: the start of the file is read, the state initialised, then
 * caller bytes, name and content go in, in that order. Detectors share the buffer and may
 * overwrite it, so their order and the order of feeding are both part of the key's definition. The
 * 16-byte digest is finally folded in half.
 */
#include "vet/content_digest.h"

#include <cstring>

#include "vet/digest_session.h"
#include "vet/md5_provider.h"

namespace ContentDigest {

namespace {

constexpr uint32_t NAME_DIGESTED = 766;
constexpr int64_t OLE2_MIN_SIZE = 4096;
constexpr int64_t DOS_DRIVER_MAX_SIZE = 0xFFFF;
constexpr int64_t INF_MAX_SIZE = 0x7FFF;

// Lowers ASCII letters only, whatever the locale, and takes at most the first 766 bytes; names
// that differ only beyond those feed the same bytes.
void feedName(DigestSession& s, const char* name, size_t length) {
    char lower[NAME_DIGESTED];
    size_t n = length < NAME_DIGESTED ? length : NAME_DIGESTED;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    s.feed(lower, static_cast<uint32_t>(n));
}

bool isDesktopIni(const char* name, size_t length) {
    static const char DESKTOP_INI[] = "desktop.ini";
    if (length != sizeof(DESKTOP_INI) - 1) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != DESKTOP_INI[i]) return false;
    }
    return true;
}

// The detectors in their fixed order; each sees the buffer as the ones
// before it left it.
bool detect(DigestSession& s, const char* name, size_t nameLength, uint32_t flags) {
    const unsigned char* b = s.buffer();
    // A matching signature only nominates a detector; one that answers false passes the file on to
    // the later tests.
    if (le16(b) == 0x5A4D || le16(b) == 0x4D5A) {
        if (digestMz(s)) return true;
    }
    if (le32(b) == 0x0000004C && digestLnk(s)) return true;
    if (le32(b) == 0x00000100 && digestTrueType(s)) return true;
    if (le32(b) == 0x464C457F && digestElf(s)) return true;
    if (s.size() >= OLE2_MIN_SIZE && (le32(b) == 0xE011CFD0 || le32(b) == 0x0DFC110E) && digestOle2(s))
        return true;
    if (s.size() <= DOS_DRIVER_MAX_SIZE && le16(b + 2) == 0xFFFF && digestDosDriver(s)) return true;
    if ((flags & SKIP_ARCHIVES) == 0) {
        if (le32(b) == 0x46535449 && digestChm(s)) return true;
        if (le32(b) == 0x04034B50 && digestZip(s)) return true;
        if (le32(b) == 0x21726152 && digestRar(s)) return true;
    }
    // No signature is tested here, so each small file that got this far is handed to the parser.
    if (s.size() <= INF_MAX_SIZE && digestInf(s)) return true;
    if (b[0] == 0x5B && s.bytesRead() == s.size() && isDesktopIni(name, nameLength) && digestDesktopIni(s))
        return true;
    return false;
}

}  // namespace

int computeKey(const DigestFile& file, unsigned char* key, uint32_t keyLength, const void* extra,
               uint32_t extraLength, uint32_t flags) {
    if (keyLength != KEY_LENGTH || key == nullptr) return DigestResult::BAD_ARGUMENT;
    if (file.size < 0) return DigestResult::UNSUPPORTED;
    if (file.size == 0) {
        std::memset(key, 0, KEY_LENGTH);
        return DigestResult::OK;
    }

    const Md5Provider& md5 = md5Provider();
    alignas(8) unsigned char context[Md5Provider::CONTEXT_SIZE];
    DigestSession session(file, md5, context);
    int rc = session.readStart();
    if (rc < 0) return rc;
    if (!md5.init(context, md5.contextSize, Md5Provider::DIGEST_LENGTH, 0)) return DigestResult::READ_FAILED;
    if (extra != nullptr && extraLength != 0) session.feed(extra, extraLength);

    // Bounded, so a name that fills its field without a terminator is not read past its end.
    size_t nameLength = strnlen(file.name, DigestFile::NAME_CAPACITY);
    feedName(session, file.name, nameLength);
    if (!detect(session, file.name, nameLength, flags)) return DigestResult::UNSUPPORTED;

    unsigned char digest[Md5Provider::DIGEST_LENGTH];
    int32_t digestLength = Md5Provider::DIGEST_LENGTH;
    if (!md5.peekFinal(context, &digestLength, digest)) return DigestResult::READ_FAILED;
    // With digest[0] = 0x12 and digest[8] = 0x34, key[0] becomes 0x26.
    for (uint32_t i = 0; i < KEY_LENGTH; ++i) key[i] = digest[i] ^ digest[i + KEY_LENGTH];
    return DigestResult::OK;
}

}  // namespace ContentDigest
