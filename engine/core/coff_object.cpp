/*
 * Finds the section, symbol and string tables of a COFF object from its file header and checks
 * them before anything else uses them. A successful open() is what makes the accessors usable:
 * they compute addresses from offsets and counts without testing them, so indexes must stay below
 * the matching counts. Apart from the table positions and the string table's size, fields are read
 * from the object's bytes at each call, so a value written by a setter is seen by later reads.
 * String offsets and auxiliary record counts are not covered by open(); symbolName() and
 * auxRecords() test those when called.
 */
#include "core/coff_object.h"

#include <cstring>

#include "core/record_fields.h"

namespace coff {

namespace {

// Whether [offset, offset + length) lies within size; computed in 64 bits so
// that no field value can wrap around.
bool fits(uint64_t offset, uint64_t length, uint64_t size) {
    // The first test keeps the subtraction from going below zero. With size 100, offset 90 and
    // length 20 fail because only 10 bytes remain, while an empty range at offset 100 fits.
    return offset <= size && length <= size - offset;
}

// Ranges that merely touch do not overlap, and an empty one overlaps nothing, so an object without
// symbols passes whatever its symbol table offset.
bool overlaps(uint64_t offsetA, uint64_t lengthA, uint64_t offsetB, uint64_t lengthB) {
    return lengthA != 0 && lengthB != 0 && offsetA < offsetB + lengthB && offsetB < offsetA + lengthA;
}

}  // namespace

bool Object::fail(const char* reason) {
    // Only the pointer is kept, so a reason must outlive the reader; string literals do.
    m_error = reason;
    return false;
}

bool Object::open(uint8_t* data, size_t size) {
    m_data = data;
    m_size = size;
    m_stringTableSize = 0;
    m_error = nullptr;
    if (data == nullptr || size < kFileHeaderSize) return fail("object shorter than its file header");

    // The optional header, whose length is at byte 16, comes before the section table. With length
    // 0 and three sections, the table starts at 20 and headersEnd is 140.
    m_sectionTable = kFileHeaderSize + readU16(data + 16);
    uint64_t headersEnd = m_sectionTable + uint64_t(sectionCount()) * kSectionHeaderSize;
    if (!fits(0, headersEnd, size)) return fail("section table beyond the object");

    m_symbolTable = readU32(data + 8);
    uint64_t symbolBytes = uint64_t(symbolCount()) * kSymbolSize;
    if (symbolCount() != 0 && !fits(m_symbolTable, symbolBytes, size))
        return fail("symbol table beyond the object");
    // The linker writes resolved values into the symbol records: they must not
    // share bytes with the headers or relocations it reads afterwards.
    if (overlaps(m_symbolTable, symbolBytes, 0, headersEnd)) return fail("symbol table overlaps the headers");

    // The string table follows the symbols and starts with its own length
    // (which counts the length field). Objects without long names may omit it.
    m_stringTable = symbolCount() != 0 ? m_symbolTable + symbolBytes : size;
    // A length below 4 leaves the table size at 0, so long names resolve to null. One to three
    // leftover bytes are refused; none at all is accepted.
    if (fits(m_stringTable, 4, size)) {
        uint32_t length = readU32(data + m_stringTable);
        if (length >= 4) {
            if (!fits(m_stringTable, length, size)) return fail("string table beyond the object");
            m_stringTableSize = length;
        }
    } else if (m_stringTable < size) {
        return fail("string table length cut short");
    }
    // Comes last because the relocation checks use the symbol table's offset and count.
    return checkSections();
}

bool Object::checkSections() {
    for (uint16_t i = 0; i < sectionCount(); ++i) {
        // A raw offset of 0 skips the range check, so such a section's raw size is not bounded by
        // the object's size.
        if (sectionRawOffset(i) != 0 && !fits(sectionRawOffset(i), sectionRawSize(i), m_size))
            return fail("section data beyond the object");
        if (!checkRelocations(i)) return false;
    }
    return true;
}

bool Object::checkRelocations(uint16_t i) {
    uint16_t count = relocationCount(i);
    if (count == 0) return true;
    uint32_t table = readU32(sectionHeader(i) + 24);
    if (!fits(table, uint64_t(count) * kRelocationSize, m_size))
        return fail("relocation table beyond the object");
    if (overlaps(table, uint64_t(count) * kRelocationSize, m_symbolTable, uint64_t(symbolCount()) * kSymbolSize))
        return fail("relocation table overlaps the symbol table");
    // The linker patches a 32-bit word at each relocation's offset in the
    // section's memory, which holds max(raw size, 1) bytes.
    uint64_t room = sectionRawSize(i) == 0 ? 1 : sectionRawSize(i);
    for (uint32_t r = 0; r < count; ++r) {
        if (relocationSymbol(i, r) >= symbolCount()) return fail("relocation symbol index out of range");
        // With raw size 16, offset 12 passes and 13 fails; a section of raw size 0 cannot hold any
        // relocation.
        if (!fits(relocationOffset(i, r), 4, room)) return fail("relocation outside its section");
    }
    return true;
}

uint16_t Object::machine() const { return readU16(m_data); }
uint16_t Object::sectionCount() const { return readU16(m_data + 2); }
uint32_t Object::symbolCount() const { return readU32(m_data + 12); }

uint8_t* Object::sectionHeader(uint16_t i) const {
    return m_data + m_sectionTable + size_t(i) * kSectionHeaderSize;
}

ShortName Object::sectionName(uint16_t i) const {
    ShortName name;
    std::memcpy(name.text, sectionHeader(i), 8);
    // An 8-character name fills the field without a terminator, hence the ninth byte.
    name.text[8] = '\0';
    return name;
}

uint32_t Object::sectionRawSize(uint16_t i) const { return readU32(sectionHeader(i) + 16); }
uint32_t Object::sectionRawOffset(uint16_t i) const { return readU32(sectionHeader(i) + 20); }
uint16_t Object::relocationCount(uint16_t i) const { return readU16(sectionHeader(i) + 32); }
uint32_t Object::sectionFlags(uint16_t i) const { return readU32(sectionHeader(i) + 36); }
void Object::setRelocationCount(uint16_t i, uint16_t count) { writeU16(sectionHeader(i) + 32, count); }

uint8_t* Object::relocation(uint16_t i, uint32_t r) const {
    return m_data + readU32(sectionHeader(i) + 24) + size_t(r) * kRelocationSize;
}
uint32_t Object::relocationOffset(uint16_t i, uint32_t r) const { return readU32(relocation(i, r)); }
uint32_t Object::relocationSymbol(uint16_t i, uint32_t r) const { return readU32(relocation(i, r) + 4); }
uint16_t Object::relocationType(uint16_t i, uint32_t r) const { return readU16(relocation(i, r) + 8); }

uint8_t* Object::symbol(uint32_t index) const {
    return m_data + m_symbolTable + size_t(index) * kSymbolSize;
}
uint32_t Object::symbolValue(uint32_t index) const { return readU32(symbol(index) + 8); }
void Object::setSymbolValue(uint32_t index, uint32_t value) { writeU32(symbol(index) + 8, value); }
uint16_t Object::symbolSection(uint32_t index) const { return readU16(symbol(index) + 12); }
uint16_t Object::symbolType(uint32_t index) const { return readU16(symbol(index) + 14); }
uint8_t Object::symbolStorageClass(uint32_t index) const { return symbol(index)[16]; }
uint8_t Object::symbolAuxCount(uint32_t index) const { return symbol(index)[17]; }

const char* Object::symbolName(uint32_t index, ShortName& shortName) const {
    const uint8_t* record = symbol(index);
    // Four zero bytes mark a long name, with its string table offset in the next four. A short
    // name is returned in the caller's buffer and lasts only as long as that buffer.
    if (readU32(record) != 0) {
        std::memcpy(shortName.text, record, 8);
        shortName.text[8] = '\0';
        return shortName.text;
    }
    uint32_t offset = readU32(record + 4);
    // Offsets below 4 would point into the table's length field.
    if (offset < 4 || offset >= m_stringTableSize) return nullptr;
    const char* start = reinterpret_cast<const char*>(m_data + m_stringTable + offset);
    if (std::memchr(start, '\0', m_stringTableSize - offset) == nullptr) return nullptr;
    return start;
}

const uint8_t* Object::auxRecords(uint32_t index, size_t& bytes) const {
    uint64_t first = uint64_t(index) + 1;
    uint64_t last = first + symbolAuxCount(index);
    // With 10 records, index 8 and an auxiliary count of 3, the end is cut from 12 to 10, leaving
    // one record of 18 bytes.
    if (last > symbolCount()) last = symbolCount();
    bytes = first < last ? size_t(last - first) * kSymbolSize : 0;
    return bytes != 0 ? symbol(uint32_t(first)) : nullptr;
}

}  // namespace coff
