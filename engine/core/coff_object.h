// Read access to an i386 COFF object file held in memory, as the code modules
// of the bases deliver them. Every table and range named by the object is
// checked against the object's size when it is opened, so later accessors can
// read (and the linker can write back) without further bounds checks.
#ifndef LYR_CORE_COFF_OBJECT_H
#define LYR_CORE_COFF_OBJECT_H

#include <cstddef>
#include <cstdint>

namespace coff {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;
constexpr size_t kRelocationSize = 10;

// Relocation types the engine applies.
constexpr uint16_t kRelocDir32 = 6;
constexpr uint16_t kRelocDir32NB = 7;
constexpr uint16_t kRelocRel32 = 20;

constexpr uint16_t kSymbolSectionUndefined = 0;
constexpr uint16_t kSymbolTypeFunction = 0x20;
constexpr uint8_t kStorageClassFile = 103;

// Section flags: code and COMDAT sections go to executable memory.
constexpr uint32_t kSectionCode = 0x20;
constexpr uint32_t kSectionComdat = 0x1000;
constexpr uint32_t kSectionUninitializedData = 0x80;

// A symbol's 8-byte short name plus a terminator.
struct ShortName {
    char text[9];
};

class Object {
public:
    // Takes the object bytes (not copied; they must outlive this reader) and
    // checks them. Returns false, with a reason in error(), when a header,
    // table, raw data range or relocation does not fit inside size bytes, or
    // a relocation names a symbol or a place outside its range. The machine
    // field is not judged here.
    bool open(uint8_t* data, size_t size);
    const char* error() const { return m_error; }

    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

    uint16_t machine() const;
    uint16_t sectionCount() const;
    uint32_t symbolCount() const;

    // Section i (0-based): pointer to its 40-byte header.
    uint8_t* sectionHeader(uint16_t i) const;
    // The name field of section i, NUL-terminated.
    ShortName sectionName(uint16_t i) const;
    uint32_t sectionRawSize(uint16_t i) const;
    uint32_t sectionRawOffset(uint16_t i) const;
    uint16_t relocationCount(uint16_t i) const;
    uint32_t sectionFlags(uint16_t i) const;
    void setRelocationCount(uint16_t i, uint16_t count);

    // Relocation r of section i: offset within the section, symbol index, type.
    uint8_t* relocation(uint16_t i, uint32_t r) const;
    uint32_t relocationOffset(uint16_t i, uint32_t r) const;
    uint32_t relocationSymbol(uint16_t i, uint32_t r) const;
    uint16_t relocationType(uint16_t i, uint32_t r) const;

    // Symbol record index (0-based, counting auxiliary records too).
    uint8_t* symbol(uint32_t index) const;
    uint32_t symbolValue(uint32_t index) const;
    void setSymbolValue(uint32_t index, uint32_t value);
    uint16_t symbolSection(uint32_t index) const;
    uint16_t symbolType(uint32_t index) const;
    uint8_t symbolStorageClass(uint32_t index) const;
    uint8_t symbolAuxCount(uint32_t index) const;
    // The symbol's name: a short name copied into shortName, or a string of
    // the string table. Null when a string-table name lies outside the table
    // or is not terminated inside it.
    const char* symbolName(uint32_t index, ShortName& shortName) const;

    // Bytes of the auxiliary records that follow symbol index, clipped to the
    // symbol table; bytes receives their length.
    const uint8_t* auxRecords(uint32_t index, size_t& bytes) const;

private:
    bool fail(const char* reason);
    bool checkSections();
    bool checkRelocations(uint16_t i);

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_sectionTable = 0;
    size_t m_symbolTable = 0;
    size_t m_stringTable = 0;
    uint32_t m_stringTableSize = 0;
    const char* m_error = "not opened";
};

}  // namespace coff

#endif
