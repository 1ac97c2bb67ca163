// The first-check index of a base's table 4: its entries grouped by the
// work-area offset and the value of their first check, so that matching a
// file entry reads each distinct offset once and tries only the entries whose
// value is there, instead of every entry of the table.
#ifndef LYR_CORE_FILE_MATCH_INDEX_H
#define LYR_CORE_FILE_MATCH_INDEX_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class FileMatchIndex {
public:
    // Groups `count` entries from their 5-byte keys and 29-byte rests; null
    // when memory runs out. Entries that no type slot holds are left out, and
    // so are those of kind 0 without a module, which matching never tries.
    static FileMatchIndex* build(const uint8_t* keys, const uint8_t* rests, int32_t count);

    // Replaces `out` with the entries after `after`, in base order, whose type
    // mask shares a bit with `typeBit` and whose first-check value is in `area`
    // at their offset (the byte for kind 1, the 16-bit word for the others),
    // with the entries of kind 0 merged in. The sum of kinds 3 and above is
    // not looked at: the caller makes the whole first check.
    void candidates(const uint8_t* area, size_t size, const uint8_t* rests, uint8_t typeBit, int32_t after,
                    std::vector<int32_t>& out) const;

    // Bytes the index holds beside the tables.
    size_t memoryBytes() const;

private:
    struct Group {
        uint16_t offset;
        uint8_t width;     // 1: kind 1 compares a byte; 2: a word
        uint32_t begin;    // range of m_Values and m_Entries, sorted by value, then entry
        uint32_t end;
        uint32_t buckets;  // a large group's 257 bucket starts in m_Buckets, else kNoBuckets
    };
    static constexpr uint32_t kNoBuckets = 0xFFFFFFFFu;

    // The range of a group's values equal to `value`.
    std::pair<const uint16_t*, const uint16_t*> lookup(const Group& group, uint16_t value) const;

    std::vector<Group> m_Groups;
    // For groups of many entries: where the values of each high byte (each
    // byte for kind 1) start, so a lookup searches a few cache lines only.
    std::vector<uint32_t> m_Buckets;
    std::vector<uint16_t> m_Values;
    std::vector<int32_t> m_Entries;
    std::vector<int32_t> m_Unchecked;  // kind 0 with a module, in base order
};

#endif
