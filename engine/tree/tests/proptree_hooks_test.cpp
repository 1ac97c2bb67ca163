/*
 * Exercises installing, refusing and removing the two pairs of memory hooks behind the property
 * tree: the value pair (allocator, liberator) and the transfer pair (DTAllocator and its partner).
 * The hooks are process-wide globals, so the fixture empties both pairs around each test and reads
 * the globals directly to see what a call left behind. Lock hooks write to a shared log, which
 * lets a test check the order of locking and the context passed.
 */
#include "proptree_test_hooks.h"
#include "tree/proptree_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using proptreetest::countingAlloc;
using proptreetest::countingFree;

void* otherAlloc(size_t size) { return std::malloc(size); }
void otherFree(void* block) { std::free(block); }

// Holds one letter and the context number for each lock call, so "L7U7" means locked and then
// unlocked with context 7.
std::string g_LockLog;
void lockHook(void* lockContext) { g_LockLog += "L" + std::to_string(reinterpret_cast<uintptr_t>(lockContext)); }
void unlockHook(void* lockContext) { g_LockLog += "U" + std::to_string(reinterpret_cast<uintptr_t>(lockContext)); }
void* contextValue(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Every test starts with no hooks at all and leaves the counting pair
// installed as the value hooks, as the other tree tests expect.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The result is ignored because nothing may be installed at this point, in which case the
        // reset answers 0.
        DT_ResetMemoryFunctions(1);
        g_LockLog.clear();
    }
    void TearDown() override {
        DT_ResetMemoryFunctions(1);
        // This succeeds only after the reset above: a different pair still installed by the test
        // would make the call answer 0.
        EXPECT_EQ(DT_SetValueAllocator(countingAlloc, countingFree), 1);
    }
};

TEST_F(HookTest, SamePairIsAcceptedAndAnotherRefused) {
    EXPECT_EQ(DT_SetValueAllocator(nullptr, countingFree), 0);
    EXPECT_EQ(DT_SetValueAllocator(countingAlloc, nullptr), 0);
    EXPECT_EQ(allocator, nullptr);
    EXPECT_EQ(DT_SetValueAllocator(countingAlloc, countingFree), 1);
    EXPECT_EQ(DT_SetValueAllocator(countingAlloc, countingFree), 1);
    // Half a match is refused too, since both functions must equal the installed ones.
    EXPECT_EQ(DT_SetValueAllocator(otherAlloc, countingFree), 0);
    EXPECT_EQ(DT_SetValueAllocator(countingAlloc, otherFree), 0);
    EXPECT_EQ(allocator, &countingAlloc);
    EXPECT_EQ(liberator, &countingFree);
    EXPECT_EQ(DT_ResetValueAllocator(), 1);
    EXPECT_EQ(DT_ResetValueAllocator(), 0);
    EXPECT_EQ(DT_SetValueAllocator(otherAlloc, otherFree), 1) << "after a reset any pair goes";
}

TEST_F(HookTest, WithoutValueHooksNothingIsBuilt) {
    EXPECT_EQ(DT_AddNode(nullptr, nullptr, DT_MAKE_ID(5, 1), 1, 0), nullptr);
}

TEST_F(HookTest, LockHooksGuardInstallationAndRemoval) {
    EXPECT_EQ(DT_SetValueAllocatorEx(countingAlloc, countingFree, lockHook, unlockHook, contextValue(7)), 1);
    EXPECT_EQ(g_LockLog, "L7U7");
    EXPECT_EQ(context, contextValue(7));
    EXPECT_EQ(DT_SetValueAllocatorEx(otherAlloc, otherFree, lockHook, unlockHook, contextValue(8)), 0);
    EXPECT_EQ(context, contextValue(7)) << "a refusal keeps the installed lock hooks";
    EXPECT_EQ(DT_ResetValueAllocator(), 1);
    // A refused install locks with the hooks it was given (L8U8), while the removal locks with the
    // installed ones (L7U7).
    EXPECT_EQ(g_LockLog, "L7U7L8U8L7U7");
    EXPECT_EQ(locker, nullptr);
    EXPECT_EQ(allocator, nullptr);

    g_LockLog.clear();
    // The missing unlock hook does not fail the call; the value pair goes in without locking.
    EXPECT_EQ(DT_SetValueAllocatorEx(countingAlloc, countingFree, lockHook, nullptr, contextValue(9)), 1);
    EXPECT_EQ(g_LockLog, "") << "without both lock hooks none is used";
    EXPECT_EQ(locker, nullptr);
}

TEST_F(HookTest, MemoryFunctionsInstallBothPairs) {
    EXPECT_EQ(DT_SetMemoryFunctions(countingAlloc, countingFree), 1);
    EXPECT_EQ(DTAllocator, &countingAlloc);
    EXPECT_EQ(allocator, &countingAlloc);
    EXPECT_EQ(DT_SetMemoryFunctions(otherAlloc, otherFree), 0);
    // With 0 only the transfer pair is removed; 1 takes the value pair as well.
    EXPECT_EQ(DT_ResetMemoryFunctions(0), 1);
    EXPECT_EQ(DTAllocator, nullptr);
    EXPECT_EQ(allocator, &countingAlloc) << "the value pair stays";
    EXPECT_EQ(DT_ResetMemoryFunctions(0), 0);

    // The counting pair is still the value pair here, so a different pair is turned down as a
    // whole.
    EXPECT_EQ(DT_SetMemoryFunctions(otherAlloc, otherFree), 0) << "the value pair refuses";
    EXPECT_EQ(DTAllocator, nullptr) << "and the transfer pair stays empty";
    EXPECT_EQ(DT_ResetMemoryFunctions(1), 1) << "the value pair's removal answers";
    EXPECT_EQ(allocator, nullptr);
}

TEST_F(HookTest, MemoryFunctionsExKeepTheirOwnLockHooks) {
    EXPECT_EQ(DT_SetMemoryFunctionsEx(countingAlloc, countingFree, lockHook, unlockHook, contextValue(3)), 1);
    // One install locks twice, once for each pair, with the same context.
    EXPECT_EQ(g_LockLog, "L3U3L3U3");
    EXPECT_EQ(DTContext, contextValue(3));
    EXPECT_EQ(context, contextValue(3));
    EXPECT_EQ(DT_SetMemoryFunctionsEx(otherAlloc, otherFree, lockHook, unlockHook, contextValue(4)), 0);
    EXPECT_EQ(DTContext, contextValue(3));
    g_LockLog.clear();
    EXPECT_EQ(DT_ResetMemoryFunctions(1), 1);
    EXPECT_EQ(g_LockLog, "L3U3L3U3");
    EXPECT_EQ(DTLocker, nullptr);
    EXPECT_EQ(locker, nullptr);
}

} // namespace
