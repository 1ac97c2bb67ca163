/*
 * Checks the structure of the property tree: nodes with their property chains, child ids, paths,
 * attaching, detaching and removal. Tests build a small tree under m_Root, act on it, and then
 * compare neighbours, child ids or a text dump taken before a refused call. The fixture removes
 * that root before the base class counts live blocks, so a test must itself remove whatever it has
 * moved out of the tree.
 */
#include "proptree_dump.h"
#include "proptree_test_hooks.h"
#include "tree/proptree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

using proptreetest::TreeTest;

const uint32_t kGroup = DT_MAKE_ID(1, 0x10);
const uint32_t kCount = DT_MAKE_ID(5, 0x11);
const uint32_t kName = DT_MAKE_ID(DT_TYPE_STRING, 0x12);
const uint32_t kEnd[] = {0};

class NodeTest : public TreeTest {
protected:
    // The root goes first because the base class compares the live block count. A null m_Root is
    // fine, as removing null just answers 0.
    void TearDown() override {
        DT_RemoveNode(m_Root, nullptr);
        TreeTest::TearDown();
    }

    // Call it once per test: a second call would overwrite m_Root and the first tree would never
    // be removed.
    DT_Node* root(uint32_t id = kGroup, DT_Word value = 0) {
        m_Root = DT_AddNode(nullptr, nullptr, id, value, 0);
        return m_Root;
    }

    // Collects the ids in chain order, so a comparison checks both which children exist and how
    // they are ordered. A node without children gives an empty vector.
    static std::vector<uint32_t> childIds(DT_Node* node) {
        std::vector<uint32_t> ids;
        for (DT_Node* child = DT_GetFirstChild(node, nullptr, 0); child != nullptr;
             child = DT_GetNextSibling(child, nullptr))
            ids.push_back(DT_GetNodeId(child, nullptr));
        return ids;
    }

    DT_Node* m_Root = nullptr;
};

TEST_F(NodeTest, NewNodeHoldsOnlyItsSelfProperty) {
    DT_Node* node = root(kCount, 42);
    ASSERT_NE(node, nullptr);
    DT_Record* own = DT_GetNodeRecord(node, nullptr);
    // The walk ends before the self property, so a node without added properties shows no next one
    // although the self property exists.
    EXPECT_EQ(DT_GetNextProp(own), nullptr);
    EXPECT_EQ(DT_GetPropNode(own), node);

    DT_Record* self = DT_GetProp(node, nullptr, DT_ID_SELF);
    ASSERT_NE(self, nullptr);
    uint32_t address = 0;
    // The property holds the node's own address as a four-byte value, which matches the pointer
    // only where addresses fit in 32 bits.
    EXPECT_EQ(DT_GetPropValue(self, &address, sizeof address), 4u);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(node));

    uint32_t value = 0;
    // Id 0 addresses the node's own record, the one holding the value 42 given at creation.
    EXPECT_EQ(DT_GetPropValueAt(node, nullptr, 0, &value, sizeof value), 4u);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(DT_GetProp(node, nullptr, DT_ID_OWN), own);
    EXPECT_EQ(DT_GetParent(node, nullptr), nullptr);
}

TEST_F(NodeTest, PropertiesAreWalkedInInsertionOrderUpToTheSelfProperty) {
    DT_Node* node = root();
    DT_Record* a = DT_AddProp(node, nullptr, kCount, 1, 0);
    DT_Record* b = DT_AddProp(node, nullptr, kName, reinterpret_cast<DT_Word>("b"), 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    DT_Record* own = DT_GetNodeRecord(node, nullptr);
    EXPECT_EQ(DT_GetNextProp(own), a);
    EXPECT_EQ(DT_GetNextProp(a), b);
    EXPECT_EQ(DT_GetNextProp(b), nullptr);
    EXPECT_EQ(DT_GetPropNode(b), node);
    EXPECT_EQ(DT_GetPropNode(a), node);
    EXPECT_EQ(DT_GetProp(node, nullptr, kName), b);
    EXPECT_EQ(DT_GetProp(node, nullptr, kName | DT_ID_RESERVED), b) << "bit 31 is ignored";
}

struct IdCase {
    const char* what;
    uint32_t id;
    bool accepted;
};

// GoogleTest finds this by argument lookup and prints the text instead of the raw bytes of the
// struct.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.what; }

// GoogleTest parameter names may not contain spaces or commas, so only letters and digits are
// kept: "same id with bit 31" becomes "sameidwithbit31". Two cases of one suite must still differ
// after this stripping.
std::string caseName(const ::testing::TestParamInfo<IdCase>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

class ChildIdTest : public NodeTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ChildIdTest, ChildIdsAreUniquePerParent) {
    DT_Node* parent = root();
    ASSERT_NE(DT_AddNode(parent, nullptr, kCount, 0, 0), nullptr);
    // Taken after the first child is in place, so a refused add can be shown to leave no trace.
    std::string before = proptreetest::dumpTree(parent);
    DT_Node* added = DT_AddNode(parent, nullptr, GetParam().id, 0, 0);
    EXPECT_EQ(added != nullptr, GetParam().accepted) << GetParam().what;
    if (!GetParam().accepted) {
        EXPECT_EQ(proptreetest::dumpTree(parent), before);
    }
}

// The parent already has a child of type 5, number 0x11. Type, number and array flag all take part
// in the comparison, while bit 31 does not, so changing only that bit still collides.
INSTANTIATE_TEST_SUITE_P(Ids, ChildIdTest,
    ::testing::Values(IdCase{"same id", kCount, false},
                      IdCase{"same id with bit 31", kCount | DT_ID_RESERVED, false},
                      IdCase{"same number, other type", DT_MAKE_ID(14, 0x11), true},
                      IdCase{"same number, array", kCount | DT_ARRAY_FLAG, true},
                      IdCase{"id 0", 0, false},
                      IdCase{"other number", DT_MAKE_ID(5, 0x12), true}),
    caseName);

class PropIdTest : public NodeTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(PropIdTest, PropertyIdsAreUniquePerNode) {
    DT_Node* node = root();
    ASSERT_NE(DT_AddProp(node, nullptr, kCount, 5, 0), nullptr);
    std::string before = proptreetest::dumpTree(node);
    DT_Record* added = DT_AddProp(node, nullptr, GetParam().id, 0, 0);
    EXPECT_EQ(added != nullptr, GetParam().accepted) << GetParam().what;
    if (!GetParam().accepted) {
        EXPECT_EQ(proptreetest::dumpTree(node), before);
    }
}

// Besides the added kCount, a node already answers to its own record's ids and to the self
// property's id, so these are refused as duplicates.
INSTANTIATE_TEST_SUITE_P(Ids, PropIdTest,
    ::testing::Values(IdCase{"id 0 names the own record", 0, false},
                      IdCase{"type 1 number 0 names the own record", DT_ID_OWN, false},
                      IdCase{"existing id", kCount, false},
                      IdCase{"the self property's id", DT_ID_SELF, false},
                      IdCase{"same number, other type", DT_MAKE_ID(14, 0x11), true},
                      IdCase{"new id", kName, true}),
    caseName);

TEST_F(NodeTest, PathsFollowTypedChildren) {
    DT_Node* top = root();
    DT_Node* a = DT_AddNode(top, nullptr, kCount, 0, 0);
    // A path lists child ids from the start node downwards and ends with 0; the start node itself
    // is not named in it.
    const uint32_t toA[] = {kCount, 0};
    DT_Node* b = DT_AddNode(top, toA, kName, 0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DT_GetParent(b, nullptr), a);

    const uint32_t toB[] = {kCount, kName, 0};
    const uint32_t wrongType[] = {DT_MAKE_ID(14, 0x11), 0};
    // The first step exists and the second does not; the lookup gives null rather than the last
    // node reached.
    const uint32_t missing[] = {kCount, kGroup, 0};
    EXPECT_EQ(DT_FindNode(top, toB), b);
    EXPECT_EQ(DT_FindNode(top, wrongType), nullptr);
    EXPECT_EQ(DT_FindNode(top, missing), nullptr);
    EXPECT_EQ(DT_FindNode(top, nullptr), top);
    EXPECT_EQ(DT_FindNode(top, kEnd), top);
    EXPECT_EQ(DT_FindNode(nullptr, toB), nullptr);

    EXPECT_EQ(DT_GetNodeId(top, toB), kName);
    EXPECT_EQ(DT_GetNodeId(top, missing), 0u);
    EXPECT_NE(DT_AddProp(top, toB, kCount, 3, 0), nullptr);
    EXPECT_EQ(DT_GetPropTypeAt(top, toB, kCount), 5u);
    EXPECT_EQ(DT_AddProp(top, missing, kCount, 3, 0), nullptr);
    // A null parent normally asks for a new root, so a failed path must be kept apart from it or a
    // stray root would be created.
    EXPECT_EQ(DT_AddNode(top, missing, kGroup, 0, 0), nullptr) << "a path leading nowhere makes no root";
}

TEST_F(NodeTest, SelectorPicksTheChildAtTheByteValueOfATypeSevenNode) {
    const uint32_t selector[] = {DT_ID_SELECTOR, 0};
    // The value 2 serves as a zero-based index, so the selector reaches the third of the three
    // children.
    DT_Node* top = root(DT_MAKE_ID(7, 1), 2);
    std::vector<DT_Node*> children;
    for (uint32_t n = 1; n <= 3; ++n) children.push_back(DT_AddNode(top, nullptr, DT_MAKE_ID(5, n), 0, 0));
    EXPECT_EQ(DT_FindNode(top, selector), children[2]);

    // Index 3 lies one past the last child, and the lookup must answer null instead of stopping at
    // the last one.
    DT_SetPropValue(DT_GetNodeRecord(top, nullptr), 3, 0);
    EXPECT_EQ(DT_FindNode(top, selector), nullptr) << "no fourth child";

    EXPECT_EQ(DT_FindNode(children[0], selector), nullptr) << "no children at all";
    DT_Node* grandchild = DT_AddNode(children[0], nullptr, kName, 0, 0);
    DT_AddNode(children[0], nullptr, kCount, 0, 0);
    EXPECT_EQ(DT_FindNode(children[0], selector), grandchild) << "other types select the first child";
}

TEST_F(NodeTest, AttachInChildModeAppendsAndRefusesDuplicates) {
    DT_Node* top = root();
    DT_Node* a = DT_AddNode(top, nullptr, DT_MAKE_ID(5, 1), 0, 0);
    DT_Node* b = DT_AddNode(top, nullptr, DT_MAKE_ID(5, 2), 0, 0);
    // c shares its id with b but sits under a, which is allowed; it collides only when moved up to
    // top.
    DT_Node* c = DT_AddNode(a, nullptr, DT_MAKE_ID(5, 2), 0, 0);
    std::string before = proptreetest::dumpTree(top);

    EXPECT_EQ(DT_AttachNode(top, nullptr, c, 0), nullptr) << "top already has a child 5/2";
    EXPECT_EQ(proptreetest::dumpTree(top), before);
    // The move takes a out of top's children and brings c along beneath it, leaving b as top's
    // only child.
    EXPECT_EQ(DT_AttachNode(b, nullptr, a, 0), a);
    EXPECT_EQ(childIds(top), (std::vector<uint32_t>{DT_MAKE_ID(5, 2)}));
    EXPECT_EQ(DT_GetParent(a, nullptr), b);
    EXPECT_EQ(DT_GetLastChild(b, nullptr, 0), a);

    EXPECT_EQ(DT_AttachNode(nullptr, nullptr, b, 0), b) << "a null destination makes a root";
    EXPECT_EQ(DT_GetParent(b, nullptr), nullptr);
    EXPECT_EQ(DT_GetFirstChild(top, nullptr, 0), nullptr);
    // b is now a root of its own holding a and c, out of reach of the fixture's removal of m_Root.
    EXPECT_EQ(DT_RemoveNode(b, nullptr), 1);
}

TEST_F(NodeTest, AttachRefusesToMakeACycle) {
    DT_Node* top = root();
    DT_Node* a = DT_AddNode(top, nullptr, DT_MAKE_ID(5, 1), 0, 0);
    DT_Node* b = DT_AddNode(a, nullptr, DT_MAKE_ID(5, 2), 0, 0);
    std::string before = proptreetest::dumpTree(top);
    // b lies beneath a, so making a its child would close a loop.
    EXPECT_EQ(DT_AttachNode(b, nullptr, a, 0), nullptr);
    EXPECT_EQ(DT_AttachNode(a, nullptr, a, 0), nullptr);
    // Sibling mode is no way around this: the siblings of b are children of a, so a would become
    // its own child.
    EXPECT_EQ(DT_AttachNode(b, nullptr, a, DT_SIBLING_MODE), nullptr);
    EXPECT_EQ(DT_AttachNode(a, nullptr, a, DT_SIBLING_MODE), nullptr);
    EXPECT_EQ(proptreetest::dumpTree(top), before);
}

TEST_F(NodeTest, AttachInSiblingModeJoinsTheDestinationsChain) {
    DT_Node* top = root();
    DT_Node* a = DT_AddNode(top, nullptr, DT_MAKE_ID(5, 1), 0, 0);
    DT_Node* b = DT_AddNode(top, nullptr, DT_MAKE_ID(5, 2), 0, 0);
    DT_Node* inner = DT_AddNode(a, nullptr, DT_MAKE_ID(5, 3), 0, 0);
    // The id equals b's, yet the two have different parents, so the add succeeds and the conflict
    // arises only on attaching.
    DT_Node* twin = DT_AddNode(a, nullptr, DT_MAKE_ID(5, 2), 0, 0);

    EXPECT_EQ(DT_AttachNode(b, nullptr, twin, DT_SIBLING_MODE), nullptr) << "5/2 is among b's siblings";
    // inner leaves a and goes to the end of the chain that a belongs to, becoming a child of top.
    EXPECT_EQ(DT_AttachNode(a, nullptr, inner, DT_SIBLING_MODE), inner);
    EXPECT_EQ(childIds(top), (std::vector<uint32_t>{DT_MAKE_ID(5, 1), DT_MAKE_ID(5, 2), DT_MAKE_ID(5, 3)}));
    EXPECT_EQ(DT_GetParent(inner, nullptr), top);
    EXPECT_EQ(childIds(a), (std::vector<uint32_t>{DT_MAKE_ID(5, 2)}));

    EXPECT_EQ(DT_AttachNode(nullptr, nullptr, inner, DT_SIBLING_MODE), inner) << "only detaches";
    EXPECT_EQ(DT_GetParent(inner, nullptr), nullptr);
    EXPECT_EQ(childIds(top), (std::vector<uint32_t>{DT_MAKE_ID(5, 1), DT_MAKE_ID(5, 2)}));

    // Roots chain as siblings of one another; the check counts from the root.
    DT_Node* other = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(5, 3), 0, 0);
    // other has the same id, 5/3, as the root it should join, so the root itself counts among the
    // siblings checked.
    EXPECT_EQ(DT_AttachNode(inner, nullptr, other, DT_SIBLING_MODE), nullptr);
    DT_Node* third = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(5, 4), 0, 0);
    EXPECT_EQ(DT_AttachNode(inner, nullptr, third, DT_SIBLING_MODE), third);
    EXPECT_EQ(DT_GetNextSibling(inner, nullptr), third);
    EXPECT_EQ(DT_GetLastChild(inner, nullptr, DT_SIBLING_MODE), third);
    EXPECT_EQ(DT_GetFirstChild(inner, nullptr, DT_SIBLING_MODE), nullptr) << "a root has no parent";
    // None of the three hangs under m_Root. Removing inner must leave its chained sibling third
    // alone, since third's own removal still has to answer 1.
    for (DT_Node* node : {inner, third, other}) EXPECT_EQ(DT_RemoveNode(node, nullptr), 1);
}

TEST_F(NodeTest, NeighboursAreFoundFromAnyChild) {
    DT_Node* top = root();
    std::vector<DT_Node*> kids;
    for (uint32_t n = 1; n <= 3; ++n) kids.push_back(DT_AddNode(top, nullptr, DT_MAKE_ID(5, n), 0, 0));
    EXPECT_EQ(DT_GetPrevSibling(kids[0], nullptr), nullptr);
    EXPECT_EQ(DT_GetPrevSibling(kids[2], nullptr), kids[1]);
    EXPECT_EQ(DT_GetPrevSibling(top, nullptr), nullptr);
    // In sibling mode the first and last lookups work on the chain the node is in; with mode 0
    // they look at its children, and a leaf such as kids[0] gives null.
    EXPECT_EQ(DT_GetFirstChild(kids[2], nullptr, DT_SIBLING_MODE), kids[0]);
    EXPECT_EQ(DT_GetLastChild(kids[1], nullptr, DT_SIBLING_MODE), kids[2]);
    EXPECT_EQ(DT_GetLastChild(top, nullptr, 0), kids[2]);
    EXPECT_EQ(DT_GetLastChild(kids[0], nullptr, 0), nullptr);

    EXPECT_EQ(DT_DetachNode(kids[1], nullptr), kids[1]);
    EXPECT_EQ(DT_GetNextSibling(kids[0], nullptr), kids[2]);
    // Detaching closes the gap between the neighbours and also clears the detached node's own
    // link, so it no longer leads back into the chain.
    EXPECT_EQ(DT_GetNextSibling(kids[1], nullptr), nullptr);
    EXPECT_EQ(DT_RemoveNode(kids[1], nullptr), 1);
    const uint32_t toFirst[] = {DT_MAKE_ID(5, 1), 0};
    EXPECT_EQ(DT_RemoveNode(top, toFirst), 1);
    EXPECT_EQ(DT_GetFirstChild(top, nullptr, 0), kids[2]);
    // The same path finds nothing the second time, and the failed lookup must not fall back to
    // removing top.
    EXPECT_EQ(DT_RemoveNode(top, toFirst), 0);
    EXPECT_EQ(DT_RemoveNode(nullptr, nullptr), 0);
}

TEST_F(NodeTest, RemovingADeepTreeNeedsNoRecursion) {
    DT_Node* node = root();
    // Each new node is the only child of the one before it, so the repeated id never collides. A
    // removal recursing once per level would need 100000 stack frames here.
    for (int depth = 0; depth < 100000 && node != nullptr; ++depth)
        node = DT_AddNode(node, nullptr, kCount, 0, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(DT_RemoveNode(m_Root, nullptr), 1);
    // The tree is already gone, and without this TearDown would remove it a second time.
    m_Root = nullptr;
}

TEST_F(NodeTest, FreeNodePropsKeepsTheNode) {
    DT_Node* node = root(kName, reinterpret_cast<DT_Word>("own"));
    DT_AddProp(node, nullptr, kName, reinterpret_cast<DT_Word>("text"), 0);
    // This drops the added and self properties and empties the own record's text, but the node
    // stays valid and is still removed in TearDown.
    EXPECT_EQ(DT_FreeNodeProps(node), 1);
    EXPECT_EQ(DT_GetProp(node, nullptr, kName), nullptr);
    EXPECT_EQ(DT_GetProp(node, nullptr, DT_ID_SELF), nullptr);
    EXPECT_EQ(DT_GetPropValue(DT_GetNodeRecord(node, nullptr), nullptr, 0), 0u);
}

} // namespace
