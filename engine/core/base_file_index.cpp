// The table-4 index of a base: entries split into 5-byte keys and 29-byte
// rests, and per type bit a run list that lets matching skip the entries
// that cannot apply to an entry type.
#include <cstring>
#include <vector>

#include "core/base_file.h"
#include "core/base_memory.h"
#include "core/file_match_index.h"

namespace {

// The byte just after the 5-byte key, so it becomes byte 0 of the rest once the table is split.
constexpr uint32_t kTypeByte = 5;
constexpr uint8_t kRunLimit = 255;

// Run list of the entries whose type byte has bit: pairs (try m, skip k),
// then (0, 0). Empty when no entry has the bit.
std::vector<uint8_t> runList(const uint8_t* table, int32_t count, uint8_t bit, int32_t& first) {
    std::vector<uint8_t> runs;
    first = -1;
    int32_t last = -1;
    for (int32_t e = 0; e < count; ++e) {
        if ((table[size_t(e) * kTableEntrySize[4] + kTypeByte] & bit) == 0) continue;
        if (first < 0) first = e;
        last = e;
    }
    if (first < 0) return runs;
    uint32_t m = 0, k = 0;
    auto pair = [&runs](uint32_t a, uint32_t b) {
        runs.push_back(uint8_t(a));
        runs.push_back(uint8_t(b));
    };
    for (int32_t e = first; e <= last; ++e) {
        bool matches = (table[size_t(e) * kTableEntrySize[4] + kTypeByte] & bit) != 0;
        if (matches) {
            if (k != 0) {
                pair(m, k);
                m = 1;
                k = 0;
            } else {
                ++m;
            }
            // Counts must fit a byte, so a full run is written early with skip 0 and counting
            // starts again.
            if (m == kRunLimit) {
                pair(kRunLimit, 0);
                m = 0;
            }
        } else {
            ++k;
            if (k == kRunLimit) {
                // A gap of 300 after m matches becomes (m, 255) and then (0, 45); m is cleared so
                // that those entries are not tried twice.
                pair(m, kRunLimit);
                m = 0;
                k = 0;
            }
        }
    }
    // The last entry visited matches, so k is 0 here. If its run was just flushed at 255, this
    // writes an extra (0, 0), which also ends the list.
    pair(m, k);
    pair(0, 0);
    return runs;
}

}  // namespace

// Works on local copies and changes the base only after the match index is built, so a failed
// allocation reported with 0 leaves the old table in place. Do not call it again on the same
// table: tables[4] then has 29-byte entries, not the 34 read here.
int buildFileIndex(BaseFile* base) {
    int32_t count = base->tableCounts[4];
    uint8_t* table = base->tables[4];
    if (count <= 0 || table == nullptr) return 1;
    uint8_t* keys = static_cast<uint8_t*>(engineAlloc(size_t(count) * kTable4Key));
    uint8_t* rests = static_cast<uint8_t*>(engineAlloc(size_t(count) * kTable4Rest));
    if (keys == nullptr || rests == nullptr) {
        engineFree(keys);
        engineFree(rests);
        return 0;
    }
    FileIndexSlot slots[kFileIndexSlots] = {};
    for (int b = 0; b < 8; ++b) {
        uint8_t bit = uint8_t(1u << b);
        int32_t first = -1;
        std::vector<uint8_t> runs = runList(table, count, bit, first);
        if (runs.empty()) continue;
        uint8_t* list = static_cast<uint8_t*>(engineAlloc(runs.size()));
        if (list == nullptr) {
            for (FileIndexSlot& slot : slots) engineFree(slot.runs);
            engineFree(keys);
            engineFree(rests);
            return 0;
        }
        std::memcpy(list, runs.data(), runs.size());
        // Slots are indexed by the bit's value, so only 1, 2, 4 up to 128 can be filled; the
        // others keep null runs.
        slots[bit] = FileIndexSlot{first, list};
    }
    // Bytes 0 to 4 go to the keys and 5 to 33 to the rests, so the name field at 19 is found at 14
    // in a rest.
    for (int32_t e = 0; e < count; ++e) {
        const uint8_t* entry = table + size_t(e) * kTableEntrySize[4];
        std::memcpy(keys + size_t(e) * kTable4Key, entry, kTable4Key);
        std::memcpy(rests + size_t(e) * kTable4Rest, entry + kTable4Key, kTable4Rest);
    }
    FileMatchIndex* matchIndex = FileMatchIndex::build(keys, rests, count);
    if (matchIndex == nullptr) {
        for (FileIndexSlot& slot : slots) engineFree(slot.runs);
        engineFree(keys);
        engineFree(rests);
        return 0;
    }
    delete base->matchIndex;
    base->matchIndex = matchIndex;
    engineFree(table);
    base->tables[4] = rests;
    engineFree(base->keys);
    base->keys = keys;
    for (int i = 0; i < kFileIndexSlots; ++i) {
        engineFree(base->fileIndex[i].runs);
        base->fileIndex[i] = slots[i];
    }
    return 1;
}
