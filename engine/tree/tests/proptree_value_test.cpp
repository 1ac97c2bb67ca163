/*
 * Checks how property values are stored, replaced, read and freed for each kind of type:
 * fixed-size scalars, strings, wide strings, binary blocks and types without a value. The fixture
 * supplies one node, and each test adds records to it and works on them through the set and get
 * calls. The results are byte or unit counts, with 0 for a refusal or an empty value, and reading
 * into a null buffer asks for the size.
 */
#include "proptree_test_hooks.h"
#include "tree/proptree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using proptreetest::RootNodeTest;

// Setters take one word for every type, so strings, blocks and wide scalars are passed as an
// address in that word.
DT_Word word(const void* pointer) { return reinterpret_cast<DT_Word>(pointer); }

class ValueTest : public RootNodeTest {
protected:
    // Counting m_Number up gives each record a fresh id; a repeated one would be refused as a
    // duplicate.
    DT_Record* prop(uint32_t type, DT_Word value = 0, uint32_t size = 0) {
        return DT_AddProp(m_Node, nullptr, DT_MAKE_ID(type, ++m_Number), value, size);
    }
    // Asks for the size first, then copies and trims to the count reported. A record without a
    // value gives an empty vector.
    static std::vector<unsigned char> bytesOf(const DT_Record* record) {
        std::vector<unsigned char> bytes(DT_GetPropValue(record, nullptr, 0));
        bytes.resize(DT_GetPropValue(record, bytes.data(), static_cast<uint32_t>(bytes.size())));
        return bytes;
    }
};

TEST(RecordLayout, RecordsTakeRoomForTheirValueOnly) {
    // The sizes are four bytes plus the value, rounded up to an even number: type 5 gives 4 + 4 =
    // 8, type 13 gives 4 + 16 = 20, and the one-byte type 2 gives 4 + 1, rounded to 6. The array
    // ids take 20 whatever their element type.
    struct { uint32_t id; uint32_t size; } cases[] = {
        {DT_MAKE_ID(1, 1), 4},  {DT_MAKE_ID(2, 1), 6},  {DT_MAKE_ID(3, 1), 6},
        {DT_MAKE_ID(5, 1), 8},  {DT_MAKE_ID(10, 1), 8}, {DT_MAKE_ID(11, 1), 12},
        {DT_MAKE_ID(17, 1), 12}, {DT_MAKE_ID(13, 1), 20}, {DT_MAKE_ID(40, 1), 8},
        {DT_MAKE_ID(41, 1), 8}, {DT_MAKE_ID(42, 1), 12}, {DT_MAKE_ID(0, 1), 4},
        {DT_MAKE_ID(30, 1), 4}, {DT_MAKE_ID(50, 1), 4}, {DT_MAKE_ARRAY_ID(2, 1), 20},
        {DT_MAKE_ARRAY_ID(1, 1), 20},
    };
    for (const auto& c : cases) EXPECT_EQ(DT_RecordSize(c.id), c.size) << std::hex << c.id;
}

struct ScalarCase {
    uint32_t type;
    DT_Word value;
    uint32_t size;
    uint32_t result;
    std::vector<unsigned char> stored;  // empty: the old value stays
};

void PrintTo(const ScalarCase& c, std::ostream* os) {
    *os << "type " << c.type << ", size " << c.size << ", result " << c.result;
}

class ScalarTest : public ValueTest, public ::testing::WithParamInterface<ScalarCase> {};

TEST_P(ScalarTest, SizeIsCheckedAgainstTheType) {
    const ScalarCase& c = GetParam();
    // The record starts from a zero value, so a refused set can be told from one that stored
    // something.
    DT_Record* record = prop(c.type);
    ASSERT_NE(record, nullptr);
    std::vector<unsigned char> before = bytesOf(record);
    EXPECT_EQ(DT_SetPropValue(record, c.value, c.size), c.result);
    EXPECT_EQ(bytesOf(record), c.stored.empty() ? before : c.stored);
}

const unsigned char kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char kSixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Size 0 stands for the type's own length, and other sizes must match it exactly. Type 3 keeps the
// low 16 bits of 0x12345678, stored low byte first as 0x78, 0x56. Types 11 to 13, 16 and 17 read
// their bytes through an address; a null address stores zeros and answers the full length, even
// with the odd size 5.
INSTANTIATE_TEST_SUITE_P(Types, ScalarTest,
    ::testing::Values(
        ScalarCase{2, 0x1234, 0, 1, {0x34}}, ScalarCase{2, 0x12, 1, 1, {0x12}},
        ScalarCase{6, 0x12, 2, 0, {}},
        ScalarCase{3, 0x12345678, 0, 2, {0x78, 0x56}}, ScalarCase{4, 7, 2, 2, {7, 0}},
        ScalarCase{8, 7, 4, 0, {}}, ScalarCase{8, 7, 1, 0, {}},
        ScalarCase{5, 0x01020304, 0, 4, {4, 3, 2, 1}}, ScalarCase{15, 9, 4, 4, {9, 0, 0, 0}},
        ScalarCase{14, 9, 2, 0, {}}, ScalarCase{10, 5, 0, 4, {5, 0, 0, 0}},
        ScalarCase{16, word(kEight), 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        ScalarCase{11, word(kEight), 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        ScalarCase{12, word(kEight), 4, 0, {}},
        ScalarCase{17, 0, 5, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        ScalarCase{13, word(kSixteen), 16, 16,
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        ScalarCase{13, word(kSixteen), 8, 0, {}}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) {
        // Several cases share a type, so the index is needed to keep the names unique.
        return "Type" + std::to_string(info.param.type) + "Case" + std::to_string(info.index);
    });

TEST_F(ValueTest, RefusedSizeKeepsTheOldValue) {
    DT_Record* record = prop(3, 0x1111, 0);
    // Type 3 holds two bytes, so a size of 4 is refused even though the value itself would fit.
    EXPECT_EQ(DT_SetPropValue(record, 0x2222, 4), 0u);
    uint16_t value = 0;
    EXPECT_EQ(DT_GetPropValue(record, &value, sizeof value), 2u);
    EXPECT_EQ(value, 0x1111);
    EXPECT_EQ(DT_SetPropValue(record, 0x2222, 0), 2u);
    EXPECT_EQ(DT_GetPropValue(record, &value, sizeof value), 2u);
    EXPECT_EQ(value, 0x2222);
    // A fixed-size value is copied whole or not at all, unlike strings and blocks, which are cut
    // to the buffer.
    EXPECT_EQ(DT_GetPropValue(record, &value, 1), 0u) << "buffer smaller than the value";
}

TEST_F(ValueTest, StringBufferIsReusedForTheSameLengthOnly) {
    DT_Record* record = prop(DT_TYPE_STRING, word("xyz"));
    // This is the address of the string pointer inside the record, so reading through it again
    // after a set finds the current buffer.
    void* data = DT_GetPropData(record);
    char* first = *static_cast<char**>(data);
    // Counts include the terminator: "abc" answers 4. The length equals that of "xyz", so the
    // buffer is overwritten in place.
    EXPECT_EQ(DT_SetPropValue(record, word("abc"), 0), 4u);
    EXPECT_EQ(*static_cast<char**>(data), first);
    EXPECT_STREQ(first, "abc");
    // The new length needs another buffer, so the pointer saved in first must not be used from
    // here on.
    EXPECT_EQ(DT_SetPropValue(record, word("abcd"), 0), 5u);
    EXPECT_STREQ(*static_cast<char**>(data), "abcd");
    EXPECT_EQ(DT_SetPropValue(record, word("abcdef"), 3), 3u) << "the size cuts and terminates";
    EXPECT_STREQ(*static_cast<char**>(data), "ab");
    EXPECT_EQ(DT_SetPropValue(record, 0, 0), 0u);
    EXPECT_EQ(*static_cast<char**>(data), nullptr);
}

TEST_F(ValueTest, StringCopyIntoAShortBufferIsCutAndCounted) {
    DT_Record* record = prop(DT_TYPE_STRING, word("hello"));
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Of the three bytes, two go to letters and the last to the terminator, which gives "he".
    EXPECT_EQ(DT_GetPropValue(record, buffer, 3), 3u);
    EXPECT_STREQ(buffer, "he");
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 6u);
    // A real buffer of size 0 receives nothing and answers 0; only a null buffer asks for the full
    // size.
    EXPECT_EQ(DT_GetPropValue(record, buffer, 0), 0u);
    EXPECT_EQ(DT_GetPropValue(record, buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "hello");

    DT_Record* empty = prop(DT_TYPE_STRING, 0);
    buffer[0] = 'x';
    EXPECT_EQ(DT_GetPropValue(empty, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0') << "a null string reads as an empty text";
    DT_Record* blank = prop(DT_TYPE_STRING, word(""));
    EXPECT_EQ(DT_GetPropValue(blank, buffer, sizeof buffer), 1u);
}

TEST_F(ValueTest, WideStringsCountUnitsWhenSetAndBytesWhenRead) {
    const uint16_t text[] = {'w', 'i', 'd', 'e', 0};
    DT_Record* record = prop(DT_TYPE_WSTRING, word(text));
    // Four letters and the terminator make five units of two bytes each, hence 10.
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 10u);
    EXPECT_EQ(DT_SetPropValue(record, word(text), 3), 3u) << "three units, the last one the terminator";
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 6u);

    uint16_t buffer[8];
    EXPECT_EQ(DT_SetPropValue(record, word(text), 0), 5u);
    EXPECT_EQ(DT_GetPropValue(record, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::memcmp(buffer, text, 10), 0);
    // The fill pattern shows afterwards that nothing was written behind the terminator.
    std::memset(buffer, 0xFF, sizeof buffer);
    // Seven bytes hold three whole units, so two letters and a terminator are written and 6 bytes
    // reported.
    EXPECT_EQ(DT_GetPropValue(record, buffer, 7), 6u) << "cut to whole units";
    EXPECT_EQ(buffer[0], 'w');
    EXPECT_EQ(buffer[1], 'i');
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(buffer[3], 0xFFFF);
    EXPECT_EQ(DT_GetPropValue(record, buffer, 1), 0u);
}

TEST_F(ValueTest, BinaryBlocksAreReplacedWhenTheLengthChanges) {
    const unsigned char block[] = {9, 8, 7, 6, 5, 4};
    DT_Record* record = prop(DT_TYPE_BINARY, word(block), 5);
    // The length and data pointer live inside the record, so value stays usable while the block
    // behind it is replaced.
    DT_Binary* value = static_cast<DT_Binary*>(DT_GetPropData(record));
    EXPECT_EQ(value->length, 5u);
    void* first = value->data;
    // The source starts one byte later but the length is still 5, so the contents change and the
    // block stays.
    EXPECT_EQ(DT_SetPropValue(record, word(block + 1), 5), 5u);
    EXPECT_EQ(value->data, first);
    EXPECT_EQ(DT_SetPropValue(record, word(block), 2), 2u);
    unsigned char out[8] = {};
    EXPECT_EQ(DT_GetPropValue(record, out, sizeof out), 2u);
    EXPECT_EQ(out[1], 8);
    // A block has no terminator to make room for, so a one-byte buffer receives one byte of data.
    EXPECT_EQ(DT_GetPropValue(record, out, 1), 1u);
    EXPECT_EQ(DT_GetPropValue(record, out, 0), 0u);
    // A block has no natural length, so size 0 is not a request to work one out as it is for
    // strings.
    EXPECT_EQ(DT_SetPropValue(record, word(block), 0), 0u);
    EXPECT_EQ(DT_SetPropValue(record, 0, 7), 7u) << "a null value empties and answers the size";
    EXPECT_EQ(value->data, nullptr);
    EXPECT_EQ(value->length, 0u);
    EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 0u);
}

TEST_F(ValueTest, TypesWithoutValueHoldNothing) {
    DT_Record* none = prop(DT_TYPE_NONE);
    DT_Record* unused = prop(30);
    DT_Record* high = prop(60, 5, 0);
    ASSERT_NE(high, nullptr);
    // A record of this type answers the constant address 1, which is not null but must not be read
    // through; the unused type 30 answers null.
    EXPECT_EQ(DT_GetPropData(none), reinterpret_cast<void*>(1));
    EXPECT_EQ(DT_GetPropData(unused), nullptr);
    for (DT_Record* record : {none, unused, high}) {
        EXPECT_EQ(DT_SetPropValue(record, 5, 0), 0u);
        EXPECT_EQ(DT_GetPropValue(record, nullptr, 0), 0u);
    }
    EXPECT_EQ(DT_GetPropType(high), 60u);
    EXPECT_EQ(DT_GetPropType(nullptr), DT_ID_OWN);
    EXPECT_EQ(DT_GetPropId(nullptr), DT_ID_OWN);
    // The comparison relies on high being the last record created, because m_Number still holds
    // its number.
    EXPECT_EQ(DT_GetPropId(high), DT_MAKE_ID(60, m_Number));
}

TEST_F(ValueTest, SetAndGetThroughAPath) {
    const uint32_t id = DT_MAKE_ID(DT_TYPE_STRING, 9);
    DT_Node* child = DT_AddNode(m_Node, nullptr, DT_MAKE_ID(1, 2), 0, 0);
    ASSERT_NE(DT_AddProp(child, nullptr, id, word("one"), 0), nullptr);
    const uint32_t path[] = {DT_MAKE_ID(1, 2), 0};
    // The result is the length of the new text with its terminator, 5 + 1, not that of the text it
    // replaces.
    EXPECT_EQ(DT_SetPropValueAt(m_Node, path, id, word("three"), 0), 6u);
    char buffer[8];
    EXPECT_EQ(DT_GetPropValueAt(m_Node, path, id, buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "three");
    EXPECT_EQ(DT_SetPropValueAt(m_Node, path, DT_MAKE_ID(5, 1), 1, 0), 0u) << "no such property";
}

TEST_F(ValueTest, FreeValueEmptiesOwnedValues) {
    DT_Record* text = prop(DT_TYPE_STRING, word("text"));
    DT_Record* block = prop(DT_TYPE_BINARY, word("bin"), 3);
    DT_Record* number = prop(5, 77);
    for (DT_Record* record : {text, block, number}) EXPECT_EQ(DT_FreeValue(record), 1);
    EXPECT_EQ(DT_GetPropValue(text, nullptr, 0), 0u);
    EXPECT_EQ(DT_GetPropValue(block, nullptr, 0), 0u);
    // Only values in blocks of their own are emptied; a number sits inside the record and still
    // reads as four bytes.
    EXPECT_EQ(DT_GetPropValue(number, nullptr, 0), 4u);
    EXPECT_EQ(DT_FreeValue(nullptr), 0);
}

} // namespace
