// Generators of small files in every format the content digest knows, with
// the fields the tests vary. Built from the formats' layouts, byte by byte.
#ifndef LYR_VET_TESTS_DIGEST_FIXTURES_H
#define LYR_VET_TESTS_DIGEST_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

void putLe16(std::string& s, size_t at, uint32_t v);
void putLe32(std::string& s, size_t at, uint32_t v);
void putBe16(std::string& s, size_t at, uint32_t v);
void putBe32(std::string& s, size_t at, uint32_t v);
// Deterministic filler bytes.
std::string noise(size_t length, uint32_t seed);

struct PeSpec {
    uint32_t timeDateStamp = 0x5F000000;
    unsigned char linkerMajor = 14, linkerMinor = 20;
    uint32_t checkSum = 0x1234;
    uint32_t initializedData = 0x400, uninitializedData = 0x200;
    uint32_t resourceRva = 0x4000, resourceSize = 0x80;
    uint32_t entryRva = 0x1010;
    uint32_t firstSectionFlags = 0x60000020;   // code, execute, read
    uint32_t codeSize = 0x200;                 // raw and virtual size of .text
    std::string code = noise(0x200, 1);        // .text bytes (cut or padded to codeSize)
    std::string exportData = noise(0x60, 2);   // at the start of .rdata; empty: no export directory
    std::string relocations = noise(0x40, 3);  // at the start of .reloc; empty: no relocation directory
    std::string overlay;                       // after the last section
};
// DOS header, stub, PE header with three sections (.text, .rdata, .reloc).
std::string pe(const PeSpec& spec);
// Offsets in the file that pe() writes.
constexpr uint32_t PE_HEADER_AT = 0x80;
constexpr uint32_t PE_TEXT_AT = 0x400;

// A DOS header with a new-style header "NE" of 64 bytes behind the stub.
std::string ne(const std::string& neHeader);

// A plain DOS program (no new header): code at the entry, 32 bytes in.
// Each element of `chain` is placed at its offset.
struct Placed {
    uint32_t offset;
    std::string bytes;
};
std::string mzProgram(size_t size, const std::vector<Placed>& chain);
constexpr uint32_t MZ_ENTRY_AT = 32;
// A near jump (E9) at `from` to `to`.
std::string nearJump(uint32_t from, uint32_t to);

struct ElfSpec {
    uint16_t machine = 3;
    uint16_t type = 2;
    uint32_t entry = 0x08048100;
    std::string code = noise(0x200, 4);
};
// An ELF header, one program header covering the file, code at 0x100.
std::string elf(const ElfSpec& spec);

// A DOS device driver chain: one header per element at its offset.
struct DriverHeader {
    uint32_t at;
    uint16_t next;  // 0xFFFF ends the chain
    uint16_t strategy, interrupt;
};
std::string dosDriver(size_t size, const std::vector<DriverHeader>& headers);

struct LnkSpec {
    uint64_t created = 1, accessed = 2, written = 3;
    std::string idList = noise(40, 5);  // empty: no ID list
    uint32_t volumeSerial = 0x1234ABCD;
    std::string target = "C:\\Windows\\notepad.exe";
};
std::string lnk(const LnkSpec& spec);

// A TrueType font with `tables` tables of the given lengths and `padding` bytes after them.
std::string trueType(const std::vector<uint32_t>& tableLengths, size_t padding = 0);

struct Ole2Spec {
    uint16_t sectorShift = 9;
    uint32_t directorySectors = 2;
    uint32_t dataSectors = 6;
    uint32_t extraTableChain = 0xFFFFFFFE;
};
std::string ole2(const Ole2Spec& spec);

// A compiled help file with the named content entries.
std::string chm(const std::string& content, const std::string& control, const std::string& resetTable,
                uint32_t rootChunk = 0xFFFFFFFF);

struct ZipEntry {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflated (the data as given)
};
// Local entries, central directory and end record. `endRecord` false leaves the end record out.
std::string zip(const std::vector<ZipEntry>& entries, bool endRecord = true);

struct RarBlock {
    std::string name;
    std::string data;
    uint16_t flags = 0x8000;  // long block
    unsigned char method = 0x33;
    uint32_t time = 0x5A000000;
};
// Marker, archive header, file blocks, end block.
std::string rar(const std::vector<RarBlock>& files);

}  // namespace fixtures

#endif
