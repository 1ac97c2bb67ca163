/*
 * Exercises a table that maps symbol names to addresses, with an optional owning module for an
 * entry. For a storage size of 0 the table hands back the given address; for a larger size it
 * returns a block of its own that begins with that value. Adding a name again puts the new entry
 * at the end, reports the replacement as a linker message and keeps the old storage usable until
 * its owner is removed.
 */
#include "core/symbol_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/linker_messages.h"
#include "linker_test_sink.h"

namespace {

class SymbolTableTest : public testing::Test {
protected:
    // Messages are collected outside the fixture, so those of an earlier test would otherwise be
    // counted here.
    void SetUp() override { clearMessages(); }
    SymbolTable table;
    // No module exists at these addresses; they serve as owner marks and must not be dereferenced.
    CodeModule* const moduleA = reinterpret_cast<CodeModule*>(0x1000);
    CodeModule* const moduleB = reinterpret_cast<CodeModule*>(0x2000);
    int dataA = 1;
    int dataB = 2;
};

TEST_F(SymbolTableTest, AddressNamesAreFoundByExactName) {
    EXPECT_EQ(table.add("_Header", &dataA, nullptr, 0), &dataA);
    EXPECT_EQ(table.find("_Header"), &dataA);
    EXPECT_EQ(table.find("_header"), nullptr);
    EXPECT_EQ(table.find("_Head"), nullptr);
    EXPECT_TRUE(sentMessages().empty());
}

TEST_F(SymbolTableTest, StorageEntryOwnsAZeroedBlockHoldingTheValue) {
    uint8_t* block = static_cast<uint8_t*>(table.add("_Count", nullptr, moduleA, 16));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0) << i;
    uint32_t* withValue = static_cast<uint32_t*>(table.add("_Ptr", &dataA, moduleA, 8));
    ASSERT_NE(withValue, nullptr);
    EXPECT_EQ(withValue[0], reinterpret_cast<uintptr_t>(&dataA));
    EXPECT_EQ(table.entryAt(0)->storageSize, 16);
    EXPECT_EQ(table.entryAt(0)->owner, moduleA);
}

TEST_F(SymbolTableTest, SmallStorageBlockTakesOnlyWhatFits) {
    uint8_t* block = static_cast<uint8_t*>(table.add("_B", &dataA, moduleA, 2));
    ASSERT_NE(block, nullptr);
    uint32_t word = reinterpret_cast<uintptr_t>(&dataA);
    // Two bytes of room take the two low bytes, lowest first: 0x12345678 would leave 0x78, 0x56.
    EXPECT_EQ(block[0], uint8_t(word));
    EXPECT_EQ(block[1], uint8_t(word >> 8));
}

TEST_F(SymbolTableTest, RedefinitionReplacesAndReports) {
    table.add("_X", &dataA, moduleA, 0);
    table.add("_Y", &dataA, moduleA, 0);
    EXPECT_EQ(table.add("_X", &dataB, moduleB, 0), &dataB);
    EXPECT_EQ(table.find("_X"), &dataB);
    ASSERT_EQ(sentWith(engine_message::kSymbolReplaced).size(), 1u);
    EXPECT_EQ(sentWith(engine_message::kSymbolReplaced)[0].text, "_X");
    // The count stays at 2 because the old _X leaves the list, which moves _Y to index 0.
    EXPECT_EQ(table.size(), 2);
    EXPECT_STREQ(table.entryAt(1)->name, "_X");  // the new entry goes to the end
}

TEST_F(SymbolTableTest, ReplacedStorageStaysValidUntilItsOwnerGoes) {
    int32_t* first = static_cast<int32_t*>(table.add("_Common", nullptr, moduleA, 4));
    ASSERT_NE(first, nullptr);
    *first = 1234;
    int32_t* second = static_cast<int32_t*>(table.add("_Common", nullptr, moduleB, 4));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(table.find("_Common"), second);
    *first += 1;  // code linked earlier still writes here; the sanitizers watch it
    EXPECT_EQ(*first, 1235);
    // After this call `first` must not be used. The current _Common belongs to moduleB and has to
    // survive.
    table.removeOwnedBy(moduleA);
    EXPECT_EQ(table.find("_Common"), second);
}

TEST_F(SymbolTableTest, FindWithRemovalTakesTheEntryOut) {
    table.add("_X", &dataA, nullptr, 0);
    EXPECT_EQ(table.find("_X", true), &dataA);
    EXPECT_EQ(table.find("_X"), nullptr);
    EXPECT_EQ(table.size(), 0);
}

TEST_F(SymbolTableTest, RemoveOwnedByKeepsOtherOwnersInOrder) {
    table.add("_E", &dataA, nullptr, 0);
    table.add("_A1", &dataA, moduleA, 0);
    table.add("_B1", &dataB, moduleB, 0);
    // The entries of moduleA are not adjacent and one owns storage, so removal has to close
    // separate gaps without disturbing the order.
    table.add("_A2", nullptr, moduleA, 12);
    table.add("_B2", &dataB, moduleB, 0);
    table.removeOwnedBy(moduleA);
    ASSERT_EQ(table.size(), 3);
    EXPECT_STREQ(table.entryAt(0)->name, "_E");
    EXPECT_STREQ(table.entryAt(1)->name, "_B1");
    EXPECT_STREQ(table.entryAt(2)->name, "_B2");
}

TEST_F(SymbolTableTest, ClearEmptiesTheTable) {
    table.add("_A", nullptr, moduleA, 4);
    // Replacing _A sets its first block aside, so clear meets replaced storage as well as current
    // entries.
    table.add("_A", nullptr, moduleB, 4);
    table.add("_B", &dataA, nullptr, 0);
    table.clear();
    EXPECT_EQ(table.size(), 0);
    EXPECT_EQ(table.find("_B"), nullptr);
}

}  // namespace
