/*
 * Stores scan results in one flat row of slots that is searched from the front, so the cost of a
 * call grows with the number of slots. Lookup, invalidate and touch turn the path into a key
 * through one shared scratch digest, while a store uses the digest its item brings. Finding,
 * replacing and choosing the oldest slot all rest on the codes of compareEntry.
 */
#include "queue/filecache.h"

#include <stdexcept>

#include "queue/pathdigest.h"
#include "queue/queueclock.h"

void cacheNoop(CacheEntry&) {}

bool CacheBucket::find(const CacheKey& key, CacheCompare compare, size_t& index) const {
    for (size_t i = 0; i < m_Slots.size(); ++i)
        if (compare(m_Slots[i], key) == 2) {
            index = i;
            return true;
        }
    return false;
}

// The comparison serves for age as well: the oldest slot so far is used as the key. With times 5,
// 3, 3 and no match the choice moves from slot 0 to 1 and then to 2. Without any slots it would
// still return 0, so the table needs at least one.
size_t CacheBucket::insert(const CacheKey& key, CacheCompare compare) const {
    size_t victim = 0;
    for (size_t i = 0; i < m_Slots.size(); ++i) {
        const int order = compare(m_Slots[i], key);
        if (order == 2 || order == 3) return i;
        const CacheEntry& old = m_Slots[victim];
        const std::string* oldPath = old.item ? &old.item->path : nullptr;
        if (i > 0 && compare(m_Slots[i], CacheKey{old.time, old.digest.get(), oldPath}) == 1) victim = i;
    }
    return victim;
}

void CacheBucket::visit(const CacheKey& key, CacheCompare compare, CacheRelease release) {
    size_t index = 0;
    if (find(key, compare, index)) release(m_Slots[index]);
}

void CacheTable::init(size_t size, CacheCompare compareEntries, CacheRelease onBuild, CacheRelease onRelease) {
    compare = compareEntries;
    buildRelease = onBuild;
    release = onRelease;
    bucket.resize(size);
}

// Afterwards the table has no slots at all and needs init before another store.
void CacheTable::clear() {
    for (size_t i = 0; i < bucket.size(); ++i) release(bucket.at(i));
    bucket = CacheBucket();
}

// Any size but 0 enables the cache, and sizes below 2 give a single slot.
FileCache::FileCache(int32_t size, int32_t hashKind) : m_Enabled(size != 0), m_HashKind(hashKind) {
    m_Table.init(size > 1 ? size_t(size) : 1, compareEntry, releaseEntry, releaseEntry);
    if (m_Enabled) m_Scratch = newDigest(hashKind);
}

FileCache::~FileCache() { m_Table.clear(); }

int FileCache::compareEntry(const CacheEntry& slot, const CacheKey& key) {
    if (!slot.digest || key.digest == nullptr) return 3;
    // Digests can collide (CRC-32 easily): the path decides.
    const bool samePath = slot.item && key.path != nullptr && slot.item->path == *key.path;
    if (slot.digest->equals(*key.digest) && samePath) return 2;
    return slot.time <= key.time ? 1 : 0;
}

// The time is left alone, as a slot without a digest already counts as empty.
void FileCache::releaseEntry(CacheEntry& slot) {
    slot.digest.reset();
    slot.item.reset();
}

// The key points to the scratch digest and the caller's path, so it must be used before the next
// keyOf and while the path lives.
CacheKey FileCache::keyOf(const std::string& path) {
    if (!m_Scratch) throw std::runtime_error("the file cache has no digest of kind " + std::to_string(m_HashKind));
    digestPath(*m_Scratch, path);
    return CacheKey{QueueClock::now(), m_Scratch.get(), &path};
}

// On a hit the result points into the slot and holds until that slot is overwritten or released;
// on a miss it is left unchanged.
bool FileCache::lookup(const std::string& path, CacheResult*& result) {
    if (!m_Enabled) return false;
    size_t index = 0;
    if (!m_Table.bucket.find(keyOf(path), m_Table.compare, index)) return false;
    result = &m_Table.bucket.at(index).item->result;
    return true;
}

void FileCache::insert(const std::string&, const CacheItem& item) {
    if (!m_Enabled || !item.digest) return;
    const CacheKey key{QueueClock::now(), item.digest.get(), &item.path};
    CacheEntry& slot = m_Table.bucket.at(m_Table.bucket.insert(key, m_Table.compare));
    slot.time = key.time;
    slot.digest = item.digest;
    slot.item.reset(new CacheItem(item));
}

void FileCache::invalidate(const std::string& path) {
    if (!m_Enabled) return;
    m_Table.bucket.visit(keyOf(path), m_Table.compare, m_Table.release);
}

// A newer time makes the slot less likely to be replaced; the stored result stays as it is.
void FileCache::touch(const std::string& path) {
    if (!m_Enabled) return;
    size_t index = 0;
    const CacheKey key = keyOf(path);
    if (m_Table.bucket.find(key, m_Table.compare, index)) m_Table.bucket.at(index).time = key.time;
}
