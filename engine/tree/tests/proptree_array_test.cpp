/*
 * Checks how array properties store, grow, return and clear their elements, for scalars, strings,
 * wide strings and binary blocks. The fixture adds arrays under the root node of its base class,
 * and each test changes one through the DT_ functions, then compares the returned sizes with what
 * a later read gives back. Insertions and reads report bytes, while DT_GetArrayCount reports
 * elements, so an expected number depends on the element size. Capacity and storage address are
 * checked through the array header itself.
 */
#include "proptree_test_hooks.h"
#include "tree/proptree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using proptreetest::RootNodeTest;

class ArrayTest : public RootNodeTest {
protected:
    // The index is raised before each use, so several arrays made in one test get different ids
    // under the same node.
    DT_Record* array(uint32_t type) {
        return DT_AddProp(m_Node, nullptr, DT_MAKE_ARRAY_ID(type, ++m_Number), 0, 0);
    }
    // The reference looks at the live header, so later changes to capacity and data show through
    // it without another call. The const_cast is there because DT_GetPropData is handed a
    // non-const record.
    static const DT_ArrayHeader& header(const DT_Record* record) {
        return *static_cast<const DT_ArrayHeader*>(DT_GetPropData(const_cast<DT_Record*>(record)));
    }
    // Fits 4-byte elements only: the buffer is sized as count * 4, so three elements are read as
    // 12 bytes.
    static std::vector<uint32_t> words(const DT_Record* record) {
        std::vector<uint32_t> items(DT_GetArrayCount(record));
        DT_GetPropValue(record, items.data(), static_cast<uint32_t>(items.size() * 4));
        return items;
    }
};

TEST_F(ArrayTest, ScalarInsertionTakesWholeElementsAtAnyIndex) {
    DT_Record* record = array(5);
    const uint32_t values[] = {10, 20, 30};
    // Ten bytes hold two whole 4-byte elements, so 10 and 20 are stored and 8 bytes are reported.
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values, 10), 8u) << "a remainder is ignored";
    EXPECT_EQ(DT_GetArrayCount(record), 2u);
    EXPECT_EQ(DT_InsertArrayItem(record, 1, values + 2, 4), 4u);
    EXPECT_EQ(DT_InsertArrayItem(record, UINT32_MAX, values + 1, 4), 4u) << "past the end appends";
    EXPECT_EQ(words(record), (std::vector<uint32_t>{10, 30, 20, 20}));
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values, 3), 0u);
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values, 0), 0u);
    EXPECT_EQ(DT_InsertArrayItem(record, 0, nullptr, 4), 0u);
    EXPECT_EQ(DT_SetPropValue(record, reinterpret_cast<DT_Word>(values), 4), 4u) << "set appends";
    EXPECT_EQ(DT_GetArrayCount(record), 5u);
}

TEST_F(ArrayTest, StorageGrowsByTheGrowthStep) {
    DT_Record* record = array(2);
    // The setter returns the previous step, so this also shows that a new array starts with a step
    // of 1.
    EXPECT_EQ(DT_SetArrayGrowStep(record, 5), 1u);
    EXPECT_EQ(DT_SetArrayGrowStep(record, 0), 5u) << "0 only asks";
    const unsigned char byte = 7;
    EXPECT_EQ(DT_InsertArrayItem(record, UINT32_MAX, &byte, 1), 1u);
    EXPECT_EQ(header(record).capacity, 5u);
    for (int i = 0; i < 4; ++i) DT_InsertArrayItem(record, UINT32_MAX, &byte, 1);
    EXPECT_EQ(header(record).capacity, 5u);
    // The sixth item no longer fits into five places, so one more step is added: 5 + 5 = 10.
    DT_InsertArrayItem(record, UINT32_MAX, &byte, 1);
    EXPECT_EQ(header(record).capacity, 10u);
    // The reserved 12 fit as room on top of the six stored items: 18 rounded up to a multiple of 5
    // is 20, whereas 12 in total would give 15.
    EXPECT_EQ(DT_ReserveArray(record, 12), 1);
    EXPECT_EQ(header(record).capacity, 20u);
    EXPECT_EQ(header(record).elementSize, 1u);
}

TEST_F(ArrayTest, ItemReadsCopyFromTheIndexOn) {
    DT_Record* record = array(3);
    uint16_t values[10];
    for (uint16_t i = 0; i < 10; ++i) values[i] = static_cast<uint16_t>(100 + i);
    ASSERT_EQ(DT_InsertArrayItem(record, 0, values, sizeof values), 20u);
    uint16_t out[50] = {};
    EXPECT_EQ(DT_GetArrayItem(record, 8, out, sizeof out), 4u);
    EXPECT_EQ(out[0], 108);
    EXPECT_EQ(out[1], 109);
    // A null buffer asks for the size from the index to the end, not of one element: items 8 and 9
    // take 4 bytes.
    EXPECT_EQ(DT_GetArrayItem(record, 8, nullptr, 0), 4u);
    EXPECT_EQ(DT_GetArrayItem(record, 2, out, 5), 4u) << "whole elements only";
    EXPECT_EQ(DT_GetArrayItem(record, 2, out, 1), 0u);
    EXPECT_EQ(DT_GetArrayItem(record, 10, out, sizeof out), 0u);
    EXPECT_EQ(DT_GetPropValue(record, out, 7), 6u);
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 20u);
}

TEST_F(ArrayTest, ClearKeepsTheCapacityUntilAnInsertionExceedsIt) {
    DT_Record* record = array(5);
    const uint32_t values[4] = {1, 2, 3, 4};
    DT_InsertArrayItem(record, 0, values, 12);
    const DT_ArrayHeader& h = header(record);
    void* storage = h.data;
    // Counted after the first insertion, so the array's storage is already included and a replaced
    // block must leave the number unchanged.
    long live = proptreetest::liveBlocks();
    EXPECT_EQ(DT_ClearArray(record), 1);
    EXPECT_EQ(DT_GetArrayCount(record), 0u);
    EXPECT_EQ(h.capacity, 3u);
    EXPECT_EQ(h.data, storage);
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values, 12), 12u);
    EXPECT_EQ(h.data, storage);
    // The fourth item exceeds the capacity of 3 and forces new storage. Inserting at 0 also shows
    // that the older items move along in order.
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values + 3, 4), 4u);
    EXPECT_NE(h.data, storage);
    EXPECT_EQ(proptreetest::liveBlocks(), live) << "the old storage was released";
    EXPECT_EQ(words(record), (std::vector<uint32_t>{4, 1, 2, 3}));
    EXPECT_EQ(DT_SetPropValue(record, 0, 0), 1u) << "setting nothing clears";
    EXPECT_EQ(DT_GetArrayCount(record), 0u);
}

TEST_F(ArrayTest, StringElementsAreTerminatedCopies) {
    DT_Record* record = array(DT_TYPE_STRING);
    // Size 0 means the string is measured up to its NUL, which is stored and counted: 4 + 1 = 5.
    EXPECT_EQ(DT_InsertArrayItem(record, 0, "beta", 0), 5u);
    EXPECT_EQ(DT_InsertArrayItem(record, 0, "alphabet", 5), 6u) << "a NUL is added";
    // These four bytes already end in a NUL, so no second one is added. Index 9 lies past the end
    // and appends.
    EXPECT_EQ(DT_InsertArrayItem(record, 9, "gam\0", 4), 4u);
    ASSERT_EQ(DT_GetArrayCount(record), 3u);

    char buffer[32];
    EXPECT_EQ(DT_GetArrayItem(record, 0, nullptr, 0), 6u);
    EXPECT_EQ(DT_GetArrayItem(record, 0, buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "alpha");
    EXPECT_EQ(DT_GetArrayItem(record, 1, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "be");
    // A real buffer of size 0 gets nothing; only the null pointer turns the call into a size
    // query.
    EXPECT_EQ(DT_GetArrayItem(record, 1, buffer, 0), 0u);

    // The elements follow each other with their terminators: 6 + 5 + 4 = 15.
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 15u);
    EXPECT_EQ(DT_GetPropValue(record, buffer, sizeof buffer), 15u);
    EXPECT_EQ(std::string(buffer, 15), std::string("alpha\0beta\0gam\0", 15));
    // An element is started while two bytes are free, and cut to fit.
    std::memset(buffer, 'x', sizeof buffer);
    // After the 6 bytes of the first element 3 are free, so the second is cut to two letters and a
    // NUL.
    EXPECT_EQ(DT_GetPropValue(record, buffer, 9), 9u);
    EXPECT_EQ(std::string(buffer, 9), std::string("alpha\0be\0", 9));
    EXPECT_EQ(DT_GetPropValue(record, buffer, 7), 6u) << "one byte left: no element is started";
}

TEST_F(ArrayTest, WideStringElementsCountBytes) {
    DT_Record* record = array(DT_TYPE_WSTRING);
    const uint16_t one[] = {'o', 'n', 'e', 0};
    const uint16_t two[] = {'t', 'w'};
    // Three letters and the terminator are four units of two bytes.
    EXPECT_EQ(DT_InsertArrayItem(record, 0, one, 0), 8u);
    EXPECT_EQ(DT_InsertArrayItem(record, 1, two, 4), 6u) << "a 16-bit 0 is added";
    EXPECT_EQ(DT_InsertArrayItem(record, 1, two, 1), 0u) << "no whole unit";
    uint16_t buffer[16];
    EXPECT_EQ(DT_GetArrayItem(record, 1, nullptr, 0), 6u);
    EXPECT_EQ(DT_GetArrayItem(record, 0, buffer, 5), 4u) << "cut to an even size";
    EXPECT_EQ(buffer[0], 'o');
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(DT_GetArrayItem(record, 0, buffer, 1), 0u);

    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 14u);
    EXPECT_EQ(DT_GetPropValue(record, buffer, sizeof buffer), 14u);
    const uint16_t whole[] = {'o', 'n', 'e', 0, 't', 'w', 0};
    EXPECT_EQ(std::memcmp(buffer, whole, 14), 0);
    // Two spare bytes stay at the end: the second element is cut.
    EXPECT_EQ(DT_GetPropValue(record, buffer, 14), 12u);
    const uint16_t cut[] = {'o', 'n', 'e', 0, 't', 0};
    EXPECT_EQ(std::memcmp(buffer, cut, 12), 0);
}

TEST_F(ArrayTest, BinaryElementsKeepTheirLength) {
    DT_Record* record = array(DT_TYPE_BINARY);
    EXPECT_EQ(DT_InsertArrayItem(record, 0, "abc", 3), 3u);
    EXPECT_EQ(DT_InsertArrayItem(record, 1, "defgh", 5), 5u);
    // Binary data has no terminator to measure by, so size 0 stores nothing, unlike with strings.
    EXPECT_EQ(DT_InsertArrayItem(record, 1, "x", 0), 0u);
    char buffer[16];
    EXPECT_EQ(DT_GetArrayItem(record, 1, nullptr, 0), 5u);
    EXPECT_EQ(DT_GetArrayItem(record, 1, buffer, 2), 2u);
    EXPECT_EQ(DT_GetArrayItem(record, 1, buffer, 0), 0u);
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 8u);
    // Binary elements are joined without separators and the last is cut at the byte: 3 + 3 = 6.
    EXPECT_EQ(DT_GetPropValue(record, buffer, 6), 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

TEST_F(ArrayTest, TruthValuesTakeFourBytes) {
    DT_Record* record = array(DT_TYPE_BOOL);
    const uint32_t values[] = {1, 0, 7};
    EXPECT_EQ(DT_InsertArrayItem(record, 0, values, sizeof values), 12u);
    // The 7 comes back unchanged: values are not reduced to 0 or 1.
    EXPECT_EQ(words(record), (std::vector<uint32_t>{1, 0, 7}));
}

TEST_F(ArrayTest, ArraysWithoutElementTypeRefuseEverything) {
    const uint32_t value = 1;
    // The record itself is still created for these types; it is the array operations that return
    // 0.
    for (uint32_t type : {1u, 0u, 30u, 50u}) {
        DT_Record* record = array(type);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(DT_InsertArrayItem(record, 0, &value, 4), 0u);
        EXPECT_EQ(DT_ReserveArray(record, 1), 0);
        EXPECT_EQ(DT_GetArrayCount(record), 0u);
        EXPECT_EQ(DT_ClearArray(record), 0);
        EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 0u);
    }
    DT_Record* scalar = DT_AddProp(m_Node, nullptr, DT_MAKE_ID(5, 99), 0, 0);
    EXPECT_EQ(DT_GetArrayCount(scalar), 0u);
    EXPECT_EQ(DT_ReserveArray(scalar, 4), 0) << "not an array";
    EXPECT_EQ(DT_InsertArrayItem(scalar, 0, &value, 4), 0u);
}

TEST_F(ArrayTest, ArrayValueGivenAtCreationIsTheFirstItem) {
    const uint32_t values[] = {5, 6};
    DT_Record* record =
        DT_AddProp(m_Node, nullptr, DT_MAKE_ARRAY_ID(5, 50), reinterpret_cast<DT_Word>(values), 8);
    EXPECT_EQ(words(record), (std::vector<uint32_t>{5, 6}));
    // Size 0 adds no item when an array is created, although DT_InsertArrayItem would measure the
    // string.
    DT_Node* child = DT_AddNode(m_Node, nullptr, DT_MAKE_ARRAY_ID(DT_TYPE_STRING, 2),
                                reinterpret_cast<DT_Word>("key"), 0);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DT_GetArrayCount(DT_GetNodeRecord(child, nullptr)), 0u) << "size 0: no item";
}

} // namespace
