// The last scan result per file path, in a fixed number of slots found by the
// path's digest; the oldest slot gives way when all are taken. Size 0 switches
// the cache off.
#ifndef LYRMONITOR_QUEUE_FILECACHE_H
#define LYRMONITOR_QUEUE_FILECACHE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enginehost/client/client_scan_result.h"
#include "log/hash.h"
#include "smartptr"

using CacheResult = EngineClient::ScanResult;

// What a store puts into a slot.
struct CacheItem {
    SmartPtr<Hash> digest;
    std::string path;
    CacheResult result;
};

struct CacheEntry {
    int32_t time = 0;
    SmartPtr<Hash> digest;  // empty in an empty slot
    // The stored path and result; kept apart so that an empty slot is small.
    std::unique_ptr<CacheItem> item;
};

// What a slot is compared with: a digest, the path it was made from, a time.
struct CacheKey {
    int32_t time;
    const Hash* digest;
    const std::string* path;
};

typedef int (*CacheCompare)(const CacheEntry& slot, const CacheKey& key);
typedef void (*CacheRelease)(CacheEntry& slot);
void cacheNoop(CacheEntry& slot);

class CacheBucket {
public:
    void resize(size_t size) { m_Slots.resize(size); }
    // The first slot that compares 2 with the key.
    bool find(const CacheKey& key, CacheCompare compare, size_t& index) const;
    // The slot a store of the key goes to: the same key or an empty slot, else
    // the oldest (of equally old ones the highest index).
    size_t insert(const CacheKey& key, CacheCompare compare) const;
    // Empties the first slot that compares 2 with the key.
    void visit(const CacheKey& key, CacheCompare compare, CacheRelease release);
    CacheEntry& at(size_t index) { return m_Slots[index]; }
    size_t size() const { return m_Slots.size(); }

private:
    std::vector<CacheEntry> m_Slots;
};

struct CacheTable {
    CacheCompare compare = nullptr;
    CacheRelease buildRelease = nullptr;
    CacheRelease release = nullptr;
    CacheBucket bucket;

    void init(size_t size, CacheCompare compareEntries, CacheRelease onBuild, CacheRelease onRelease);
    void clear();
};

class FileCache : public VXSmartObject {
public:
    static const int32_t MAX_SIZE = 2000000;

    FileCache(int32_t size, int32_t hashKind);
    ~FileCache();

    bool isEnabled() const { return m_Enabled; }
    // The stored result of the path; it may be overwritten in place.
    bool lookup(const std::string& path, CacheResult*& result);
    void insert(const std::string& path, const CacheItem& item);
    void invalidate(const std::string& path);
    void touch(const std::string& path);

    // 3: slot or key without digest; 2: the same digest and path; else 1 when
    // the slot is not newer than the key, 0 when it is.
    static int compareEntry(const CacheEntry& slot, const CacheKey& key);
    static void releaseEntry(CacheEntry& slot);

    size_t slotCount() const { return m_Table.bucket.size(); }

private:
    CacheKey keyOf(const std::string& path);

    CacheTable m_Table;
    bool m_Enabled;
    int32_t m_HashKind;
    SmartPtr<Hash> m_Scratch;
};

#endif
