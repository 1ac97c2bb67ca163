// Detectors of ZIP and RAR archives: their directories and samples of the
// data of every entry.
#include <algorithm>

#include "vet/digest_session.h"

namespace ContentDigest {

namespace {

constexpr int64_t WHOLE_ENTRY_LIMIT = 4095;
constexpr uint32_t TAIL_READ = 512;

// Compressed data: 256 bytes of every 1024 and the last 512 bytes.
bool digestSampledWithTail(DigestSession& s, int64_t from, int64_t length) {
    return s.digestSampled(from, from + length) >= 0 && s.feedRead(from + length - TAIL_READ, TAIL_READ);
}

}  // namespace

bool digestZip(DigestSession& s) {
    constexpr uint32_t END_RECORD_SEARCH_FROM = 4074;
    constexpr uint32_t END_RECORD_SEARCH_TO = 5;
    constexpr uint32_t CENTRAL_HEADER = 46;
    constexpr uint32_t LOCAL_HEADER = 30;
    unsigned char* b = s.buffer();
    int64_t size = s.size();
    if (size <= WHOLE_ENTRY_LIMIT) {
        s.feed(b, s.bytesRead());
        return true;
    }
    uint32_t count = 0;
    if (s.readHead(count, size - DigestSession::READ_SIZE, DigestSession::READ_SIZE) < 0) return false;
    uint32_t at = END_RECORD_SEARCH_FROM;
    while (le32(b + at) != 0x06054B50) {
        if (at == END_RECORD_SEARCH_TO) return true;  // keyed by the name alone
        --at;
    }
    int64_t cdPos = le32(b + at + 16);
    int64_t cdEnd = cdPos + le32(b + at + 12);
    int64_t localPos = 0;

    // Every entry takes at least one central header of the file.
    for (int64_t entries = size / CENTRAL_HEADER + 1; entries > 0; --entries) {
        if (!s.readFixed(cdPos, CENTRAL_HEADER)) return false;
        s.feed(b, CENTRAL_HEADER);
        int64_t compressed = le32(b + 20);
        uint32_t method = le16(b + 10);
        int64_t centralNames = int64_t(le16(b + 28)) + le16(b + 30) + le16(b + 32);
        if (s.digestRange(0, cdPos + CENTRAL_HEADER, cdPos + CENTRAL_HEADER + centralNames) < 0) return false;
        cdPos += CENTRAL_HEADER + centralNames;

        if (!s.readFixed(localPos, LOCAL_HEADER)) return false;
        s.feed(b, LOCAL_HEADER);
        int64_t localNames = int64_t(le16(b + 26)) + le16(b + 28);
        if (s.digestRange(0, localPos + LOCAL_HEADER, localPos + LOCAL_HEADER + localNames) < 0) return false;
        localPos += LOCAL_HEADER + localNames;

        if (compressed > WHOLE_ENTRY_LIMIT && method != 0) {
            if (!digestSampledWithTail(s, localPos, compressed)) return false;
        } else if (s.digestRange(0, localPos, localPos + compressed) < 0) {
            return false;
        }
        localPos += compressed;
        if (cdPos >= cdEnd) return true;
    }
    return false;
}

namespace {

constexpr uint32_t RAR_MARKER = 7;
constexpr uint32_t RAR_ARCHIVE_HEADER = 13;
constexpr uint32_t RAR_FILE_HEADER = 32;
constexpr uint32_t RAR_BLOCK_MIN = 7;
constexpr uint32_t RAR_MAX_NAME = 4094;
constexpr unsigned char RAR_FILE_BLOCK = 0x74;
constexpr uint32_t LONG_BLOCK = 0x8000;
constexpr uint32_t SOLID_CONTINUED = 0x10;
constexpr uint32_t FOLDER_BITS = 0xE0;
constexpr unsigned char METHOD_STORED = 0x30;

struct RarFileBlock {
    unsigned char fields[36] = {};  // as fed: widened to aligned fields
    int64_t dataStart = 0;
    int64_t packed = 0;
    uint32_t flags = 0;
    uint32_t nameLength = 0;
    unsigned char method = 0;
};

// Lays out the 32 header bytes at b with the gaps the digest has always had.
void widenFileHeader(const unsigned char* b, unsigned char* out) {
    std::copy(b, b + 3, out);             // CRC, type
    std::copy(b + 3, b + 15, out + 4);    // flags, head size, packed, unpacked
    out[16] = b[15];                      // host system
    std::copy(b + 16, b + 32, out + 20);  // file CRC, time, version, method, name length, attributes
}

}  // namespace

bool digestRar(DigestSession& s) {
    unsigned char* b = s.buffer();
    int64_t size = s.size();
    if (size <= 51) return false;
    if (!s.readFixed(RAR_MARKER, RAR_ARCHIVE_HEADER)) return false;
    unsigned char archive[16] = {};
    std::copy(b, b + 3, archive);            // CRC, type
    std::copy(b + 3, b + 9, archive + 4);    // flags, head size, reserved
    std::copy(b + 9, b + 13, archive + 12);  // reserved
    s.feed(archive, sizeof archive);
    int64_t pos = RAR_MARKER + le16(b + 5);

    // Every block takes at least 7 bytes of the file.
    for (int64_t blocks = size / RAR_BLOCK_MIN + 1; blocks > 0; --blocks) {
        uint32_t count = 0;
        if (s.readHead(count, pos, RAR_FILE_HEADER) < 0 || count < RAR_BLOCK_MIN) return true;
        uint32_t headSize = le16(b + 5);
        if (headSize < RAR_BLOCK_MIN) return true;
        uint32_t flags = le16(b + 3);
        int64_t packed = le32(b + 7);
        int64_t next = pos + headSize + ((flags & LONG_BLOCK) ? packed : 0);
        if (next <= pos) return true;
        if (b[2] != RAR_FILE_BLOCK) {
            pos = next;
            continue;
        }
        if (count < RAR_FILE_HEADER) return false;  // a file header cut short
        RarFileBlock file;
        widenFileHeader(b, file.fields);
        file.dataStart = pos + headSize;
        file.packed = packed;
        file.flags = flags;
        file.nameLength = le16(b + 26);
        file.method = b[25];
        s.feed(file.fields, sizeof file.fields);
        if (!s.feedRead(pos + RAR_FILE_HEADER, std::min(file.nameLength, RAR_MAX_NAME))) return false;

        if ((file.flags & FOLDER_BITS) == FOLDER_BITS) {
            // a folder has no data
        } else if (file.flags & SOLID_CONTINUED) {
            if (!s.feedRead(file.dataStart, static_cast<uint32_t>(std::min<int64_t>(file.packed, TAIL_READ))))
                return false;
        } else if (file.packed < int64_t(DigestSession::READ_SIZE) || file.method == METHOD_STORED) {
            if (s.digestRange(0, file.dataStart, file.dataStart + file.packed) < 0) return false;
        } else if (!digestSampledWithTail(s, file.dataStart, file.packed)) {
            return false;
        }
        pos = next;
    }
    return true;
}

}  // namespace ContentDigest
