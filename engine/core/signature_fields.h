// Field positions of the signature-table entries of the bases, and the two
// checks every entry is made of. All offsets an entry carries are offsets into
// the work area; they come from the bases, so every read is bounded: a check
// that would reach past the bytes it looks at fails instead.
#ifndef LYR_CORE_SIGNATURE_FIELDS_H
#define LYR_CORE_SIGNATURE_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "core/record_fields.h"

namespace sig {

// Table 1, jump check (24 bytes).
namespace jump {
constexpr size_t kLength = 0;   // uint8
constexpr size_t kMask1 = 1;    // uint32
constexpr size_t kMask2 = 5;    // uint32
constexpr size_t kValue = 9;    // uint16
constexpr size_t kSum = 11;     // uint32
constexpr size_t kModule = 15;  // uint16
constexpr size_t kMethod = 17;  // uint8
constexpr size_t kArgs = 18;    // 3 x uint16
constexpr size_t kSize = 24;
}  // namespace jump

// Fields shared by tables 3, 5, 6 and 7 at the start of an entry.
constexpr size_t kKind = 0;     // uint8
constexpr size_t kOffset1 = 1;  // uint16
constexpr size_t kValue = 3;    // uint16

// Table 3, boot and master boot records (34 bytes).
namespace sector {
constexpr size_t kSum1 = 5;
constexpr size_t kLength2 = 9;
constexpr size_t kOffset2 = 10;
constexpr size_t kSum2 = 12;
constexpr size_t kModule = 16;
constexpr size_t kName = 18;
constexpr size_t kCureA = 22;  // type mask and method (low 4 bits), uint8
constexpr size_t kCureB = 28;
// Within a cure variant: word argument 1, word argument 2, byte argument.
constexpr size_t kCureWord1 = 1;
constexpr size_t kCureWord2 = 3;
constexpr size_t kCureByte = 5;
constexpr size_t kSize = 34;
}  // namespace sector

// Table 4, files: a 5-byte key (kind, offset 1, value) and, after loading, a
// 29-byte rest holding the other fields 5 bytes lower than in the file.
namespace file {
constexpr size_t kKeySize = 5;
constexpr size_t kTypeMask = 0;
constexpr size_t kSum1 = 1;
constexpr size_t kLength2 = 5;
constexpr size_t kOffset2 = 6;
constexpr size_t kSum2 = 8;
constexpr size_t kModule = 12;
constexpr size_t kName = 14;
constexpr size_t kCureMethod = 18;
constexpr size_t kCureArgs = 19;  // 5 x uint16
constexpr size_t kRestSize = 29;
constexpr size_t kSize = 34;
}  // namespace file

// Tables 5, 6 and 7: heuristics and false alarms, packers, containers (23 bytes).
namespace short_entry {
constexpr size_t kTypeMask = 5;
constexpr size_t kSum1 = 6;
constexpr size_t kLength2 = 10;
constexpr size_t kOffset2 = 11;
constexpr size_t kSum2 = 13;
constexpr size_t kModule = 17;
constexpr size_t kName = 19;
constexpr size_t kSize = 23;
}  // namespace short_entry

constexpr uint16_t kNoModule = 0xFFFF;

// A bounded view of the bytes the checks may read.
struct Bytes {
    const uint8_t* data;
    size_t size;

    // The count bytes at offset, or null when they do not all lie inside.
    const uint8_t* at(size_t offset, size_t count) const {
        if (offset > size || count > size - offset) return nullptr;
        return data + offset;
    }
};

// Three tables of 257 prefix check values: entry n is CalcSum of the first n
// bytes of the page. A null table is not used.
struct PrefixSums {
    const uint32_t* header;  // work-area offset 0
    const uint32_t* pageA;   // 1024
    const uint32_t* pageB;   // 2048
    // Called with the offset before a table is read, so that it can be
    // computed when first needed; null when the tables are always filled.
    void (*prepare)(size_t offset) = nullptr;

    // The check value of count bytes at offset when a table holds it.
    bool lookup(size_t offset, size_t count, uint32_t* sum) const;
};

// The first check's comparison of the value (kinds 1 and above); kind 0
// makes none and passes. Reads 1 byte for kind 1, else 2.
bool valueMatches(const Bytes& area, uint8_t kind, uint16_t offset, uint16_t value);

// CalcSum of count bytes at offset equals sum, read from a prefix table when
// one holds it. False when the bytes lie outside the area.
bool sumMatches(const Bytes& area, size_t offset, size_t count, uint32_t sum, const PrefixSums* prefixes);

// The whole first check of kinds 1 and above: the value, and for kind 3 and
// above the check value of kind bytes.
bool firstCheck(const Bytes& area, uint8_t kind, uint16_t offset, uint16_t value, uint32_t sum,
                const PrefixSums* prefixes);

}  // namespace sig

#endif
