/*
 * Builds binary file samples in memory, each returned as a std::string, with fixed header values
 * and caller-chosen fields at the offsets their formats define. The writing helpers extend the
 * string whenever an offset lies past its end, so a generator can patch a prepared header or
 * append with the same calls. Sizes and offsets are taken from the pieces themselves, and several
 * are read at the moment a string has just the right length, so the order of the statements
 * matters. Filler comes from noise() with fixed seeds, and no state is kept between calls, so
 * equal arguments give equal bytes.
 */
#include "digest_fixtures.h"

#include <algorithm>

namespace fixtures {

namespace {

// Only lengthens: a string that already reaches `end` keeps its size, so later writes into a
// finished header cannot cut it.
void grow(std::string& s, size_t end) {
    if (s.size() < end) s.resize(end, '\0');
}

// Rounds up to a multiple of `a` by integer division, so `a` need not be a power of two but must
// not be zero. For example, 0x201 with 0x200 gives 0x400, while 0x200 and 0 stay as they are.
uint32_t alignUp(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// Overwrites in place and never shifts what follows, because the replaced range is as long as
// `bytes`. Growing first matters: replace() throws when `at` lies beyond the end of the string.
void place(std::string& s, size_t at, const std::string& bytes) {
    grow(s, at + bytes.size());
    s.replace(at, bytes.size(), bytes);
}

std::string fitted(const std::string& bytes, size_t length) {
    std::string out = bytes.substr(0, length);
    out.resize(length, '\0');
    return out;
}

}  // namespace

// Stores the low 16 bits and drops the rest, which callers use for values wider than the field.
void putLe16(std::string& s, size_t at, uint32_t v) {
    grow(s, at + 2);
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void putLe32(std::string& s, size_t at, uint32_t v) {
    putLe16(s, at, v & 0xFFFF);
    putLe16(s, at + 2, v >> 16);
}
void putBe16(std::string& s, size_t at, uint32_t v) {
    grow(s, at + 2);
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
void putBe32(std::string& s, size_t at, uint32_t v) {
    putBe16(s, at, v >> 16);
    putBe16(s, at + 2, v & 0xFFFF);
}

// A xorshift generator that emits bits 11 to 18 of each state. The added constant keeps seed 0
// from starting at state zero, where xorshift would stay for good. A shorter length with the same
// seed gives a prefix of the longer output, so two samples of different length still agree in
// their common part.
std::string noise(size_t length, uint32_t seed) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x >> 11);
    }
    return out;
}

std::string pe(const PeSpec& spec) {
    constexpr uint32_t H = PE_HEADER_AT;
    std::string f(0x400, '\0');
    putLe16(f, 0, 0x5A4D);
    putLe16(f, 2, 0x90);
    putLe16(f, 4, 3);
    putLe16(f, 8, 4);          // header paragraphs: the stub starts at 64
    putLe16(f, 0x12, 0xBEEF);  // DOS checksum
    putLe16(f, 0x18, 0x40);
    putLe32(f, 0x3C, H);
    // The length is given because the stub contains a zero byte, at which a plain literal would
    // end.
    place(f, 0x40, std::string("\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21This program", 26));

    // Raw positions step by 0x200 and virtual ones by 0x1000, matching the alignments written into
    // the header. With a codeSize of 0x200, .rdata sits at file offset 0x600 and address 0x2000,
    // and .reloc at 0x800 and 0x3000. With 0x1200 they move to 0x1600 and 0x3000, and to 0x1800
    // and 0x4000.
    uint32_t textRaw = alignUp(spec.codeSize, 0x200);
    uint32_t rdataVa = 0x1000 + alignUp(spec.codeSize, 0x1000);
    uint32_t relocVa = rdataVa + 0x1000;
    uint32_t rdataAt = PE_TEXT_AT + textRaw;
    uint32_t relocAt = rdataAt + 0x200;

    putLe32(f, H, 0x00004550);
    putLe16(f, H + 4, 0x14C);
    putLe16(f, H + 6, 3);
    putLe32(f, H + 8, spec.timeDateStamp);
    // The optional header size of 224 covers 96 fixed bytes and 16 directory entries of 8 bytes.
    // It also places the section table at H + 24 + 224 = H + 248, the offset used in the loop
    // below.
    putLe16(f, H + 20, 224);
    putLe16(f, H + 22, 0x102);
    putLe16(f, H + 24, 0x10B);
    f[H + 26] = char(spec.linkerMajor);
    f[H + 27] = char(spec.linkerMinor);
    putLe32(f, H + 28, textRaw);
    putLe32(f, H + 32, spec.initializedData);
    putLe32(f, H + 36, spec.uninitializedData);
    putLe32(f, H + 40, spec.entryRva);
    putLe32(f, H + 44, 0x1000);
    putLe32(f, H + 48, rdataVa);
    putLe32(f, H + 52, 0x400000);
    putLe32(f, H + 56, 0x1000);
    putLe32(f, H + 60, 0x200);
    putLe32(f, H + 80, relocVa + 0x1000);
    putLe32(f, H + 84, 0x400);
    putLe32(f, H + 88, spec.checkSum);
    putLe16(f, H + 92, 2);
    putLe32(f, H + 116, 16);
    // Without export data the entry keeps its zeros, which is how the format marks an absent
    // directory. The .rdata section itself is written in both cases.
    if (!spec.exportData.empty()) {
        putLe32(f, H + 120, rdataVa);
        putLe32(f, H + 124, uint32_t(spec.exportData.size()));
    }
    // The resource entry holds just the two numbers from the spec. No section data is placed for
    // it, unlike the export and relocation entries.
    putLe32(f, H + 136, spec.resourceRva);
    putLe32(f, H + 140, spec.resourceSize);
    if (!spec.relocations.empty()) {
        putLe32(f, H + 160, relocVa);
        putLe32(f, H + 164, uint32_t(spec.relocations.size()));
    }
    struct Section {
        const char* name;
        uint32_t virtualSize, va, rawSize, rawAt, flags;
    } sections[3] = {
        {".text", spec.codeSize, 0x1000, textRaw, PE_TEXT_AT, spec.firstSectionFlags},
        {".rdata", 0x200, rdataVa, 0x200, rdataAt, 0x40000040},
        {".reloc", 0x200, relocVa, 0x200, relocAt, 0x42000040},
    };
    for (int i = 0; i < 3; ++i) {
        size_t at = H + 248 + 40 * i;
        place(f, at, sections[i].name);
        putLe32(f, at + 8, sections[i].virtualSize);
        putLe32(f, at + 12, sections[i].va);
        putLe32(f, at + 16, sections[i].rawSize);
        putLe32(f, at + 20, sections[i].rawAt);
        putLe32(f, at + 36, sections[i].flags);
    }
    place(f, PE_TEXT_AT, fitted(spec.code, textRaw));
    // Noise fills what the export data leaves free, 0x1A0 bytes for the default 0x60. Its start
    // follows the export data, so a change in that length also shifts the noise behind it. Data
    // beyond 0x200 bytes is cut.
    place(f, rdataAt, fitted(spec.exportData + noise(0x200, 7), 0x200));
    place(f, relocAt, fitted(spec.relocations + noise(0x200, 8), 0x200));
    return f + spec.overlay;
}

std::string ne(const std::string& neHeader) {
    std::string f(0x80, '\0');
    putLe16(f, 0, 0x5A4D);
    putLe16(f, 8, 4);
    putLe16(f, 0x18, 0x40);
    putLe32(f, 0x3C, 0x80);
    place(f, 0x40, noise(0x40, 11));
    // The argument is cut or padded to 64 bytes, and its first two bytes are then replaced by the
    // signature, so callers set fields from offset 2 on.
    std::string header = fitted(neHeader, 64);
    header[0] = 'N';
    header[1] = 'E';
    return f + header + noise(0x180, 12);
}

std::string mzProgram(size_t size, const std::vector<Placed>& chain) {
    std::string f = noise(size, 13);
    for (char& c : f)
        if (c == '\xE8' || c == '\xE9') c = '\x90';  // no jumps but the placed ones
    // Clears the header after the filler has been made, so `size` must be at least MZ_ENTRY_AT.
    // Zeros in the initial CS and IP put the entry right behind the two header paragraphs, at byte
    // 32.
    std::fill(f.begin(), f.begin() + MZ_ENTRY_AT, '\0');
    putLe16(f, 0, 0x5A4D);
    putLe16(f, 8, MZ_ENTRY_AT / 16);
    putLe16(f, 0x18, 0x1C);
    // Placed last, so that the E8 and E9 bytes in the chain survive the replacement above. An
    // element that reaches past `size` lengthens the file.
    for (const Placed& p : chain) place(f, p.offset, p.bytes);
    return f;
}

std::string nearJump(uint32_t from, uint32_t to) {
    std::string j(3, '\xE9');
    // The displacement counts from the end of the three-byte instruction and wraps at 16 bits.
    // From 32 to 100 it is 65, stored as 41 00; from 100 back to 32 it is -71, stored as B9 FF.
    putLe16(j, 1, (to - from - 3) & 0xFFFF);
    return j;
}

std::string elf(const ElfSpec& spec) {
    std::string f(0x100, '\0');
    // The literal is split because the E of "ELF" is a hex digit and would be read as part of the
    // \x7f escape.
    place(f, 0,
          std::string("\x7f"
                      "ELF\x01\x01\x01",
                      7));
    putLe16(f, 16, spec.type);
    putLe16(f, 18, spec.machine);
    putLe32(f, 20, 1);
    putLe32(f, 24, spec.entry);
    putLe32(f, 28, 52);
    putLe16(f, 40, 52);
    putLe16(f, 42, 32);
    putLe16(f, 44, 1);
    // Everything is appended before the program header is filled in, since that header records the
    // final file size. The slot at offset 52 already exists within the first 0x100 bytes, so
    // writing it later moves nothing.
    f += spec.code + noise(0x300, 14);
    putLe32(f, 52, 1);
    putLe32(f, 56, 0);
    putLe32(f, 60, 0x08048000);
    putLe32(f, 64, 0x08048000);
    putLe32(f, 68, uint32_t(f.size()));
    putLe32(f, 72, uint32_t(f.size()));
    putLe32(f, 76, 5);
    return f;
}

std::string dosDriver(size_t size, const std::vector<DriverHeader>& headers) {
    std::string f = noise(size, 15);
    for (const DriverHeader& h : headers) {
        putLe16(f, h.at, h.next);
        putLe16(f, h.at + 2, 0xFFFF);
        putLe16(f, h.at + 4, 0x8000);
        putLe16(f, h.at + 6, h.strategy);
        putLe16(f, h.at + 8, h.interrupt);
        place(f, h.at + 10, "LYRDRV$ ");
    }
    // Cuts off what a header near the end added, so a header at size - 4 leaves a truncated one
    // instead of a longer file.
    f.resize(size);
    return f;
}

std::string lnk(const LnkSpec& spec) {
    std::string f(76, '\0');
    putLe32(f, 0, 0x4C);
    putLe32(f, 4, 0x00021401);
    putLe32(f, 12, 0xC0);
    putLe32(f, 16, 0x46000000);
    // Bit 0 announces the ID list and bit 1 the link info block. Bit 0 must agree with the
    // condition below, or a reader would look for the link info at the wrong offset.
    putLe32(f, 20, (spec.idList.empty() ? 0 : 1) | 2);
    putLe32(f, 24, 0x20);
    putLe32(f, 28, uint32_t(spec.created));
    putLe32(f, 32, uint32_t(spec.created >> 32));
    putLe32(f, 36, uint32_t(spec.accessed));
    putLe32(f, 40, uint32_t(spec.accessed >> 32));
    putLe32(f, 44, uint32_t(spec.written));
    putLe32(f, 48, uint32_t(spec.written >> 32));
    putLe32(f, 52, 0x10000);
    putLe32(f, 60, 1);
    if (!spec.idList.empty()) {
        std::string list = spec.idList + std::string(2, '\0');  // terminated list
        size_t at = f.size();
        // Writes the size field at the current end, and the list follows it. The size counts the
        // terminator but not the field itself: 40 bytes of IDs give 42, and the whole part takes
        // 44.
        putLe16(f, at, uint32_t(list.size()));
        f += list;
    }
    std::string volume(16, '\0');
    putLe32(volume, 0, 16);
    putLe32(volume, 4, 3);
    putLe32(volume, 8, spec.volumeSerial);
    putLe32(volume, 12, 16);
    std::string info(28, '\0');
    // The two extra bytes are the terminator of the target and an empty path suffix. For the
    // default target of 22 characters the size is 28 + 16 + 22 + 2 = 68, the target starts at 44
    // and the suffix is byte 67.
    uint32_t infoSize = uint32_t(28 + volume.size() + spec.target.size() + 2);
    putLe32(info, 0, infoSize);
    putLe32(info, 4, 28);
    putLe32(info, 8, 1);
    putLe32(info, 12, 28);
    putLe32(info, 16, uint32_t(28 + volume.size()));
    putLe32(info, 24, infoSize - 1);
    f += info + volume + spec.target + std::string(2, '\0');
    return f;
}

std::string trueType(const std::vector<uint32_t>& tableLengths, size_t padding) {
    uint32_t n = uint32_t(tableLengths.size());
    // Becomes the base-2 logarithm of the table count, rounded down. Three tables give selector 1,
    // search range 32 and range shift 48 - 32 = 16.
    uint32_t selector = 0;
    while ((2u << selector) <= n) ++selector;
    std::string f;
    putBe32(f, 0, 0x00010000);
    putBe16(f, 4, n);
    putBe16(f, 6, 16u << selector);
    putBe16(f, 8, selector);
    putBe16(f, 10, n * 16 - (16u << selector));
    // Data starts right behind the directory. For lengths 100, 37 and 2000 the offsets are 60, 160
    // and 200: the record keeps the true length 37, while the offset advances by the padded 40.
    uint32_t at = 12 + 16 * n;
    for (uint32_t i = 0; i < n; ++i) {
        size_t record = 12 + 16 * i;
        place(f, record, std::string("tb") + char('a' + i % 26) + char('a' + i / 26 % 26));
        putBe32(f, record + 4, 0x11111111 * (i + 1));
        putBe32(f, record + 8, at);
        putBe32(f, record + 12, tableLengths[i]);
        at += alignUp(tableLengths[i], 4);
    }
    for (uint32_t i = 0; i < n; ++i) f += fitted(noise(tableLengths[i], 20 + i), alignUp(tableLengths[i], 4));
    return f + std::string(padding, '\0');
}

std::string ole2(const Ole2Spec& spec) {
    constexpr uint32_t END = 0xFFFFFFFE, FREE = 0xFFFFFFFF;
    std::string header(512, '\0');
    place(header, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    putLe16(header, 0x18, 0x3E);
    putLe16(header, 0x1A, 3);
    putLe16(header, 0x1C, 0xFFFE);
    putLe16(header, 0x1E, spec.sectorShift);
    putLe16(header, 0x20, 6);
    putLe32(header, 0x2C, 1);
    putLe32(header, 0x30, 1);  // directory starts after the allocation table
    putLe32(header, 0x38, 0x1000);
    putLe32(header, 0x3C, END);
    putLe32(header, 0x44, spec.extraTableChain);
    putLe32(header, 0x4C, 0);  // the allocation table is sector 0
    // The header has room for 109 allocation table sectors. The first is in use and the others are
    // marked free, which fills the header exactly to byte 512.
    for (uint32_t k = 1; k < 109; ++k) putLe32(header, 0x4C + 4 * k, FREE);

    std::string table(512, '\xFF');
    putLe32(table, 0, 0xFFFFFFFD);
    uint32_t d = spec.directorySectors;
    // Chains the directory sectors, each entry naming the next sector. With two directory and six
    // data sectors, 1 leads to 2, which ends the chain, and 3 to 8 form the second one. The table
    // has 128 entries, so directorySectors must not exceed 127: a larger value would lengthen the
    // table and displace the sectors behind it.
    for (uint32_t s = 1; s <= d; ++s) putLe32(table, 4 * s, s == d ? END : s + 1);
    for (uint32_t s = d + 1; s <= d + spec.dataSectors && s < 128; ++s)
        putLe32(table, 4 * s, s == d + spec.dataSectors ? END : s + 1);

    std::string f = header + table;
    // Sector s lies at byte 512 * (s + 1), because the header comes before sector 0. The layout
    // uses 512-byte sectors whatever sectorShift says; that value changes the header field alone.
    for (uint32_t s = 1; s <= d; ++s) {
        std::string dir = noise(512, 30 + s);
        place(dir, 0, std::string("R\0o\0o\0t\0", 8));
        f += dir;
    }
    return f + noise(512 * spec.dataSectors, 50);
}

namespace {

// Writes seven bits per byte, highest group first, with the top bit set on each byte but the last.
// 1234 becomes 89 52, since 9 * 128 + 82 = 1234. The first byte is made before the loop, so zero
// still yields one byte.
void putChmNumber(std::string& out, uint64_t v) {
    std::string bytes(1, char(v & 0x7F));
    for (v >>= 7; v != 0; v >>= 7) bytes.insert(bytes.begin(), char(0x80 | (v & 0x7F)));
    out += bytes;
}

void putChmEntry(std::string& out, const std::string& name, uint64_t section, uint64_t offset,
                 uint64_t length) {
    // The length is a plain byte instead of an encoded number, which is the same thing only below
    // 128. The names passed by chm() stay under that.
    out += char(name.size());
    out += name;
    putChmNumber(out, section);
    putChmNumber(out, offset);
    putChmNumber(out, length);
}

}  // namespace

std::string chm(const std::string& content, const std::string& control, const std::string& resetTable,
                uint32_t rootChunk) {
    constexpr uint32_t DIR_AT = 96, CHUNK = 4096;
    constexpr uint32_t CHUNK_AT = DIR_AT + 84, CONTENT_AT = CHUNK_AT + CHUNK;
    std::string f(DIR_AT, '\0');
    place(f, 0, "ITSF");
    putLe32(f, 4, 3);
    putLe32(f, 8, 96);
    putLe32(f, 12, 1);
    putLe32(f, 72, DIR_AT);
    putLe32(f, 80, 84 + CHUNK);
    putLe32(f, 88, CONTENT_AT);

    std::string dir(84, '\0');
    place(dir, 0, "ITSP");
    putLe32(dir, 4, 1);
    putLe32(dir, 8, 84);
    putLe32(dir, 12, 10);
    putLe32(dir, 16, CHUNK);
    putLe32(dir, 20, 2);
    putLe32(dir, 24, 1);
    putLe32(dir, 28, rootChunk);
    putLe32(dir, 40, 0xFFFFFFFF);
    putLe32(dir, 44, 1);
    putLe32(dir, 48, 0x409);

    // Content section: 16 bytes of its own header, then the three streams.
    uint64_t resetAt = 16, controlAt = resetAt + resetTable.size(), contentAt = controlAt + control.size();
    std::string entries;
    putChmEntry(entries, "/", 0, 0, 0);
    putChmEntry(entries, "/index.html", 1, 0, 1234);
    putChmEntry(entries, "::DataSpace/Storage/MSCompressed/Content", 0, contentAt, content.size());
    putChmEntry(entries, "::DataSpace/Storage/MSCompressed/ControlData", 0, controlAt, control.size());
    putChmEntry(entries,
                "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/"
                "InstanceData/ResetTable",
                0, resetAt, resetTable.size());
    std::string chunk(20, '\0');
    place(chunk, 0, "PMGL");
    // Records the unused space at the end of the chunk, which fitted() then fills with zeros up to
    // 4096 bytes.
    putLe32(chunk, 4, uint32_t(CHUNK - 20 - entries.size()));
    putLe32(chunk, 12, 0xFFFFFFFF);
    putLe32(chunk, 16, 0xFFFFFFFF);
    chunk = fitted(chunk + entries, CHUNK);
    return f + dir + chunk + noise(16, 60) + resetTable + control + content;
}

namespace {

// The fields local and central headers share, from "version needed" on.
void putZipEntryFields(std::string& h, size_t at, const ZipEntry& e, uint32_t crc) {
    putLe16(h, at, 20);
    putLe16(h, at + 4, e.method);
    putLe16(h, at + 6, 0x6000);
    putLe16(h, at + 8, 0x5821);
    putLe32(h, at + 10, crc);
    putLe32(h, at + 14, uint32_t(e.data.size()));
    // A method other than 0 claims three times the stored size as its uncompressed size. Stored
    // entries need both sizes equal.
    putLe32(h, at + 18, uint32_t(e.data.size() * (e.method ? 3 : 1)));
    putLe16(h, at + 22, uint32_t(e.name.size()));
}

}  // namespace

std::string zip(const std::vector<ZipEntry>& entries, bool endRecord) {
    std::string locals, central;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        // Depends on the position of the entry and not on its data, so changing data bytes leaves
        // both headers as they were.
        uint32_t crc = 0x10203040 + uint32_t(i);
        std::string local(30, '\0');
        putLe32(local, 0, 0x04034B50);
        putZipEntryFields(local, 4, e, crc);
        std::string cd(46, '\0');
        putLe32(cd, 0, 0x02014B50);
        putLe16(cd, 4, 0x031E);
        putZipEntryFields(cd, 6, e, crc);
        putLe32(cd, 38, 0x81A40000);
        // Must be read before this entry is appended to `locals`: at this point the length is the
        // offset of its local header.
        putLe32(cd, 42, uint32_t(locals.size()));
        locals += local + e.name + e.data;
        central += cd + e.name;
    }
    std::string f = locals + central;
    if (endRecord) {
        std::string end(22, '\0');
        putLe32(end, 0, 0x06054B50);
        putLe16(end, 8, uint32_t(entries.size()));
        putLe16(end, 10, uint32_t(entries.size()));
        putLe32(end, 12, uint32_t(central.size()));
        putLe32(end, 16, uint32_t(locals.size()));
        f += end;
    }
    return f;
}

std::string rar(const std::vector<RarBlock>& files) {
    // The explicit length keeps the final zero byte of the marker.
    std::string f("Rar!\x1a\x07\x00", 7);
    std::string archive(13, '\0');
    putLe16(archive, 0, 0x90CF);
    archive[2] = char(0x73);
    putLe16(archive, 5, 13);
    f += archive;
    for (size_t i = 0; i < files.size(); ++i) {
        const RarBlock& b = files[i];
        std::string h(32, '\0');
        putLe16(h, 0, 0x1111 * uint32_t(i + 1) & 0xFFFF);
        h[2] = char(0x74);
        putLe16(h, 3, b.flags);
        putLe16(h, 5, uint32_t(32 + b.name.size()));
        putLe32(h, 7, uint32_t(b.data.size()));
        putLe32(h, 11, uint32_t(b.data.size() * 2));
        h[15] = 2;
        putLe32(h, 16, 0xCAFE0000 + uint32_t(i));
        putLe32(h, 20, b.time);
        h[24] = 29;
        h[25] = char(b.method);
        putLe16(h, 26, uint32_t(b.name.size()));
        // All three bits of 0xE0 together mark a folder, which then gets the directory attribute
        // instead of the archive one.
        putLe32(h, 28, (b.flags & 0xE0) == 0xE0 ? 0x10 : 0x20);
        f += h + b.name + b.data;
    }
    std::string end(7, '\0');
    putLe16(end, 0, 0x3DC4);
    end[2] = char(0x7B);
    putLe16(end, 3, 0x4000);
    putLe16(end, 5, 7);
    return f + end;
}

}  // namespace fixtures
