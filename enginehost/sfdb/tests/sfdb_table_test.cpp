/*
 * Exercises a table file of fixed-size records through its open, update, find, delete and save
 * calls, and checks the results against the raw bytes of the buckets. The tests rely on one
 * layout: a 4096-byte header area, then 4096-byte buckets, each a 4-byte count followed by sorted
 * 28-byte entries. An entry holds the 8-byte key, the 12-byte record, the day at offset 20 and the
 * use count at 24. The leading bits of the key's second word select the bucket, so the tests steer
 * keys by choosing that word.
 */
#include <set>

#include "sfdb_fixture.h"

namespace {

class SfdbTable : public SfdbTest {};

TEST_F(SfdbTable, NewTableHasOneBucketOf146Entries) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    const sfdb::Header& h = *db->state.header;
    EXPECT_EQ(h.magic, 0x42444653u);
    EXPECT_EQ(h.bits, 0u);
    EXPECT_EQ(h.mask, 0u);
    EXPECT_EQ(h.bucketCount, 1u);
    EXPECT_EQ(h.headerArea, 4096u);
    EXPECT_EQ(h.totalSize, 8192u);
    EXPECT_EQ(h.entrySize, 28u);
    // (4096 - 4) / 28 leaves room for 146 entries, with 4 bytes over.
    EXPECT_EQ(h.bucketCapacity, 146u);
    EXPECT_EQ(h.openCount, 1u);
    EXPECT_EQ(h.kind, 1u);
}

TEST_F(SfdbTable, UpdateFindDeleteResults) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    Key key = makeKey(1, 2);
    EXPECT_EQ(put(db, key, {1, 2, 3}), 0);
    // Updating a key already present overwrites its record and answers 0x10001 instead of 0, which
    // tells it from an insertion.
    EXPECT_EQ(put(db, key, {4, 5, 6}), 0x10001);
    Record record{};
    EXPECT_EQ(find(db, key, &record), 0);
    EXPECT_EQ(record, (Record{4, 5, 6}));
    auto* entry = sfdb::bucketAt(&db->state, 0) + 4;
    std::uint32_t uses;
    std::memcpy(&uses, entry + 24, 4);
    EXPECT_EQ(uses, 3u);  // two updates and one find

    Record untouched{7, 7, 7};
    EXPECT_EQ(find(db, makeKey(9, 9), &untouched), static_cast<int>(0x8000004cu));
    EXPECT_EQ(untouched, (Record{7, 7, 7}));
    EXPECT_EQ(SFDB_Delete(db, makeKey(9, 9).data()), static_cast<int>(0x8000004cu));
    EXPECT_EQ(SFDB_Delete(db, key.data()), 0);
    EXPECT_EQ(find(db, key, &record), static_cast<int>(0x8000004cu));
    EXPECT_EQ(SFDB_Update(db, key.data(), record.data(), 16), static_cast<int>(0x80000046u));

    SFDB* other = nullptr;
    EXPECT_EQ(SFDB_Open(&other, dir.file("odd.db").c_str(), 13, 1), static_cast<int>(0x800000c3u));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(SFDB_Open(&other, std::string(300, 'x').c_str(), 12, 1), static_cast<int>(0x80000040u));
}

TEST_F(SfdbTable, EntriesStaySortedByTheirSecondWordFirst) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    // Inserted out of order; (0xFFFFFFFF, 0) must come first although its first word is the
    // largest, since the second word weighs more.
    std::vector<Key> keys = {makeKey(5, 1), makeKey(1, 2), makeKey(0xFFFFFFFF, 0), makeKey(2, 1), makeKey(0, 3)};
    for (const Key& key : keys) EXPECT_EQ(put(db, key, {1, 1, 1}), 0);
    std::vector<std::uint64_t> stored;
    unsigned char* bucket = sfdb::bucketAt(&db->state, 0);
    for (std::uint32_t i = 0; i < bucketCount(db, 0); ++i) {
        std::uint32_t w[2];
        std::memcpy(w, bucket + 4 + i * 28, 8);
        stored.push_back((static_cast<std::uint64_t>(w[1]) << 32) | w[0]);
    }
    EXPECT_EQ(stored, (std::vector<std::uint64_t>{0xFFFFFFFFull, 0x100000002ull, 0x100000005ull, 0x200000001ull,
                                                  0x300000000ull}));
}

TEST_F(SfdbTable, The146thKeySplitsTheBucketByTheTopBit) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    std::vector<Key> keys;
    // Odd i sets the top bit of the second word, so the 146 keys fall into two halves of 73.
    for (std::uint32_t i = 0; i < 146; ++i) keys.push_back(makeKey(i, (i % 2 ? 0x80000000u : 0) | i));
    for (std::uint32_t i = 0; i < 145; ++i) ASSERT_EQ(put(db, keys[i], {i, 0, 0}), 0);
    EXPECT_EQ(db->state.header->bits, 0u);
    EXPECT_EQ(bucketCount(db, 0), 145u);
    // The split comes with the put that would bring the count to 146, although the bucket has room
    // for that many.
    EXPECT_EQ(put(db, keys[145], {145, 0, 0}), 0);
    const sfdb::Header& h = *db->state.header;
    EXPECT_EQ(h.bits, 1u);
    EXPECT_EQ(h.mask, 0x80000000u);
    EXPECT_EQ(h.bucketCount, 2u);
    EXPECT_EQ(h.totalSize, 4096u + 2 * 4096u);
    EXPECT_EQ(db->state.viewSize, h.totalSize);
    EXPECT_EQ(bucketCount(db, 0), 73u);
    EXPECT_EQ(bucketCount(db, 1), 73u);
    for (std::uint32_t i = 0; i < 146; ++i) {
        Record record{};
        ASSERT_EQ(find(db, keys[i], &record), 0) << i;
        EXPECT_EQ(record[0], i);
    }
}

TEST_F(SfdbTable, LargestTableEvictsTheSuccessiveMinimaOfAFullBucket) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    // One shared top: the bucket doubles to the largest table and stays full.
    for (std::uint32_t i = 0; i < 146; ++i) {
        // Each entry gets its own day, 1000 to 1145, so the days set by hand further down are
        // lower than all others.
        fixToday(db, 1000 + i);
        // The second words all begin with the 12 bits 0xABC, so no split separates them and the
        // last put takes the table from 1 to 4096 buckets.
        ASSERT_EQ(put(db, makeKey(i, 0xABC00000u | i), {i, 0, 0}), 0) << i;
    }
    const sfdb::Header& h = *db->state.header;
    EXPECT_EQ(h.bits, 12u);
    EXPECT_EQ(h.bucketCount, 4096u);
    EXPECT_EQ(h.totalSize, 0x1001000u);
    // At 12 bits the table refuses to grow, so from here on a full bucket has to make room by
    // eviction.
    EXPECT_EQ(sfdb::grow(&db->state), static_cast<int>(0x8000004bu));
    std::uint32_t full = 0xABC;
    ASSERT_EQ(bucketCount(db, full), 146u);

    // Days in bucket order: the pass meets the minima 900, 800, 700, 600;
    // the last three of them are dropped wherever they occur.
    unsigned char* bucket = sfdb::bucketAt(&db->state, full);
    auto setDay = [&](std::uint32_t index, std::uint32_t day) { std::memcpy(bucket + 4 + index * 28 + 20, &day, 4); };
    setDay(0, 900);
    setDay(5, 800);
    setDay(9, 700);
    setDay(20, 600);
    setDay(30, 700);
    setDay(31, 900);
    setDay(40, 500);  // below all but met after 600: becomes m1, 600 m2, 700 m3
    fixToday(db, 5000);
    EXPECT_EQ(put(db, makeKey(999, 0xABC00000u | 999), {9, 9, 9}), 0);
    EXPECT_EQ(bucketCount(db, full), 146u - 4 + 1);  // 500, 600 and both 700s went
    std::set<std::uint32_t> days;
    for (std::uint32_t i = 0; i < bucketCount(db, full); ++i) {
        std::uint32_t day;
        std::memcpy(&day, bucket + 4 + i * 28 + 20, 4);
        days.insert(day);
    }
    EXPECT_EQ(days.count(500) + days.count(600) + days.count(700), 0u);
    EXPECT_EQ(days.count(800), 1u);
    EXPECT_EQ(days.count(900), 1u);

    // Many equal minima: at most ten go.
    for (std::uint32_t i = 2000; bucketCount(db, full) < 146; ++i) ASSERT_EQ(put(db, makeKey(i, 0xABC00000u | i), {}), 0);
    // The bucket is full again and all 146 entries tie for the lowest day; the cap leaves 136 of
    // them, and the new key makes 137.
    for (std::uint32_t i = 0; i < 146; ++i) setDay(i, 10);
    EXPECT_EQ(put(db, makeKey(1000, 0xABC00000u | 1000), {9, 9, 9}), 0);
    EXPECT_EQ(bucketCount(db, full), 146u - 10u + 1u);
}

TEST_F(SfdbTable, OversizedBucketCountsAreRefused) {
    SFDB* db = open(dbPath());
    ASSERT_NE(db, nullptr);
    // One more than the capacity of 146: using such a count would run past the bucket's end.
    std::uint32_t bad = 147;
    std::memcpy(sfdb::bucketAt(&db->state, 0), &bad, 4);
    Record record{};
    EXPECT_EQ(find(db, makeKey(1, 1), &record), static_cast<int>(0x80000040u));
    EXPECT_EQ(put(db, makeKey(1, 1), record), static_cast<int>(0x80000040u));
    EXPECT_EQ(SFDB_Delete(db, makeKey(1, 1).data()), static_cast<int>(0x80000040u));
    EXPECT_EQ(SFDB_Save(db), static_cast<int>(0x80000040u));
    bad = 0;
    std::memcpy(sfdb::bucketAt(&db->state, 0), &bad, 4);
}

TEST_F(SfdbTable, DayNumbersCountFromTheFirstOfJanuaryOfYearOne) {
    EXPECT_EQ(sfdb::dayNumber(1, 1, 1), 0u);
    EXPECT_EQ(sfdb::dayNumber(1, 12, 31), 364u);
    EXPECT_EQ(sfdb::dayNumber(2, 1, 1), 365u);
    // 1969 full years: 1969 * 365 = 718685 days plus 477 leap days.
    EXPECT_EQ(sfdb::dayNumber(1970, 1, 1), 719162u);
    // 2000 is a leap year and 1900 is not, which tells the 400-year rule from the 100-year one.
    EXPECT_EQ(sfdb::dayNumber(2000, 3, 1) - sfdb::dayNumber(2000, 2, 28), 2u);
    EXPECT_EQ(sfdb::dayNumber(1900, 3, 1) - sfdb::dayNumber(1900, 2, 28), 1u);
}

}  // namespace
