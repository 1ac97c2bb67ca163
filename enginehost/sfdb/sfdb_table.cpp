// The hash table inside the shared image: buckets of entries sorted by key,
// growth by doubling, eviction of a full bucket, and the day numbers that
// tell which entries were used last.
#include <cstring>
#include <ctime>

#include "sfdb/sfdb_state.h"

namespace sfdb {

namespace {

// The second word is the more significant one, so key {5, 1} sorts after key {9, 0}. bucketOf
// takes its number from the top bits of that same word, which is why a split finds the entries of
// each new bucket in one unbroken run.
std::uint64_t keyValue(const unsigned char key[8]) {
    std::uint32_t words[2];
    std::memcpy(words, key, sizeof words);
    return (static_cast<std::uint64_t>(words[1]) << 32) | words[0];
}

std::uint32_t readWord(const unsigned char* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void writeWord(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }

// A count word, then entries packed from byte 4. It keeps a raw pointer into the mapped table, so
// don't hold one across grow, which remaps. entry() checks no range; findKey, updateKey, deleteKey
// and purge compare the count with bucketCapacity first.
struct Bucket {
    unsigned char* base;
    std::uint32_t entrySize;
    std::uint32_t count() const { return readWord(base); }
    void setCount(std::uint32_t n) const { writeWord(base, n); }
    unsigned char* entry(std::uint32_t i) const { return base + 4 + static_cast<std::size_t>(i) * entrySize; }
};

Bucket bucketFor(const State* state, const unsigned char key[8]) {
    return Bucket{bucketAt(state, bucketOf(*state->header, key)), state->header->entrySize};
}

// Index of the key, or of the first greater key with `found` false.
std::uint32_t search(const Bucket& bucket, const unsigned char key[8], bool* found) {
    std::uint64_t wanted = keyValue(key);
    // Keys before `low` are smaller than the wanted one and keys from `high` on are greater, so on
    // a miss `low` is the place to insert. An empty bucket gives 0.
    std::uint32_t low = 0, high = bucket.count();
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        std::uint64_t here = keyValue(bucket.entry(middle));
        if (here == wanted) {
            *found = true;
            return middle;
        }
        if (here < wanted) low = middle + 1;
        else high = middle;
    }
    *found = false;
    return low;
}

// The index must be below the count, otherwise count - index - 1 wraps.
void removeAt(const Bucket& bucket, std::uint32_t index) {
    std::uint32_t count = bucket.count();
    std::memmove(bucket.entry(index), bucket.entry(index + 1), static_cast<std::size_t>(count - index - 1) * bucket.entrySize);
    bucket.setCount(count - 1);
}

// An entry is key, record, day, use count: with an 8-byte key and a 12-byte record the day is at
// byte 20 and the use count at byte 24 of 28.
std::uint32_t* lastUsedDay(const State* state, unsigned char* entry) {
    return reinterpret_cast<std::uint32_t*>(entry + state->header->keySize + state->header->recordSize);
}

std::uint32_t* useCount(const State* state, unsigned char* entry) { return lastUsedDay(state, entry) + 1; }

// Drops up to ten entries whose days are the successive minima met in one
// pass over the bucket.
int evict(State* state, const Bucket& bucket) {
    if (bucket.count() > state->header->bucketCapacity) return SFDB_E_IO;
    // Days 5, 9, 3, 1 leave m1 = 1, m2 = 3, m3 = 5, and the 9 stays in the bucket. If the first
    // entry already has the lowest day, only m1 is set.
    std::uint32_t m1 = 0xFFFFFFFFu, m2 = 0xFFFFFFFFu, m3 = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < bucket.count(); ++i) {
        std::uint32_t day = *lastUsedDay(state, bucket.entry(i));
        if (day < m1) {
            m3 = m2;
            m2 = m1;
            m1 = day;
        }
    }
    int removed = 0;
    // The index stands still after a removal because the next entry slides into its place. m1 is
    // the true minimum, so a bucket with entries loses at least one, and updateKey relies on that
    // room.
    for (std::uint32_t i = 0; i < bucket.count() && removed < 10;) {
        std::uint32_t day = *lastUsedDay(state, bucket.entry(i));
        if (day == m1 || day == m2 || day == m3) {
            removeAt(bucket, i);
            ++removed;
        } else {
            ++i;
        }
    }
    return SFDB_OK;
}

}  // namespace

unsigned char* bucketAt(const State* state, std::uint32_t index) {
    return state->view + state->header->headerArea + static_cast<std::size_t>(index) * state->header->bucketStride;
}

std::uint32_t bucketOf(const Header& header, const unsigned char key[8]) {
    // With bits 0 the shift would be 32, which is undefined; the remainder makes it 0 and the zero
    // mask yields bucket 0. With bits 2 and mask 0xC0000000, a word of 0x80000001 shifts by 30 to
    // bucket 2.
    return (readWord(key + 4) & header.mask) >> ((32 - header.bits) % 32);
}

std::uint32_t dayNumber(int year, int month, int day) {
    // Days before the year, then before the month, from 1 January of year 1.
    long y = year - 1;
    // For 25 April 2024, 2023 whole years give 738395 + 505 - 20 + 5 = 738885; the month adds 90 +
    // 1 and the day 24, making 739000.
    long days = y * 365 + y / 4 - y / 100 + y / 400;
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    days += before[(month - 1) % 12];
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (leap && month > 2) ++days;
    return static_cast<std::uint32_t>(days + day - 1);
}

std::uint32_t today(State* state) {
    // The clock is read when the counter is a multiple of 256, so a long-lived handle can lag
    // behind midnight by up to 255 calls. If the conversion fails, the earlier day stays.
    if (state->callCounter++ % 256 == 0) {
        time_t now = std::time(nullptr);
        struct tm local;
        if (::localtime_r(&now, &local) != nullptr)
            state->cachedDay = dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }
    return state->cachedDay;
}

int findKey(State* state, const unsigned char key[8], void* record) {
    Bucket bucket = bucketFor(state, key);
    // A count above the capacity would send the search past the end of the bucket.
    if (bucket.count() > state->header->bucketCapacity) return SFDB_E_IO;
    bool found = false;
    std::uint32_t index = search(bucket, key, &found);
    if (!found) return SFDB_E_NOT_FOUND;
    unsigned char* entry = bucket.entry(index);
    std::memcpy(record, entry + state->header->keySize, state->header->recordSize);
    ++*useCount(state, entry);
    *lastUsedDay(state, entry) = today(state);
    return SFDB_OK;
}

int grow(State* state) {
    Header& h = *state->header;
    std::uint32_t bits = h.bits + 1;
    // Computed in 64 bits so that an oversized table is refused instead of wrapping. Nothing has
    // changed yet, so a refusal leaves the table as it was.
    std::uint64_t total = (static_cast<std::uint64_t>(1) << bits) * h.bucketStride + h.headerArea;
    if (bits > 12 || total > state->maxTableSize) return SFDB_E_TABLE_FULL;
    // Copied before the remap; afterwards the header is reached anew through `grown`, not through
    // `h`.
    std::uint32_t oldCount = h.bucketCount, oldTotal = h.totalSize;
    int remapped = SFDB_Remap(state, static_cast<std::uint32_t>(total));
    if (remapped != SFDB_OK) return remapped;
    Header& grown = *state->header;
    if (state->zeroFill) std::memset(state->view + oldTotal, 0, static_cast<std::size_t>(total - oldTotal));
    grown.bits = bits;
    // The mask gains one top bit per doubling: 0, 0x80000000, 0xC0000000. It must be set along
    // with bits before the loop, which sorts entries by their new bucket.
    grown.mask = (grown.mask >> 1) | 0x80000000u;
    grown.bucketCount = 1u << bits;
    grown.totalSize = static_cast<std::uint32_t>(total);
    std::uint32_t entrySize = grown.entrySize;
    // Bucket k is split into 2k and 2k + 1. Going down from the top, those places have already
    // been emptied; going up, bucket 0 would overwrite bucket 1 before it was split.
    for (std::uint32_t k = oldCount; k-- > 0;) {
        Bucket old{bucketAt(state, k), entrySize};
        std::uint32_t count = old.count();
        std::uint32_t even = 0;
        while (even < count && bucketOf(grown, old.entry(even)) == 2 * k) ++even;
        Bucket odd{bucketAt(state, 2 * k + 1), entrySize};
        std::memmove(odd.entry(0), old.entry(even), static_cast<std::size_t>(count - even) * entrySize);
        odd.setCount(count - even);
        Bucket low{bucketAt(state, 2 * k), entrySize};
        // Bucket 0 keeps its lower half in place, so only its count changes.
        if (k != 0) std::memmove(low.entry(0), old.entry(0), static_cast<std::size_t>(even) * entrySize);
        low.setCount(even);
    }
    return SFDB_OK;
}

int updateKey(State* state, const unsigned char key[8], const void* record) {
    Bucket bucket = bucketFor(state, key);
    if (bucket.count() > state->header->bucketCapacity) return SFDB_E_IO;
    bool found = false;
    std::uint32_t index = search(bucket, key, &found);
    int result = SFDB_OK;
    if (found) {
        result = SFDB_REPLACED;
    } else {
        if (bucket.count() == state->header->bucketCapacity) {
            int evicted = evict(state, bucket);
            if (evicted != SFDB_OK) return evicted;
            // The eviction may have removed entries before the old index.
            index = search(bucket, key, &found);
        }
        // The freed slot still holds old bytes, so its use count is set to 0 here and the common
        // path below raises it to 1.
        std::uint32_t count = bucket.count();
        std::memmove(bucket.entry(index + 1), bucket.entry(index), static_cast<std::size_t>(count - index) * bucket.entrySize);
        std::memcpy(bucket.entry(index), key, state->header->keySize);
        *useCount(state, bucket.entry(index)) = 0;
        bucket.setCount(count + 1);
    }
    unsigned char* entry = bucket.entry(index);
    std::memcpy(entry + state->header->keySize, record, state->header->recordSize);
    ++*useCount(state, entry);
    *lastUsedDay(state, entry) = today(state);
    // One doubling may leave all entries in the same half, hence the loop. The bucket is looked up
    // afresh each time because growth changes both its number and its address. If growth fails,
    // the entry is already stored, and the next new key for the full bucket evicts.
    while (bucketFor(state, key).count() == state->header->bucketCapacity && grow(state) == SFDB_OK) {
    }
    return result;
}

int deleteKey(State* state, const unsigned char key[8]) {
    Bucket bucket = bucketFor(state, key);
    if (bucket.count() > state->header->bucketCapacity) return SFDB_E_IO;
    bool found = false;
    std::uint32_t index = search(bucket, key, &found);
    if (!found) return SFDB_E_NOT_FOUND;
    removeAt(bucket, index);
    return SFDB_OK;
}

int purge(State* state) {
    if (state->maxAge == 0) return SFDB_OK;
    std::uint32_t now = today(state);
    for (std::uint32_t b = 0; b < state->header->bucketCount; ++b) {
        Bucket bucket{bucketAt(state, b), state->header->entrySize};
        if (bucket.count() > state->header->bucketCapacity) return SFDB_E_IO;
        for (std::uint32_t i = 0; i < bucket.count();) {
            // An entry exactly maxAge days old stays.
            if (now - *lastUsedDay(state, bucket.entry(i)) > state->maxAge) removeAt(bucket, i);
            else ++i;
        }
    }
    return SFDB_OK;
}

}  // namespace sfdb
