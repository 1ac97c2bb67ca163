/*
 * Exercises the operations that copy, move, remove and renumber nodes and properties, and those
 * that overwrite array items or whole values. Before each test the fixture builds a source tree
 * with five kinds of property, two children and one grandchild, and the tests change or copy it
 * and read the result back through small helpers. Ownership follows the tree: removing a root
 * takes its subtree along, so only nodes without a parent are handed to the fixture's list for
 * removal.
 */
#include "proptree_test_hooks.h"
#include "tree/proptree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using proptreetest::TreeTest;

// Ids: type, kind (bits 16-23), index (bits 0-15).
constexpr uint32_t id(uint32_t type, uint32_t kind, uint32_t index) {
    // The index is not masked, so it must stay below 0x10000 or it would run into the kind. For
    // example, kind 7 and index 3 give 0x70003 before the type is added.
    return DT_MAKE_ID(type, (kind << 16) | index);
}
const uint32_t kGroup = id(1, 5, 0);
const uint32_t kText = id(DT_TYPE_STRING, 7, 1);
const uint32_t kBlob = id(DT_TYPE_BINARY, 7, 2);
const uint32_t kNumber = id(9, 7, 3);
// The array flag is part of the id, so a lookup for this property has to include it.
const uint32_t kWords = id(9, 7, 4) | DT_ARRAY_FLAG;
const uint32_t kBlobs = id(DT_TYPE_BINARY, 7, 5) | DT_ARRAY_FLAG;

// The result keeps the stored terminator, so "name" comes back as five bytes and must be compared
// with a five-byte string. Values are read into 64 bytes at most.
std::string text(DT_Node* node, uint32_t which) {
    char buffer[64] = {};
    uint32_t n = DT_GetPropValueAt(node, nullptr, which, buffer, sizeof buffer);
    return std::string(buffer, n ? n : 0);
}

uint32_t number(DT_Node* node, uint32_t which) {
    // Starting from 0 gives a defined result even if the read writes nothing.
    uint32_t v = 0;
    DT_GetPropValueAt(node, nullptr, which, &v, sizeof v);
    return v;
}

// Lists direct children only, in sibling order. Equal lists therefore prove the same ids in the
// same order on one level, and nothing about values or deeper nodes.
std::vector<uint32_t> childIds(DT_Node* node) {
    std::vector<uint32_t> ids;
    for (DT_Node* c = DT_GetFirstChild(node, nullptr, 0); c; c = DT_GetNextSibling(c, nullptr))
        ids.push_back(DT_GetNodeId(c, nullptr));
    return ids;
}

class CopyTest : public TreeTest {
protected:
    // The first child carries a string and the only grandchild, the second a number. Several tests
    // rely on this order and on there being exactly two children.
    void SetUp() override {
        TreeTest::SetUp();
        source = DT_AddNode(nullptr, nullptr, kGroup, 0, 0);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(DT_AddProp(source, nullptr, kText, reinterpret_cast<DT_Word>("name"), 0), nullptr);
        ASSERT_NE(DT_AddProp(source, nullptr, kBlob, reinterpret_cast<DT_Word>("\x01\x02\x03"), 3), nullptr);
        ASSERT_NE(DT_AddProp(source, nullptr, kNumber, 42, 4), nullptr);
        // The array is created empty and filled by a separate insertion, where index UINT32_MAX
        // appends.
        DT_Record* words = DT_AddProp(source, nullptr, kWords, 0, 0);
        uint32_t w[3] = {7, 8, 9};
        ASSERT_EQ(DT_InsertArrayItem(words, UINT32_MAX, w, sizeof w), sizeof w);
        DT_Record* blobs = DT_AddProp(source, nullptr, kBlobs, 0, 0);
        ASSERT_NE(DT_InsertArrayItem(blobs, UINT32_MAX, "ab", 2), 0u);
        DT_Node* child = DT_AddNode(source, nullptr, id(DT_TYPE_STRING, 8, 1), reinterpret_cast<DT_Word>("c1"), 0);
        ASSERT_NE(child, nullptr);
        ASSERT_NE(DT_AddNode(child, nullptr, id(9, 8, 2), 5, 4), nullptr);
        ASSERT_NE(DT_AddNode(source, nullptr, id(9, 8, 3), 6, 4), nullptr);
    }
    void TearDown() override {
        // Nodes that a test inserted below source go with it, so they must not be in the extra
        // list as well, or they would be removed twice.
        DT_RemoveNode(source, nullptr);
        for (DT_Node* n : extra) DT_RemoveNode(n, nullptr);
        TreeTest::TearDown();
    }
    DT_Node* source = nullptr;
    std::vector<DT_Node*> extra;
};

}  // namespace

TEST_F(CopyTest, CopyNodeDuplicatesValuesAndChildren) {
    DT_Node* copy = DT_CopyNode(nullptr, nullptr, source, 0);
    ASSERT_NE(copy, nullptr);
    extra.push_back(copy);
    EXPECT_EQ(text(copy, kText), std::string("name\0", 5));
    EXPECT_EQ(number(copy, kNumber), 42u);
    EXPECT_EQ(DT_GetArrayCount(DT_GetProp(copy, nullptr, kWords)), 3u);
    EXPECT_EQ(DT_GetArrayCount(DT_GetProp(copy, nullptr, kBlobs)), 1u);
    EXPECT_EQ(childIds(copy), childIds(source));
    // A path lists the ids level by level and ends with 0. It is needed because the comparison of
    // child ids does not reach the grandchild.
    const uint32_t grandchild[] = {id(DT_TYPE_STRING, 8, 1), id(9, 8, 2), 0};
    EXPECT_NE(DT_FindNode(copy, grandchild), nullptr);
    // Deep: changing the source leaves the copy alone.
    DT_SetPropValueAt(source, nullptr, kText, reinterpret_cast<DT_Word>("other"), 0);
    EXPECT_EQ(text(copy, kText), std::string("name\0", 5));
}

TEST_F(CopyTest, CopyNodeFlags) {
    DT_Node* dest = DT_AddNode(nullptr, nullptr, id(1, 9, 0), 0, 0);
    extra.push_back(dest);
    // Only the children are left out; the properties still come along, as the number 42 shows.
    DT_Node* bare = DT_CopyNode(dest, nullptr, source, DT_COPY_NO_CHILDREN);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(childIds(bare).empty());
    EXPECT_EQ(number(bare, kNumber), 42u);
    // Into an existing child of the same id: emptied and filled again.
    DT_SetPropValueAt(source, nullptr, kNumber, 43, 4);
    // The same pointer comes back, so the child is reused and earlier pointers to it stay usable.
    // It had no children before and now receives both.
    EXPECT_EQ(DT_CopyNode(dest, nullptr, source, 0), bare);
    EXPECT_EQ(number(bare, kNumber), 43u);
    EXPECT_EQ(childIds(bare).size(), 2u);
    EXPECT_EQ(childIds(dest).size(), 1u);
    // Skipping the node itself copies its children under dest.
    DT_Node* other = DT_AddNode(nullptr, nullptr, id(1, 9, 1), 0, 0);
    extra.push_back(other);
    // No node is made for source itself, so the call returns the destination.
    EXPECT_EQ(DT_CopyNode(other, nullptr, source, DT_COPY_SKIP_SELF), other);
    EXPECT_EQ(childIds(other), childIds(source));
    // Following siblings too.
    DT_Node* sibs = DT_AddNode(nullptr, nullptr, id(1, 9, 2), 0, 0);
    extra.push_back(sibs);
    DT_Node* first = DT_GetFirstChild(source, nullptr, 0);
    // Starting at the first child, the flag brings the second one too, which gives the same list
    // as source.
    ASSERT_NE(DT_CopyNode(sibs, nullptr, first, DT_COPY_SIBLINGS), nullptr);
    EXPECT_EQ(childIds(sibs), childIds(source));
    // Never into its own subtree.
    EXPECT_EQ(DT_CopyNode(first, nullptr, source, 0), nullptr);
}

TEST_F(CopyTest, CopyNodeUnderFailingAllocatorLeavesNoLeak) {
    // Each round lets a later allocation fail. The loop ends with the first copy that succeeds, or
    // after 199 rounds.
    for (long n = 1; n < 200; ++n) {
        proptreetest::armFailure(n);
        DT_Node* copy = DT_CopyNode(nullptr, nullptr, source, 0);
        // Disarmed before the result is looked at, so that removing the copy runs with a working
        // allocator.
        proptreetest::disarm();
        if (copy != nullptr) {
            DT_RemoveNode(copy, nullptr);
            break;
        }
    }
}

TEST_F(CopyTest, InsertNodeBefore) {
    DT_Node* last = DT_GetLastChild(source, nullptr, 0);
    DT_Node* fresh = DT_AddNode(nullptr, nullptr, id(9, 8, 9), 1, 4);
    // Once inserted, the new node belongs to source, which is why it is not added to the extra
    // list.
    ASSERT_EQ(DT_InsertNodeBefore(last, nullptr, fresh), fresh);
    std::vector<uint32_t> ids = childIds(source);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], id(9, 8, 9));
    // Has the same id as the last child, so it is refused as a sibling. It stays without a parent
    // and has to be removed separately.
    DT_Node* clash = DT_AddNode(nullptr, nullptr, id(9, 8, 3), 1, 4);
    extra.push_back(clash);
    EXPECT_EQ(DT_InsertNodeBefore(last, nullptr, clash), nullptr);
    // Refused because source would become its own child.
    EXPECT_EQ(DT_InsertNodeBefore(DT_GetFirstChild(source, nullptr, 0), nullptr, source), nullptr);
    DT_Node* first = DT_GetFirstChild(source, nullptr, 0);
    // A node that already has this parent is moved, not duplicated: the last child becomes the
    // first.
    ASSERT_EQ(DT_InsertNodeBefore(first, nullptr, last), last);
    EXPECT_EQ(DT_GetFirstChild(source, nullptr, 0), last);
}

TEST_F(CopyTest, RemoveProperties) {
    EXPECT_EQ(DT_RemovePropById(source, nullptr, kNumber), 1);
    EXPECT_EQ(DT_GetProp(source, nullptr, kNumber), nullptr);
    EXPECT_EQ(DT_RemovePropById(source, nullptr, kNumber), 0);
    EXPECT_EQ(DT_RemovePropById(source, nullptr, 0), 0);
    // Neither an id with number 0 nor the id of the node itself names a removable property. The
    // node's own record is refused by pointer as well, just below.
    EXPECT_EQ(DT_RemovePropById(source, nullptr, DT_MAKE_ID(9, 0)), 0);
    EXPECT_EQ(DT_RemovePropById(source, nullptr, DT_ID_SELF), 0);
    EXPECT_EQ(DT_RemovePropRecord(source, nullptr, DT_GetNodeRecord(source, nullptr)), 0);
    EXPECT_EQ(DT_RemovePropRecord(source, nullptr, DT_GetProp(source, nullptr, kBlobs)), 1);
    EXPECT_EQ(DT_GetProp(source, nullptr, kBlobs), nullptr);
    EXPECT_NE(DT_GetProp(source, nullptr, kText), nullptr);
    EXPECT_EQ(DT_GetPropNode(DT_GetProp(source, nullptr, kText)), source);
}

TEST_F(CopyTest, KindAndIndexChanges) {
    DT_Node* a = DT_GetFirstChild(source, nullptr, 0);
    DT_Node* b = DT_GetNextSibling(a, nullptr);
    // Only the low 16 bits change: type 9 and kind 8 stay while index 3 becomes 77.
    EXPECT_EQ(DT_SetNodeIndex(b, nullptr, 77), 1);
    EXPECT_EQ(DT_GetNodeId(b, nullptr), id(9, 8, 77));
    EXPECT_EQ(DT_SetNodeKind(b, nullptr, 0x23, 0), 1);
    EXPECT_EQ(DT_GetNodeId(b, nullptr), id(9, 0x23, 77));
    // The kind goes to the children too unless told otherwise.
    EXPECT_EQ(DT_SetNodeKind(a, nullptr, 0x30, DT_COPY_NO_CHILDREN), 1);
    EXPECT_EQ(DT_GetNodeId(DT_GetFirstChild(a, nullptr, 0), nullptr), id(9, 8, 2));
    EXPECT_EQ(DT_SetNodeKind(a, nullptr, 0x31, 0), 1);
    EXPECT_EQ(DT_GetNodeId(DT_GetFirstChild(a, nullptr, 0), nullptr), id(9, 0x31, 2));
    // Clashes with a sibling are refused.
    DT_SetNodeIndex(a, nullptr, 5);
    DT_Node* c = DT_AddNode(source, nullptr, id(DT_TYPE_STRING, 0x31, 6), 0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(DT_SetNodeIndex(c, nullptr, 5), 0);
    EXPECT_EQ(DT_GetNodeId(c, nullptr), id(DT_TYPE_STRING, 0x31, 6));
}

TEST_F(CopyTest, SetArrayItems) {
    DT_Record* words = DT_GetProp(source, nullptr, kWords);
    uint32_t w[3] = {100, 101, 102};
    // The items 7, 8, 9 become 7, 8, 100, 101, 102.
    EXPECT_EQ(DT_SetArrayItems(words, 2, w, sizeof w), sizeof w);  // one in place, two appended
    uint32_t all[5] = {};
    EXPECT_EQ(DT_GetPropValue(words, all, sizeof all), sizeof all);
    EXPECT_EQ(all[0], 7u);
    EXPECT_EQ(all[2], 100u);
    EXPECT_EQ(all[4], 102u);
    // Index 6 lies beyond the count of 5 and is refused, whereas DT_InsertArrayItem would append.
    // An index equal to the count is still accepted, as the blobs show below.
    EXPECT_EQ(DT_SetArrayItems(words, 6, w, sizeof w), 0u);
    DT_Record* blobs = DT_GetProp(source, nullptr, kBlobs);
    EXPECT_EQ(DT_SetArrayItems(blobs, 0, "xyz", 3), 3u);
    EXPECT_EQ(DT_GetArrayCount(blobs), 1u);
    // Binary items carry no terminator, so the zeroed buffer supplies the one that the string
    // comparison needs.
    char out[8] = {};
    EXPECT_EQ(DT_GetArrayItem(blobs, 0, out, sizeof out), 3u);
    EXPECT_STREQ(out, "xyz");
    EXPECT_EQ(DT_SetArrayItems(blobs, 1, "q", 1), 1u);  // at the end: appended
    EXPECT_EQ(DT_GetArrayCount(blobs), 2u);
}

TEST_F(CopyTest, CopyValueByType) {
    DT_Node* target = DT_AddNode(nullptr, nullptr, kGroup, 0, 0);
    extra.push_back(target);
    for (uint32_t which : {kText, kBlob, kNumber, kWords, kBlobs}) {
        DT_Record* to = DT_AddProp(target, nullptr, which, 0, 0);
        ASSERT_NE(to, nullptr);
        EXPECT_EQ(DT_CopyValue(to, DT_GetProp(source, nullptr, which)), 1);
        // Compares the sizes of the two values, not their bytes.
        EXPECT_EQ(DT_GetPropValue(to, nullptr, 0), DT_GetPropValue(DT_GetProp(source, nullptr, which), nullptr, 0));
    }
    // A string property does not take the value of a numeric one: the types have to match.
    EXPECT_EQ(DT_CopyValue(DT_GetProp(target, nullptr, kText), DT_GetProp(source, nullptr, kNumber)), 0);
}
