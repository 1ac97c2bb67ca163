// Builds small i386 COFF objects for tests: sections with data, relocations,
// symbols with auxiliary records and a string table for long names.
#ifndef LYR_CORE_TESTS_COFF_BUILDER_H
#define LYR_CORE_TESTS_COFF_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Collects sections, symbols and relocations in memory, and build() then lays them out as one COFF
// object: file header, section headers, raw data, relocation tables, symbol table, string table.
// The numbers returned by section(), emptySection() and symbol() are what later calls take to
// refer to those items, so a section must be added before its relocations. Offsets are not known
// until build(), which writes each part at the end of the buffer and patches its position into a
// header reserved at the front. The static put and get helpers work on the finished bytes too,
// which lets tests damage an object in place.
class CoffBuilder {
public:
    // The flags go into the section header unchanged. kData and kBss differ only in the content
    // bit, initialized against uninitialized data; both are readable and writable.
    static constexpr uint32_t kCode = 0x60000020;
    static constexpr uint32_t kData = 0xC0000040;
    static constexpr uint32_t kBss = 0xC0000080;
    static constexpr uint8_t kExternal = 2;
    static constexpr uint8_t kStatic = 3;
    static constexpr uint16_t kFunction = 0x20;

    // Read only in build(), so a test may change it at any time before that.
    uint16_t machine = 0x14C;

    // Returns the 1-based section number.
    uint16_t section(const std::string& name, std::vector<uint8_t> data, uint32_t flags) {
        m_sections.push_back({name, std::move(data), true, 0, flags, {}});
        return uint16_t(m_sections.size());
    }
    uint16_t emptySection(const std::string& name, uint32_t size, uint32_t flags = kBss) {
        // With hasData false, build() writes this size but leaves the raw data pointer zero, so
        // the section claims bytes that the file does not hold.
        m_sections.push_back({name, {}, false, size, flags, {}});
        return uint16_t(m_sections.size());
    }
    // Returns the symbol's index; aux is padded to whole 18-byte records.
    uint32_t symbol(const std::string& name, uint32_t value, uint16_t section, uint16_t type = 0,
                    uint8_t storageClass = kExternal, std::vector<uint8_t> aux = {}) {
        // Rounds up to a multiple of 18: 5 bytes become 18, 19 become 36, and none stay none.
        aux.resize((aux.size() + 17) / 18 * 18);
        uint32_t index = m_symbolRecords;
        m_symbols.push_back({name, value, section, type, storageClass, aux});
        // Auxiliary records occupy symbol indexes, so a symbol with one of them moves the next
        // symbol's index on by two.
        m_symbolRecords += 1 + uint32_t(aux.size() / 18);
        return index;
    }
    void relocation(uint16_t section, uint32_t offset, uint32_t symbol, uint16_t type) {
        // The section is the 1-based number from section(); 0 would index before the first
        // element.
        m_sections[section - 1].relocations.push_back({offset, symbol, type});
    }

    std::vector<uint8_t> build() {
        // The headers are reserved as zeros, so a field that is not patched below, such as the
        // optional header size, reads as zero.
        std::vector<uint8_t> out(20 + 40 * m_sections.size());
        put16(out, 0, machine);
        put16(out, 2, uint16_t(m_sections.size()));
        for (size_t i = 0; i < m_sections.size(); ++i) {
            Section& s = m_sections[i];
            size_t header = 20 + 40 * i;
            // A name of exactly 8 characters fills the field without a terminator, and a longer
            // one is cut.
            std::memcpy(&out[header], s.name.data(), std::min<size_t>(8, s.name.size()));
            put32(out, header + 16, s.hasData ? uint32_t(s.data.size()) : s.size);
            if (s.hasData && !s.data.empty()) {
                // The offset is taken before the insert, while out.size() is still the place where
                // the data will start.
                put32(out, header + 20, uint32_t(out.size()));
                out.insert(out.end(), s.data.begin(), s.data.end());
            }
            put32(out, header + 36, s.flags);
        }
        for (size_t i = 0; i < m_sections.size(); ++i) {
            Section& s = m_sections[i];
            if (s.relocations.empty()) continue;
            size_t header = 20 + 40 * i;
            put32(out, header + 24, uint32_t(out.size()));
            put16(out, header + 32, uint16_t(s.relocations.size()));
            for (const Relocation& r : s.relocations) {
                size_t at = out.size();
                out.resize(at + 10);
                put32(out, at, r.offset);
                put32(out, at + 4, r.symbol);
                put16(out, at + 8, r.type);
            }
        }
        put32(out, 8, uint32_t(out.size()));
        put32(out, 12, m_symbolRecords);
        // The first four bytes are kept for the table's length, so the first long name gets offset
        // 4.
        std::vector<uint8_t> strings(4);
        for (const Symbol& s : m_symbols) {
            size_t at = out.size();
            out.resize(at + 18);
            if (s.name.size() <= 8) {
                std::memcpy(&out[at], s.name.data(), s.name.size());
            } else {
                // The first four name bytes stay zero, which marks the next four as a string table
                // offset.
                put32(out, at + 4, uint32_t(strings.size()));
                strings.insert(strings.end(), s.name.begin(), s.name.end());
                strings.push_back(0);
            }
            put32(out, at + 8, s.value);
            put16(out, at + 12, s.section);
            put16(out, at + 14, s.type);
            out[at + 16] = s.storageClass;
            out[at + 17] = uint8_t(s.aux.size() / 18);
            out.insert(out.end(), s.aux.begin(), s.aux.end());
        }
        // The stored length counts its own four bytes.
        put32(strings, 0, uint32_t(strings.size()));
        out.insert(out.end(), strings.begin(), strings.end());
        return out;
    }

    static void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    static void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    }
    static uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
        // Each byte is widened to unsigned first, so shifting the top one by 24 cannot overflow a
        // signed int.
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }

private:
    struct Relocation {
        uint32_t offset;
        uint32_t symbol;
        uint16_t type;
    };
    struct Section {
        std::string name;
        std::vector<uint8_t> data;
        bool hasData;
        uint32_t size;
        uint32_t flags;
        std::vector<Relocation> relocations;
    };
    struct Symbol {
        std::string name;
        uint32_t value;
        uint16_t section;
        uint16_t type;
        uint8_t storageClass;
        std::vector<uint8_t> aux;
    };
    std::vector<Section> m_sections;
    std::vector<Symbol> m_symbols;
    uint32_t m_symbolRecords = 0;
};

#endif
