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

} // namespace proptreetest

#endif
