// SFDB tests: a private folder for the database and the shared objects,
// keys built from two words, and direct access to a handle's table.
#ifndef LYR_ENGINEHOST_SFDB_TESTS_SFDB_FIXTURE_H
#define LYR_ENGINEHOST_SFDB_TESTS_SFDB_FIXTURE_H

#include <array>
#include <cstring>

#include "compat/tests/compat_fixture.h"
#include "sfdb/sfdb_state.h"

using Key = std::array<unsigned char, 8>;
using Record = std::array<std::uint32_t, 3>;

// The second word decides the bucket and dominates the sort order; setting its top bit puts a key
// into the upper half of a grown table.
inline Key makeKey(std::uint32_t first, std::uint32_t second) {
    Key key;
    std::memcpy(key.data(), &first, 4);
    std::memcpy(key.data() + 4, &second, 4);
    return key;
}

// Handles from open() are remembered so that TearDown can close them even when a failed assertion
// ends a test early. They are closed before the base class tears down its own setup.
class SfdbTest : public CompatTest {
protected:
    void TearDown() override {
        for (SFDB* db : m_Open) SFDB_Close(db);
        CompatTest::TearDown();
    }

    SFDB* open(const std::string& path, std::uint32_t recordSize = 12, std::uint32_t kind = 1) {
        SFDB* db = nullptr;
        int result = SFDB_Open(&db, path.c_str(), recordSize, kind);
        EXPECT_EQ(result, 0) << std::hex << result;
        if (db != nullptr) m_Open.push_back(db);
        return db;
    }
    int close(SFDB* db) {
        // Forgets the handle first, otherwise TearDown would close it a second time.
        for (auto it = m_Open.begin(); it != m_Open.end(); ++it)
            if (*it == db) {
                m_Open.erase(it);
                break;
            }
        return SFDB_Close(db);
    }
    // Every day number the table hands out is `day` until the next refresh.
    static void fixToday(SFDB* db, std::uint32_t day) {
        db->state.cachedDay = day;
        // today() reads the clock only when the counter is a multiple of 256, so starting at 1
        // keeps the fixed day for the next 255 calls.
        db->state.callCounter = 1;
    }
    // Returns 0 for a new key and SFDB_REPLACED for one already present.
    static int put(SFDB* db, const Key& key, const Record& record) {
        return SFDB_Update(db, key.data(), record.data(), 12);
    }
    static int find(SFDB* db, const Key& key, Record* record) { return sfdb::findByKey(db, key.data(), record->data()); }
    static std::uint32_t bucketCount(SFDB* db, std::uint32_t bucket) {
        std::uint32_t count;
        std::memcpy(&count, sfdb::bucketAt(&db->state, bucket), 4);
        return count;
    }

    std::string dbPath() const { return dir.file("checked.db"); }

private:
    std::vector<SFDB*> m_Open;
};

#endif
