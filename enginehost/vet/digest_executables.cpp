// Detectors of DOS, NE and PE executables, ELF programs and DOS device drivers.
#include <algorithm>

#include "vet/digest_session.h"

namespace ContentDigest {

namespace {

constexpr int64_t MZ_MIN_SIZE = 64;
constexpr uint32_t DOS_HEADER_SIZE = 64;
constexpr uint32_t NEW_HEADER_IN_BUFFER = 0x800;
constexpr uint32_t STUB_HEADER_LIMIT = 0xFFF;
constexpr uint32_t PE_HEADER_DIGESTED = 248;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr int64_t WHOLE_FILE_LIMIT = 5000000;
constexpr uint32_t CODE_READ = 512;
constexpr uint32_t OVERLAY_SAMPLE = 4096;
constexpr int DOS_JUMPS_COUNTED = 3;

// Wraps to 20 bits, so a high segment can point back to the image start: 0xFFF0:0x0100 gives
// 0xFFF00 + 0x100 = 0x100000, which becomes 0.
uint32_t realModeAddress(uint32_t segment, uint32_t offset) {
    return (segment * 16 + offset) & 0xFFFFF;
}

// The PE header at `header` with `available` bytes of it in the buffer.
struct PeView {
    const unsigned char* header;
    uint32_t available;

    uint32_t sectionCount() const { return le16(header + 6); }
    uint32_t firstSection() const { return 24 + le16(header + 20); }
    bool sectionInside(uint32_t index) const {
        // Computed in 64 bits so that a large index cannot wrap. With an optional header of 224
        // bytes, section 0 starts at 248 and needs 288 bytes available.
        uint64_t end = uint64_t(firstSection()) + uint64_t(index + 1) * SECTION_HEADER_SIZE;
        return end <= available;
    }
    const unsigned char* section(uint32_t index) const {
        return header + firstSection() + index * SECTION_HEADER_SIZE;
    }

    // File offset of `rva`, 0 for none.
    int64_t rvaToOffset(uint32_t rva) const {
        if (rva < le32(header + 84)) return rva;
        for (uint32_t i = 0; i < sectionCount() && sectionInside(i); ++i) {
            const unsigned char* s = section(i);
            // The subtraction is unsigned: an rva of 0x500 against a section at 0x1000 gives
            // 0xFFFFF500, which exceeds an ordinary raw size, so the search moves on. An rva of
            // 0x1010 with raw data at 0x400 gives 0x410.
            uint32_t diff = rva - le32(s + 12);
            if (diff <= le32(s + 16)) return int64_t(le32(s + 20)) + diff;
        }
        return 0;
    }

    // End of the last section's raw data, 0 when a section header lies outside.
    int64_t rawEnd() const {
        int64_t end = 0;
        for (uint32_t i = 0; i < sectionCount(); ++i) {
            if (!sectionInside(i)) return 0;
            const unsigned char* s = section(i);
            end = std::max(end, int64_t(le32(s + 20)) + int64_t(le32(s + 16)));
        }
        return end;
    }

    // Reads section 0 without a check, so sectionInside(0) must hold first. An entry of 0 does not
    // count as outside; the end of the section's virtual range does.
    bool irregular() const {
        const unsigned char* s = section(0);
        uint32_t entry = le32(header + 40);
        uint32_t start = le32(s + 12);
        uint32_t virtualSize = le32(s + 8);
        bool entryOutside = entry != 0 && (entry < start || uint64_t(entry) >= uint64_t(start) + virtualSize);
        return (le32(s + 36) & 0x80000000u) != 0 || entryOutside || le32(s + 16) < virtualSize;
    }

    // Fields that change between builds of the same code.
    void clearBuildFields(unsigned char* h) const {
        putLe32(h + 8, 0);  // TimeDateStamp
        h[26] = 0;          // linker version
        h[27] = 0;
        putLe32(h + 32, 0);   // SizeOfInitializedData
        putLe32(h + 36, 0);   // SizeOfUninitializedData
        putLe32(h + 88, 0);   // CheckSum
        putLe32(h + 136, 0);  // resource directory
        putLe32(h + 140, 0);
    }
};

bool digestPe(DigestSession& s, unsigned char* header, uint32_t available) {
    PeView pe{header, available};
    if (!pe.sectionInside(0)) return false;
    int64_t size = s.size();
    // An irregular file is keyed by all its bytes, because its entry code alone says too little
    // about it; above 5,000,000 bytes it gets no key.
    if (pe.irregular()) {
        if (size > WHOLE_FILE_LIMIT) return false;
        return s.digestRange(0, 0, size) >= 0;
    }
    pe.clearBuildFields(header);
    s.feed(header, PE_HEADER_DIGESTED);

    // Everything needed from the header is taken here, before the first feedRead: that call reads
    // into the same buffer `header` points to and would overwrite it.
    int64_t rawEnd = pe.rawEnd();
    int64_t entry = pe.rvaToOffset(le32(header + 40));
    uint32_t relocationSize = le32(header + 164);
    int64_t relocations = relocationSize != 0 ? pe.rvaToOffset(le32(header + 160)) : 0;
    uint32_t exportSize = le32(header + 124);
    int64_t exports = exportSize != 0 ? pe.rvaToOffset(le32(header + 120)) : 0;

    if (entry != 0 && !s.feedRead(entry, CODE_READ)) return false;
    if (relocations != 0 && !s.feedRead(relocations, std::min(relocationSize, CODE_READ))) return false;
    if (exports != 0 && s.digestRange(0, exports, exports + exportSize) < 0) return false;
    if (rawEnd != 0) {
        // The overlay is what follows the sections. With 4095 bytes it is fed once as a whole;
        // with 4096 both samples cover the same bytes, which are fed twice. A rawEnd past the end
        // of the file makes it negative and also takes the sampling branch.
        int64_t overlay = size - rawEnd;
        if (overlay < 0 || overlay >= int64_t(OVERLAY_SAMPLE)) {
            if (s.digestRange(0, rawEnd, rawEnd + OVERLAY_SAMPLE) < 0) return false;
            if (s.digestRange(0, size - OVERLAY_SAMPLE, size) < 0) return false;
        } else if (s.digestRange(0, rawEnd, rawEnd + overlay) < 0) {
            return false;
        }
    }
    return true;
}

// Entry code of the DOS program, following at most two near jumps or calls.
bool digestDosEntry(DigestSession& s, uint32_t dosEntry) {
    int64_t offset = dosEntry;
    uint32_t count = 0;
    int jumps = 0;
    for (;;) {
        // An entry or jump target at or past the end of the file feeds nothing, yet is no failure.
        if (offset >= s.size()) return true;
        if (s.readHead(count, offset, CODE_READ) < 0) return false;
        const unsigned char* b = s.buffer();
        int64_t next = offset;
        if ((b[0] == 0xE9 || b[0] == 0xE8) && le16(b + 1) != 0) {
            // The displacement counts from the end of the 3-byte instruction and wraps at 64 KB:
            // 0xFFF0 at offset 0x200 gives 0x101F3, cut to 0x1F3, a jump backwards.
            next = (le16(b + 1) + offset + 3) & 0xFFFF;
            // The third jump is counted but not followed, so the buffer still holds the code at
            // the second target. This also ends jumps that go in a circle.
            if (++jumps == DOS_JUMPS_COUNTED) break;
        }
        if (next == offset) break;
        offset = next;
    }
    s.feed(s.buffer(), count);
    return true;
}

// The load module past the header and whatever follows it: a DOS program
// keeps its code and data there, and what a virus appends lands there too.
bool digestDosImage(DigestSession& s, int64_t from) {
    const int64_t size = s.size();
    if (from >= size) return true;
    // The limit applies to the image without its header. A larger image is still keyed, by its
    // first and last 4096 bytes.
    if (size - from <= WHOLE_FILE_LIMIT) return s.digestRange(0, from, size) >= 0;
    return s.digestRange(0, from, from + OVERLAY_SAMPLE) >= 0 && s.digestRange(0, size - OVERLAY_SAMPLE, size) >= 0;
}

}  // namespace

// Needs readStart to have run, as the buffer must hold the start of the file. The DOS header is
// fed first, then the stub, then the NE or PE parts; a file with neither signature goes on as a
// plain DOS program.
bool digestMz(DigestSession& s) {
    if (s.size() < MZ_MIN_SIZE) return false;
    unsigned char* b = s.buffer();
    // Clears the header checksum in the buffer only; later range reads still deliver the file's
    // own bytes.
    b[0x12] = 0;
    b[0x13] = 0;
    s.feed(b, DOS_HEADER_SIZE);
    // File offset of the entry point: CS:IP lies relative to the load module, which follows the
    // header. With CS 0, IP 0x10 and 4 header paragraphs it is 0x10 + 64 = 0x50.
    uint32_t dosEntry = realModeAddress(le16(b + 0x16), le16(b + 0x14)) + 16 * le16(b + 0x08);
    // At least 64, so that a header of 2 paragraphs (32 bytes) does not bring the bytes already
    // fed into the image again.
    const int64_t imageStart = std::max<int64_t>(DOS_HEADER_SIZE, 16 * int64_t(le16(b + 0x08)));

    bool stubDigested = false;
    if (le16(b + 0x18) == 0x40) {
        uint32_t newHeader = le32(b + 0x3C);
        // The subtraction is unsigned, so only entries from 3584 to 4096 fail the first test. An
        // entry of 5000 wraps to a huge value and passes, but then lies beyond stubEnd and feeds
        // nothing.
        if (uint32_t(4096 - dosEntry) > 512 && newHeader <= STUB_HEADER_LIMIT) {
            stubDigested = true;
            uint32_t stubEnd = std::min(newHeader, s.bytesRead());
            if (stubEnd > dosEntry) s.feed(b + dosEntry, stubEnd - dosEntry);
        }
        unsigned char* header;
        uint32_t available;
        // Up to 0x800 a full first read still holds 2048 bytes from the header on. Further out the
        // header is read anew over the DOS header, which is why the entry, image start and stub
        // were dealt with above.
        if (newHeader <= NEW_HEADER_IN_BUFFER) {
            header = b + newHeader;
            available = s.bytesRead() > newHeader ? s.bytesRead() - newHeader : 0;
        } else {
            if (s.readHead(available, newHeader, DigestSession::READ_SIZE) < 0) return false;
            header = b;
        }
        // The letters "NE" read as a little-endian number; 0x4550 below is "PE".
        if (le16(header) == 0x454E) {
            s.feed(header, std::min<uint32_t>(available, 64));
            return true;
        } else if (le16(header) == 0x4550) {
            return digestPe(s, header, available);
        }
    }
    // The entry code is read again from the file, since the buffer may hold the bytes at newHeader
    // by now.
    if (!stubDigested && !digestDosEntry(s, dosEntry)) return false;
    return digestDosImage(s, imageStart);
}

bool digestElf(DigestSession& s) {
    const unsigned char* b = s.buffer();
    uint32_t type = le16(b + 16);
    uint32_t machine = le16(b + 18);
    uint32_t phnum = le16(b + 44);
    uint32_t phoff = le32(b + 28);
    if (s.bytesRead() < 52 || (type != 2 && type != 3) || (machine != 3 && machine != 6) ||
        le32(b + 20) != 1 || phnum == 0 || phoff > 4074)
        return false;
    // The entry is a virtual address, turned into a file offset through the first segment
    // containing it: entry 0x8048100 in a segment at 0x8048000 with file offset 0 gives 0x100.
    // Without a match the offset stays 0.
    uint32_t entry = le32(b + 24);
    int64_t entryOffset = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        uint64_t at = uint64_t(phoff) + uint64_t(i) * 32;
        // Program headers are looked up in the first read only; one that reaches past it before a
        // match is found refuses the file.
        if (at + 32 > s.bytesRead()) return false;
        const unsigned char* ph = b + at;
        uint32_t vaddr = le32(ph + 8);
        if (vaddr < entry && uint64_t(entry) < uint64_t(vaddr) + le32(ph + 16)) {
            entryOffset = int64_t(entry - vaddr) + le32(ph + 4);
            break;
        }
    }
    // Fed before feedRead, which overwrites the buffer.
    s.feed(b, 52);
    return s.feedRead(entryOffset, CODE_READ);
}

bool digestDosDriver(DigestSession& s) {
    constexpr int MAX_HEADERS = 10;
    const unsigned char* b = s.buffer();
    uint32_t headerBytes = s.bytesRead();
    for (int header = 1;; ++header) {
        // The three offsets are copied out because the reads of the two routines replace the
        // header in the buffer.
        uint32_t next = le16(b);
        uint32_t strategy = le16(b + 6);
        uint32_t interrupt = le16(b + 8);
        if (headerBytes <= 11 || s.size() >= 0x10000 || le16(b + 2) != 0xFFFF || strategy >= s.size() ||
            interrupt >= s.size())
            return false;
        s.feed(b, 10);
        if (!s.feedRead(strategy, CODE_READ) || !s.feedRead(interrupt, CODE_READ)) return false;
        // The cap ends a chain that points back at itself, and such a file still gets a key.
        if (next == 0xFFFF || header == MAX_HEADERS) return true;
        // A link past the end of the file reads 0 bytes, and the length check of the next round
        // refuses it.
        if (s.readHead(headerBytes, next, CODE_READ) < 0) return false;
    }
}

}  // namespace ContentDigest
