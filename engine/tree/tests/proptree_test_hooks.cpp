/*
 * Counts live blocks and calls behind the tree's value hooks, so a test can provoke one failed
 * allocation and its fixture can detect blocks left behind.
 */
#include "proptree_test_hooks.h"

#include <cstdlib>

namespace proptreetest {

namespace {
long g_Live = 0;
long g_Calls = 0;
long g_FailAt = 0;
} // namespace

void* countingAlloc(size_t size) {
    ++g_Calls;
    // After armFailure(2), call 1 succeeds, call 2 returns null and call 3 succeeds again, because
    // only the exact count matches.
    if (g_FailAt != 0 && g_Calls == g_FailAt) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) ++g_Live;
    return block;
}

void countingFree(void* block) {
    if (block == nullptr) return;
    --g_Live;
    std::free(block);
}

long liveBlocks() { return g_Live; }
long allocationCalls() { return g_Calls; }

void armFailure(long n) {
    g_Calls = 0;
    g_FailAt = n;
}

void disarm() {
    g_Calls = 0;
    g_FailAt = 0;
}

void TreeTest::SetUp() {
    disarm();
    ASSERT_EQ(DT_SetValueAllocator(countingAlloc, countingFree), 1);
    m_LiveAtStart = liveBlocks();
}

void TreeTest::TearDown() {
    disarm();
    EXPECT_EQ(liveBlocks(), m_LiveAtStart) << "blocks left behind";
}

} // namespace proptreetest
