/*
 * Builds a lookup from first-check values to table entries and answers queries against a work
 * area. The build collects the checkable entries, sorts them by group, value and entry number,
 * then cuts the sorted list into groups that share two parallel arrays, with bucket starts for the
 * large groups. A query reads one value per group, finds the equal range in that group and filters
 * the entry numbers found there. The index stores numbers, not pointers, so a query needs the
 * rests table of the same entries the build was given.
 */
#include "core/file_match_index.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/record_fields.h"
#include "core/signature_fields.h"

namespace {

constexpr size_t kKeySize = sig::file::kKeySize;
constexpr size_t kRestSize = sig::file::kRestSize;
// Smaller groups are cheap to search whole, so they do without the 257 extra starts.
constexpr uint32_t kBucketedGroup = 64;  // entries from which a group gets buckets
constexpr uint32_t kBucketCount = 256;

uint32_t bucketOf(uint8_t width, uint16_t value) {
    return width == 1 ? value : uint32_t(value >> 8);
}

struct Keyed {
    // Offset 0x10 with a word gives 0x21, which splits back into offset 0x10 and width 2. Byte and
    // word checks at one offset thus form separate groups.
    uint32_t group;  // offset << 1 | (width - 1)
    uint16_t value;
    int32_t entry;
};

}  // namespace

FileMatchIndex* FileMatchIndex::build(const uint8_t* keys, const uint8_t* rests, int32_t count) {
    // Owned here until the release at the end, so running out of memory half-way frees the partial
    // index.
    std::unique_ptr<FileMatchIndex> index(new (std::nothrow) FileMatchIndex);
    if (!index) return nullptr;
    try {
        std::vector<Keyed> keyed;
        keyed.reserve(size_t(count));
        for (int32_t e = 0; e < count; ++e) {
            const uint8_t* key = keys + size_t(e) * kKeySize;
            const uint8_t* rest = rests + size_t(e) * kRestSize;
            if (rest[sig::file::kTypeMask] == 0) continue;
            const uint8_t kind = key[sig::kKind];
            if (kind == 0) {
                if (readU16(rest + sig::file::kModule) != sig::kNoModule) index->m_Unchecked.push_back(e);
                continue;
            }
            const uint32_t width = kind == 1 ? 1 : 2;
            const uint16_t value = readU16(key + sig::kValue);
            // A kind 1 value keeps only its low byte, since a query compares it with a single
            // byte: 0x12E9 is stored as 0xE9.
            keyed.push_back({uint32_t(readU16(key + sig::kOffset1)) << 1 | (width - 1),
                             kind == 1 ? uint16_t(value & 0xFF) : value, e});
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.group != b.group) return a.group < b.group;
            if (a.value != b.value) return a.value < b.value;
            return a.entry < b.entry;
        });
        index->m_Values.reserve(keyed.size());
        index->m_Entries.reserve(keyed.size());
        for (size_t i = 0; i < keyed.size(); ++i) {
            if (i == 0 || keyed[i].group != keyed[i - 1].group) {
                // A group's end is known only when the next one starts; the last group is closed
                // after the loop.
                if (!index->m_Groups.empty()) index->m_Groups.back().end = uint32_t(i);
                index->m_Groups.push_back({uint16_t(keyed[i].group >> 1), uint8_t((keyed[i].group & 1) + 1),
                                           uint32_t(i), 0, kNoBuckets});
            }
            index->m_Values.push_back(keyed[i].value);
            index->m_Entries.push_back(keyed[i].entry);
        }
        if (!index->m_Groups.empty()) index->m_Groups.back().end = uint32_t(keyed.size());
        for (Group& group : index->m_Groups) {
            if (group.end - group.begin < kBucketedGroup) continue;
            group.buckets = uint32_t(index->m_Buckets.size());
            // The cursor moves only forward, as the values are sorted. Each start is the first
            // index whose bucket is not below the wanted one, so an empty bucket gets the same
            // start as its successor. The 257th start equals the group's end, which lets a lookup
            // read bucket + 1 even for bucket 255.
            uint32_t at = group.begin;
            for (uint32_t bucket = 0; bucket <= kBucketCount; ++bucket) {
                while (at < group.end && bucketOf(group.width, index->m_Values[at]) < bucket) ++at;
                index->m_Buckets.push_back(at);
            }
        }
        index->m_Groups.shrink_to_fit();
        index->m_Buckets.shrink_to_fit();
        index->m_Unchecked.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return index.release();
}

void FileMatchIndex::candidates(const uint8_t* area, size_t size, const uint8_t* rests, uint8_t typeBit,
                                int32_t after, std::vector<int32_t>& out) const {
    out.clear();
    auto take = [&](int32_t entry) {
        if (entry > after && (rests[size_t(entry) * kRestSize + sig::file::kTypeMask] & typeBit) != 0)
            out.push_back(entry);
    };
    for (const Group& group : m_Groups) {
        // A group whose value would reach past the area is skipped whole; the sum is made in
        // size_t, so offset 0xFFFF cannot wrap.
        if (size_t(group.offset) + group.width > size) continue;
        const uint16_t value = group.width == 1 ? area[group.offset] : readU16(area + group.offset);
        const auto hits = lookup(group, value);
        // The position of a hit in the values is also its position in the entries.
        for (const uint16_t* hit = hits.first; hit != hits.second; ++hit)
            take(m_Entries[size_t(hit - m_Values.data())]);
    }
    for (int32_t entry : m_Unchecked) take(entry);
    // Hits arrive in group order and the unchecked entries last, so base order has to be restored
    // here.
    std::sort(out.begin(), out.end());
}

std::pair<const uint16_t*, const uint16_t*> FileMatchIndex::lookup(const Group& group, uint16_t value) const {
    uint32_t begin = group.begin, end = group.end;
    if (group.buckets != kNoBuckets) {
        const uint32_t bucket = bucketOf(group.width, value);
        begin = m_Buckets[group.buckets + bucket];
        end = m_Buckets[group.buckets + bucket + 1];
    }
    // Needs the values sorted within the range; a value that is absent gives an empty range.
    return std::equal_range(m_Values.data() + begin, m_Values.data() + end, value);
}

size_t FileMatchIndex::memoryBytes() const {
    return sizeof(*this) + m_Groups.capacity() * sizeof(Group) + m_Buckets.capacity() * sizeof(uint32_t) +
           m_Values.capacity() * sizeof(uint16_t) +
           m_Entries.capacity() * sizeof(int32_t) + m_Unchecked.capacity() * sizeof(int32_t);
}
