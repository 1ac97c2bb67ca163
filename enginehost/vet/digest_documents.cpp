// Detectors of shell links, TrueType fonts, OLE2 compound files, compiled
// help files, setup information files and desktop.ini files.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "vet/digest_session.h"

namespace ContentDigest {

namespace {

bool isBlank(unsigned char c) {
    return c == ' ' || c == '\t';
}
unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// `word` (lower case) at p, without regard to ASCII case.
bool matchesWord(const unsigned char* p, const char* word, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (lowerAscii(p[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

}  // namespace

// Feeds the whole link with its changeable fields zeroed, so that links differing only in those
// get the same content bytes. The file must fit the buffer completely, because the fields are
// cleared there before the single feed.
bool digestLnk(DigestSession& s) {
    constexpr uint32_t HEADER_SIZE = 76;
    unsigned char* b = s.buffer();
    int64_t size = s.size();
    if (s.bytesRead() <= 103 || s.bytesRead() != size) return false;
    if (le32(b) != 0x4C || le32(b + 4) != 0x00021401 || le32(b + 8) != 0 || le32(b + 12) != 0xC0 ||
        le32(b + 16) != 0x46000000)
        return false;
    std::memset(b + 28, 0, 24);  // creation, access and write times
    int64_t p = HEADER_SIZE;
    // Bit 0 announces an item list after the header, led by its 16-bit size, which does not count
    // itself. For a size of 20, bytes 76 to 95 are zeroed, size field included, and p moves to 98.
    if (le32(b + 20) & 1) {
        uint32_t idListSize = le16(b + p);
        if (size < HEADER_SIZE + int64_t(idListSize)) return false;
        std::memset(b + p, 0, idListSize);
        p += idListSize + 2;
    }
    if (size - p <= 27) return false;
    uint32_t infoFlags = le32(b + p + 8);
    // Offsets whose flag bit is clear are unused, and zeroing them keeps leftover values out of
    // the key.
    if ((infoFlags & 1) == 0) {
        putLe32(b + p + 12, 0);
        putLe32(b + p + 16, 0);
    }
    if ((infoFlags & 2) == 0) putLe32(b + p + 20, 0);
    s.feed(b, s.bytesRead());
    return true;
}

// Recognises a font by the arithmetic of its directory, then feeds only that directory and the
// file size; the table data counts through the checksums the directory holds.
bool digestTrueType(DigestSession& s) {
    const unsigned char* b = s.buffer();
    uint32_t tables = be16(b + 4);
    uint32_t selector = be16(b + 8);
    if (selector >= 16) return false;  // 2^selector would exceed any table count
    if (tables < (1u << selector) || (2u << selector) < tables) return false;
    uint32_t directory = 12 + 16 * tables;
    if (s.bytesRead() < directory) return false;
    int64_t total = directory;
    // Each length is rounded up to a multiple of 4, such as 5 to 8, and summed in 64 bits so that
    // large lengths cannot wrap round to the file size.
    for (uint32_t i = 0; i < tables; ++i) total += (int64_t(be32(b + 12 + 16 * i + 12)) + 3) & ~int64_t(3);
    if (total != s.size()) return false;
    s.feed(b, directory);
    s.feedLe32(static_cast<uint32_t>(s.size()));
    return true;
}

// Feeds the header sector and the sectors of the directory stream, found by following its chain
// through the sector allocation table.
bool digestOle2(DigestSession& s) {
    constexpr uint32_t SECTOR = 512;
    constexpr uint32_t ENTRIES_PER_SECTOR = SECTOR / 4;
    constexpr uint32_t LISTED_TABLE_SECTORS = 109;
    constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
    constexpr uint32_t FIRST_SPECIAL = 0xFFFFFFFC;
    constexpr int MAX_DIRECTORY_SECTORS = 16;
    static const unsigned char MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    static const unsigned char OLD_MAGIC[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};

    unsigned char* b = s.buffer();
    if (s.bytesRead() < SECTOR) return false;
    if (std::memcmp(b, MAGIC, 8) != 0 && std::memcmp(b, OLD_MAGIC, 8) != 0) return false;
    // Accepts only 512-byte sectors (2^9) and files whose allocation table is fully listed in the
    // header, so no further list has to be followed.
    if (le32(b + 0x44) != END_OF_CHAIN || le16(b + 0x1E) != 9 || s.size() % SECTOR != 0) return false;
    s.feed(b, SECTOR);

    // Copied out now because the reads below replace the header in the buffer.
    std::array<uint32_t, LISTED_TABLE_SECTORS> tableSectors;
    for (uint32_t k = 0; k < LISTED_TABLE_SECTORS; ++k) tableSectors[k] = le32(b + 0x4C + 4 * k);
    std::array<std::unique_ptr<uint32_t[]>, LISTED_TABLE_SECTORS> tables;  // read once, freed on return

    uint32_t sector = le32(b + 0x30);
    for (int read = 0; sector != END_OF_CHAIN; ++read) {
        if (sector >= FIRST_SPECIAL || sector >= LISTED_TABLE_SECTORS * ENTRIES_PER_SECTOR) return false;
        // Also ends a chain that loops: 16 sectors are accepted, a 17th is not.
        if (read == MAX_DIRECTORY_SECTORS) return false;
        if (!s.readFixed(SECTOR * (int64_t(sector) + 1), SECTOR)) return false;
        s.feed(b, SECTOR);
        // Sector 300 has its successor in table sector 2 at index 44. The directory sector must be
        // fed before this, as loading a table reuses the buffer.
        uint32_t k = sector / ENTRIES_PER_SECTOR;
        if (!tables[k]) {
            if (!s.readFixed(SECTOR * (int64_t(tableSectors[k]) + 1), SECTOR)) return false;
            tables[k].reset(new uint32_t[ENTRIES_PER_SECTOR]);
            for (uint32_t i = 0; i < ENTRIES_PER_SECTOR; ++i) tables[k][i] = le32(b + 4 * i);
        }
        sector = tables[k][sector % ENTRIES_PER_SECTOR];
    }
    struct stat st;
    // Mode and size go in too, so a change of permissions alone alters what is digested; if fstat
    // fails, both are left out.
    if (::fstat(s.file().fd, &st) == 0) {
        s.feedLe32(static_cast<uint32_t>(st.st_mode));
        s.feedLe32(static_cast<uint32_t>(st.st_size));
    }
    return true;
}

namespace {

// Numbers of a directory chunk entry: 7 bits a byte, most significant first.
// Values are held below 2^40, far past any offset a read can reach.
bool readChmNumber(const unsigned char* chunk, uint32_t end, uint32_t& pos, uint64_t& value) {
    constexpr uint64_t HELD_BELOW = uint64_t(1) << 40;
    value = 0;
    for (;;) {
        if (pos >= end) return false;
        unsigned char byte = chunk[pos++];
        // Bytes 0x81 0x05 give 1 * 128 + 5 = 133. Capping at each step keeps the shift from
        // overflowing on long runs.
        value = std::min(HELD_BELOW, (value << 7) | (byte & 0x7F));
        if ((byte & 0x80) == 0) return true;
    }
}

struct ChmEntry {
    uint64_t offset = 0;
    uint64_t length = 0;
};

}  // namespace

// Feeds the file header, the directory header and the data of up to three entries looked up by
// name in a single directory chunk. The buffer is reused from step to step, so values still needed
// are taken from it before the next read.
bool digestChm(DigestSession& s) {
    constexpr uint32_t DIRECTORY_HEADER = 84;
    constexpr uint32_t MAX_CHUNK = 8192;
    constexpr uint32_t NAME_TAIL_AT = 20;
    constexpr uint32_t COMPARED_SPAN = 112;
    static const char CONTENT[] = "MSCompressed/Content";
    static const char CONTROL[] = "MSCompressed/ControlData";
    static const char RESET_TABLE[] =
        "MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";

    unsigned char* b = s.buffer();
    if (s.size() <= 207) return false;
    uint64_t dirOffset = le64(b + 72);
    int64_t base = le32(b + 4) != 2 ? le32(b + 88) : 0;
    s.feed(b, 96);

    const unsigned char* dir;
    if (dirOffset < s.bytesRead() && s.bytesRead() - dirOffset > DIRECTORY_HEADER) {
        dir = b + dirOffset;
    } else {
        uint32_t count = 0;
        if (dirOffset >= (uint64_t(1) << 31) || s.readHead(count, int64_t(dirOffset), 512) < 0 ||
            count < DIRECTORY_HEADER)
            return false;
        dir = b;
    }
    uint32_t chunkSize = le32(dir + 16);
    if (std::memcmp(dir, "ITSP", 4) != 0 || chunkSize > MAX_CHUNK || le32(dir + 44) > 4096) return false;
    s.feed(dir, DIRECTORY_HEADER);
    uint32_t root = le32(dir + 28);
    if (root == 0xFFFFFFFF) root = 0;

    uint32_t end = 0;
    // With dirOffset 120, root 1 and chunks of 4096 bytes the read starts at 120 + 84 + 4096 =
    // 4300. dir may point into the buffer this overwrites, so it is not used afterwards.
    if (s.readHead(end, int64_t(dirOffset) + DIRECTORY_HEADER + int64_t(root) * chunkSize, chunkSize) < 0)
        return false;
    if (std::memcmp(b, "PMGL", 4) != 0) return false;

    ChmEntry content, control, resetTable;
    for (uint32_t pos = 20; pos < end;) {
        uint32_t nameLength = b[pos++];
        uint32_t name = pos;
        if (end - pos < nameLength) break;
        pos += nameLength;
        uint64_t section, offset, length;
        if (!readChmNumber(b, end, pos, section) || !readChmNumber(b, end, pos, offset) ||
            !readChmNumber(b, end, pos, length))
            break;
        // 112 bytes cover the longest comparison: 20 skipped bytes plus the 86 of RESET_TABLE with
        // its terminator.
        if (end - name < COMPARED_SPAN || b[name] != ':' || b[name + 1] != ':') continue;
        const unsigned char* tail = b + name + NAME_TAIL_AT;
        ChmEntry* found = nullptr;
        // sizeof includes the terminating zero, so the byte after the name, the first of the
        // section number, must be 0.
        if (std::memcmp(tail, CONTENT, sizeof CONTENT) == 0)
            found = &content;
        else if (std::memcmp(tail, CONTROL, sizeof CONTROL) == 0)
            found = &control;
        else if (std::memcmp(tail, RESET_TABLE, sizeof RESET_TABLE) == 0)
            found = &resetTable;
        if (found != nullptr) *found = {offset, length};
    }

    constexpr int64_t CONTENT_SAMPLE = 4096;
    if (resetTable.offset != 0) {
        int64_t from = base + int64_t(resetTable.offset);
        if (s.digestRange(0, from, from + int64_t(resetTable.length)) < 0) return false;
    }
    if (content.offset != 0) {
        int64_t from = base + int64_t(content.offset);
        int64_t to = from + int64_t(content.length);
        // Long content is sampled at both ends; for 5000 bytes the samples cover 0 to 4095 and 904
        // to 4999 and overlap.
        if (content.length > CONTENT_SAMPLE - 1) {
            if (s.digestRange(0, from, from + CONTENT_SAMPLE) < 0 ||
                s.digestRange(0, to - CONTENT_SAMPLE, to) < 0)
                return false;
        } else if (s.digestRange(0, from, to) < 0) {
            return false;
        }
    }
    if (control.offset != 0) {
        int64_t from = base + int64_t(control.offset);
        if (s.digestRange(0, from, from + int64_t(control.length)) < 0) return false;
    }
    return true;
}

// Looks for a [version] line and, after it, a signature value between dollar signs. Parsing feeds
// nothing, so a file refused by it leaves the digest as it was.
bool digestInf(DigestSession& s) {
    static const char VERSION[] = "[version]";
    static const char SIGNATURE[] = "signature";
    constexpr uint32_t VERSION_LENGTH = sizeof VERSION - 1;
    constexpr uint32_t SIGNATURE_LENGTH = sizeof SIGNATURE - 1;

    const unsigned char* b = s.buffer();
    uint32_t bytes = s.bytesRead();
    // Fewer than 16 bytes would make bytes - 16 wrap below; 0xFEFF is the byte order mark of
    // UTF-16 text.
    if (bytes <= 15 || le16(b) == 0xFEFF) return false;
    unsigned char first = b[0];
    if (first != ' ' && first != '\t' && first != '\n' && first != '\r' && first != ';' && first != '[')
        return false;
    uint32_t len = bytes - 16;
    // More than 10 control characters in the first 256 bytes rule the file out as text; codes 9 to
    // 13, such as tab and line ends, do not count.
    if (len > 256) {
        int control = 0;
        for (uint32_t i = 0; i < 256; ++i)
            if (b[i] < 9 || (b[i] >= 14 && b[i] <= 31)) ++control;
        if (control > 10) return false;
    }

    uint32_t pos = 0;
    for (;; ++pos) {
        if (pos + VERSION_LENGTH > len) return false;
        if ((pos == 0 || b[pos - 1] == '\n') && matchesWord(b + pos, VERSION, VERSION_LENGTH)) break;
    }
    pos += VERSION_LENGTH;

    auto skipBlanks = [&] {
        while (pos < bytes && isBlank(b[pos])) ++pos;
    };
    // Signature="$CHICAGO$" followed by a line end passes. The quotes are optional and need not
    // pair up, but a value that runs to the end of the buffer without a line end is refused.
    for (;;) {
        while (pos + SIGNATURE_LENGTH <= bytes && !matchesWord(b + pos, SIGNATURE, SIGNATURE_LENGTH)) ++pos;
        if (pos + SIGNATURE_LENGTH > bytes) return false;
        pos += SIGNATURE_LENGTH;
        skipBlanks();
        if (pos >= bytes || b[pos] != '=') return false;
        ++pos;
        skipBlanks();
        if (pos < bytes && b[pos] == '"') ++pos;
        if (pos >= bytes || b[pos] != '$') return false;
        ++pos;
        while (pos < bytes && b[pos] != '$' && b[pos] != '\n') ++pos;
        if (pos >= bytes) return false;
        if (b[pos] == '\n') {
            ++pos;  // the value ends without a dollar sign: look on the next line
            continue;
        }
        ++pos;
        if (pos < bytes && b[pos] == '"') ++pos;
        skipBlanks();
        if (pos >= bytes || (b[pos] != '\r' && b[pos] != '\n')) return false;
        break;
    }
    return s.digestRange(bytes, bytes, s.size()) >= 0;
}

// The caller has checked that the buffer holds the entire file, so one feed covers it.
bool digestDesktopIni(DigestSession& s) {
    s.feed(s.buffer(), s.bytesRead());
    return true;
}

}  // namespace ContentDigest
