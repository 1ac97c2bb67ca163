/*
 * Decides whether bytes of the work area fit a base entry, with every read bounded. firstCheck
 * compares a value of one or two bytes and, depending on the kind, goes on to sumMatches for a
 * check value. That one comes from a PrefixSums table when one starts at the offset, otherwise
 * from CalcSum over the bytes.
 */
#include "core/signature_fields.h"

#include "core/calc_sum.h"

namespace sig {

namespace {
constexpr size_t kPrefixCount = 257;
constexpr size_t kHeaderOffset = 0;
constexpr size_t kPageAOffset = 1024;
constexpr size_t kPageBOffset = 2048;
}  // namespace

bool PrefixSums::lookup(size_t offset, size_t count, uint32_t* sum) const {
    if (count >= kPrefixCount) return false;
    const uint32_t* table = nullptr;
    if (offset == kHeaderOffset) table = header;
    else if (offset == kPageAOffset) table = pageA;
    else if (offset == kPageBOffset) table = pageB;
    if (table == nullptr) return false;
    // Has to come before the read below: this call may be what fills the table, and the entry
    // would otherwise be out of date.
    if (prepare != nullptr) prepare(offset);
    *sum = table[count];
    return true;
}

bool valueMatches(const Bytes& area, uint8_t kind, uint16_t offset, uint16_t value) {
    if (kind == 0) return true;
    if (kind == 1) {
        const uint8_t* byte = area.at(offset, 1);
        return byte != nullptr && *byte == static_cast<uint8_t>(value);
    }
    const uint8_t* word = area.at(offset, 2);
    return word != nullptr && readU16(word) == value;
}

bool sumMatches(const Bytes& area, size_t offset, size_t count, uint32_t sum, const PrefixSums* prefixes) {
    const uint8_t* bytes = area.at(offset, count);
    if (bytes == nullptr) return false;
    uint32_t known = 0;
    if (prefixes != nullptr && prefixes->lookup(offset, count, &known)) return known == sum;
    return CalcSum(bytes, static_cast<int32_t>(count)) == sum;
}

bool firstCheck(const Bytes& area, uint8_t kind, uint16_t offset, uint16_t value, uint32_t sum,
                const PrefixSums* prefixes) {
    if (!valueMatches(area, kind, offset, value)) return false;
    // The kind doubles as a byte count: kind 2 compares only its word, kind 7 also sums 7 bytes
    // from the same offset.
    if (kind < 3) return true;
    return sumMatches(area, offset, kind, sum, prefixes);
}

}  // namespace sig
