/*
 * Checks which slot FileCache gives up, how it finds entries and how it compares keys, under a
 * clock the tests set by hand. The fixture installs testClock before each test and puts the system
 * clock back afterwards. store moves g_Now to the given time before it inserts, so slot ages
 * follow from the numbers in the calls, and stored reads a status back.
 */
#include "queue/filecache.h"

#include <gtest/gtest.h>

#include "collisions.h"
#include "queue/pathdigest.h"
#include "queue/queueclock.h"

namespace {

int32_t g_Now = 100;
int32_t testClock() { return g_Now; }

class MonitorFileCache : public ::testing::Test {
protected:
    void SetUp() override { QueueClock::setSource(testClock); }
    void TearDown() override { QueueClock::setSource(nullptr); }

    static void store(FileCache& cache, const std::string& path, int32_t status, int32_t when,
                      int kind = Hash::KIND_MD5) {
        g_Now = when;
        CacheResult result;
        result.status = status;
        result.viruses = {"V." + path};
        cache.insert(path, CacheItem{pathDigest(kind, path), path, result});
    }
    // The stored status, or -1.
    static int32_t stored(FileCache& cache, const std::string& path) {
        CacheResult* result = nullptr;
        return cache.lookup(path, result) ? result->status : -1;
    }
};

TEST_F(MonitorFileCache, TheOldestSlotGivesWay) {
    FileCache cache(2, Hash::KIND_MD5);
    store(cache, "A", 1, 100);
    store(cache, "B", 2, 101);
    // Both slots are full, A from 100 and B from 101, so C displaces A.
    store(cache, "C", 3, 102);
    EXPECT_EQ(stored(cache, "A"), -1);
    EXPECT_EQ(stored(cache, "B"), 2);
    EXPECT_EQ(stored(cache, "C"), 3);

    // B again writes its own slot, which becomes the newest; D then replaces C.
    store(cache, "B", 5, 103);
    store(cache, "D", 6, 104);
    EXPECT_EQ(stored(cache, "B"), 5);
    EXPECT_EQ(stored(cache, "C"), -1);
    EXPECT_EQ(stored(cache, "D"), 6);

    // lookup hands out the stored result itself, not a copy, so a write through the pointer shows
    // in the next lookup. Queue::onScanDone updates cached results this way.
    CacheResult* result = nullptr;
    ASSERT_TRUE(cache.lookup("D", result));
    EXPECT_EQ(result->viruses, std::vector<std::string>{"V.D"});
    result->status = 8;  // overwritten in place
    EXPECT_EQ(stored(cache, "D"), 8);
}

TEST_F(MonitorFileCache, AnInvalidatedSlotIsTakenFirst) {
    FileCache cache(2, Hash::KIND_MD5);
    store(cache, "B", 1, 100);  // slot 0, the older
    store(cache, "A", 2, 101);  // slot 1
    // Without this call B, from 100, would be the oldest entry and lose its slot to C.
    cache.invalidate("A");
    EXPECT_EQ(stored(cache, "A"), -1);
    store(cache, "C", 3, 102);
    EXPECT_EQ(stored(cache, "B"), 1);
    EXPECT_EQ(stored(cache, "C"), 3);
}

TEST_F(MonitorFileCache, OfEquallyOldSlotsTheHigherIndexGoes) {
    FileCache cache(2, Hash::KIND_MD5);
    store(cache, "A", 1, 100);
    store(cache, "B", 2, 100);
    // All three share time 100, so age cannot decide, and B gives way although it was stored after
    // A.
    store(cache, "C", 3, 100);
    EXPECT_EQ(stored(cache, "A"), 1);
    EXPECT_EQ(stored(cache, "B"), -1);
    EXPECT_EQ(stored(cache, "C"), 3);

    // touch makes a slot new again.
    g_Now = 200;
    cache.touch("A");
    // A now counts as from 200 and C is still from 100, so D displaces C.
    store(cache, "D", 4, 200);
    EXPECT_EQ(stored(cache, "A"), 1);
    EXPECT_EQ(stored(cache, "C"), -1);
}

TEST_F(MonitorFileCache, SizeZeroIsInert) {
    FileCache cache(0, Hash::KIND_MD5);
    EXPECT_FALSE(cache.isEnabled());
    // A disabled cache still has one slot, yet store leaves nothing in it to find.
    EXPECT_EQ(cache.slotCount(), 1u);
    store(cache, "A", 1, 100);
    EXPECT_EQ(stored(cache, "A"), -1);
    cache.invalidate("A");
    cache.touch("A");
}

TEST_F(MonitorFileCache, PathsWithTheSameCrcKeepTheirOwnSlots) {
    const auto pair = queuetest::crcCollision();
    FileCache cache(4, Hash::KIND_CRC32);
    // The digest must be of the cache's own kind, and store would default to MD5.
    store(cache, pair.first, 1, 100, Hash::KIND_CRC32);
    store(cache, pair.second, 0, 101, Hash::KIND_CRC32);
    EXPECT_EQ(stored(cache, pair.first), 1);
    EXPECT_EQ(stored(cache, pair.second), 0);
    // Both entries match by digest, so only the path comparison keeps the first one from being
    // dropped.
    cache.invalidate(pair.second);
    EXPECT_EQ(stored(cache, pair.first), 1);
    EXPECT_EQ(stored(cache, pair.second), -1);
}

TEST_F(MonitorFileCache, CompareEntryOrders) {
    CacheEntry empty;
    CacheEntry slot;
    slot.time = 10;
    slot.digest = pathDigest(Hash::KIND_MD5, "p");
    slot.item.reset(new CacheItem{slot.digest, "p", CacheResult()});
    const std::string p = "p", q = "q";
    auto other = pathDigest(Hash::KIND_MD5, "q");
    // An empty slot or a key without a digest gives 3. The same digest and path give 2 although
    // the times differ, 10 against 1. For another path time decides: slot time 10 gives 1 against
    // 10 and 0 against 9.
    EXPECT_EQ(FileCache::compareEntry(empty, CacheKey{10, slot.digest.get(), &p}), 3);
    EXPECT_EQ(FileCache::compareEntry(slot, CacheKey{10, nullptr, &p}), 3);
    EXPECT_EQ(FileCache::compareEntry(slot, CacheKey{1, slot.digest.get(), &p}), 2);
    EXPECT_EQ(FileCache::compareEntry(slot, CacheKey{10, other.get(), &q}), 1);
    EXPECT_EQ(FileCache::compareEntry(slot, CacheKey{9, other.get(), &q}), 0);
}

}  // namespace
