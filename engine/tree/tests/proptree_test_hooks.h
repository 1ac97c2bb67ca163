// Counting value hooks for the property tree tests: they track the blocks
// alive and can be told to fail on the n-th allocation.
#ifndef LYR_TREE_TESTS_PROPTREE_TEST_HOOKS_H
#define LYR_TREE_TESTS_PROPTREE_TEST_HOOKS_H

#include "tree/proptree.h"

#include <gtest/gtest.h>

namespace proptreetest {

void* countingAlloc(size_t size);
void countingFree(void* block);

// Blocks allocated and not yet released.
long liveBlocks();
// Allocation calls since the last armFailure or disarm.
long allocationCalls();
// The n-th allocation call from now on (1 = the next) returns null; the
// others succeed.
void armFailure(long n);
void disarm();

// Installs the counting pair as the tree's value hooks and checks that every
// test releases what it built.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    long m_LiveAtStart = 0;
};

// A tree test with one root node to add properties to, each under a new
// number; the node goes at the end.
class RootNodeTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        m_Node = DT_AddNode(nullptr, nullptr, DT_MAKE_ID(1, 1), 0, 0);
        ASSERT_NE(m_Node, nullptr);
    }
    void TearDown() override {
        DT_RemoveNode(m_Node, nullptr);
        TreeTest::TearDown();
    }

    DT_Node* m_Node = nullptr;
    uint32_t m_Number = 0;
};

} // namespace proptreetest

#endif
