/*
 * Checks the size, capacity and contents of a growable pointer array through growth, insertion,
 * removal and copying. Most tests store small integers cast to pointers, which are never
 * dereferenced, so contents can show an array as a list of numbers with 0 for a null slot. The
 * deleteAll test is the exception and stores real heap blocks.
 */
#include "core/ptr_array.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void* ptr(intptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<intptr_t> contents(const PtrArray& a) {
    std::vector<intptr_t> v;
    for (int32_t i = 0; i < a.getSize(); ++i) v.push_back(reinterpret_cast<intptr_t>(a.getAt(i)));
    return v;
}

// Counts from 1, because ptr(0) would look like an empty slot: a count of 3 gives 1, 2, 3.
void fill(PtrArray& a, int32_t count) {
    for (int32_t i = 0; i < count; ++i) a.add(ptr(i + 1));
}

TEST(PtrArray, StartsEmpty) {
    PtrArray a;
    EXPECT_EQ(a.getSize(), 0);
    // The upper bound is the last valid index, one less than the size, hence -1 when empty.
    EXPECT_EQ(a.getUpperBound(), -1);
    EXPECT_EQ(a.getCapacity(), 0);
    static_assert(sizeof(PtrArray) == 4 * sizeof(int32_t), "four 32-bit fields");
}

struct Growth {
    int32_t count;
    int32_t capacity;
    int32_t expectedCapacity;
};

// Grows one past a full array: the step is an eighth of the count, at least 4
// and at most 1024.
TEST(PtrArray, GrowthStepFollowsTheCount) {
    // 40 / 8 = 5 gives 45; 10000 / 8 = 1250 is held to 1024 and gives 11024; 3 / 8 = 0 is raised
    // to 4 and gives 7.
    const Growth cases[] = {{40, 40, 45}, {10000, 10000, 11024}, {3, 3, 7}};
    for (const Growth& g : cases) {
        PtrArray a;
        // The first sizing allocates exactly the count, so the array is full and one more element
        // forces it to grow.
        ASSERT_TRUE(a.setSize(g.count));
        ASSERT_EQ(a.getCapacity(), g.capacity);
        a.setAt(g.count - 1, ptr(9));
        ASSERT_TRUE(a.setSize(g.count + 1));
        EXPECT_EQ(a.getCapacity(), g.expectedCapacity) << "from " << g.count;
        EXPECT_EQ(a.getSize(), g.count + 1);
        EXPECT_EQ(a.getAt(g.count - 1), ptr(9));
        EXPECT_EQ(a.getAt(g.count), nullptr);
    }
}

TEST(PtrArray, FixedGrowStepAndJumpsBeyondIt) {
    PtrArray a;
    // The step of 10 is remembered for later calls: growing from 2 to 3 takes the capacity to 2 +
    // 10 = 12. The next request, 100, is past 12 + 10 = 22, so the step no longer decides.
    ASSERT_TRUE(a.setSize(2, 10));
    ASSERT_TRUE(a.setSize(3));
    EXPECT_EQ(a.getCapacity(), 12);
    ASSERT_TRUE(a.setSize(100));  // beyond capacity + step: exactly the count
    EXPECT_EQ(a.getCapacity(), 100);
}

TEST(PtrArray, ShrinkKeepsCapacityAndRegrowingClearsSlots) {
    PtrArray a;
    fill(a, 6);
    int32_t capacity = a.getCapacity();
    ASSERT_TRUE(a.setSize(2));
    EXPECT_EQ(a.getCapacity(), capacity);
    ASSERT_TRUE(a.setSize(5));
    // Slots 2 to 4 held 3, 4 and 5 before the shrink, so the zeros show that regrowing clears old
    // values inside a block that was kept.
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 0, 0, 0}));
    a.removeAll();
    EXPECT_EQ(a.getSize(), 0);
    // Unlike a shrink through setSize, removeAll gives up the storage too.
    EXPECT_EQ(a.getCapacity(), 0);
}

TEST(PtrArray, AddAndSetAtGrow) {
    PtrArray a;
    EXPECT_EQ(a.add(ptr(7)), 0);
    EXPECT_EQ(a.add(ptr(8)), 1);
    // Index 4 is past the two elements, so the size becomes 5 and the skipped slots 2 and 3 are
    // null.
    ASSERT_TRUE(a.setAtGrow(4, ptr(5)));
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{7, 8, 0, 0, 5}));
    *a.elementAt(2) = ptr(3);
    a.setAt(3, ptr(4));
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{7, 8, 3, 4, 5}));
}

TEST(PtrArray, InsertInsideMovesTheRestUp) {
    PtrArray a;
    fill(a, 4);
    // The last argument is a repeat count: two copies of 9 go in at 1 and 2, and the old elements
    // 2, 3, 4 move up by two.
    ASSERT_TRUE(a.insertAt(1, ptr(9), 2));
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 9, 9, 2, 3, 4}));
}

TEST(PtrArray, InsertBeyondTheCountLeavesNullSlotsBetween) {
    PtrArray a;
    fill(a, 2);
    ASSERT_TRUE(a.insertAt(5, ptr(9), 2));
    // The size becomes 5 + 2 = 7, with slots 2 to 4 filled by null.
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 0, 0, 0, 9, 9}));
}

TEST(PtrArray, InsertAnotherArray) {
    PtrArray a, b, empty;
    fill(a, 3);
    b.add(ptr(8));
    b.add(ptr(9));
    ASSERT_TRUE(a.insertAt(1, b));
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 8, 9, 2, 3}));
    ASSERT_TRUE(a.insertAt(0, empty));
    EXPECT_EQ(a.getSize(), 5);
    // Inserting an array into itself shifts the elements being copied: the 9 moves from slot 1 to
    // slot 3. The result must still hold the old contents, 8 and 9, between the two halves.
    ASSERT_TRUE(b.insertAt(1, b));
    EXPECT_EQ(contents(b), (std::vector<intptr_t>{8, 8, 9, 9}));
}

TEST(PtrArray, RemoveMovesDownAndKeepsCapacity) {
    PtrArray a;
    fill(a, 6);
    int32_t capacity = a.getCapacity();
    // Removes three elements from index 1 on, the values 2, 3 and 4.
    a.removeAt(1, 3);
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 5, 6}));
    EXPECT_EQ(a.getCapacity(), capacity);
    a.removeAt(2, 5);  // more than there is: nothing happens
    EXPECT_EQ(a.getSize(), 3);
}

TEST(PtrArray, AppendCopyAndFreeExtra) {
    PtrArray a, b;
    fill(a, 3);
    fill(b, 2);
    // append returns the index of the first element added, which is the old size: 3 here and 5
    // below.
    EXPECT_EQ(a.append(b), 3);
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 3, 1, 2}));
    // Appending an array to itself doubles it; the source count has to be the one from before the
    // growth.
    EXPECT_EQ(a.append(a), 5);
    EXPECT_EQ(a.getSize(), 10);
    ASSERT_TRUE(b.copy(a));
    EXPECT_EQ(contents(b), contents(a));
    b.freeExtra();
    EXPECT_EQ(b.getCapacity(), b.getSize());
    // With no elements left, freeExtra has nothing to keep and the capacity drops to 0.
    b.setSize(0);
    b.freeExtra();
    EXPECT_EQ(b.getCapacity(), 0);
}

TEST(PtrArray, ImpossibleSizesAreRefused) {
    PtrArray a;
    fill(a, 3);
    EXPECT_FALSE(a.setSize(-1));
    EXPECT_FALSE(a.setSize(0x7FFFFFFF));
    // 0x7FFFFFF0 + 0x20 is 0x80000010, more than a signed 32-bit size can hold. A refused call
    // must leave the three elements as they were.
    EXPECT_FALSE(a.insertAt(0x7FFFFFF0, ptr(1), 0x20));
    EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 3}));
}

// The sanitizer build sees a block freed twice or not at all.
TEST(PtrArray, DeleteAllFreesEveryBlockAndEmptiesTheArray) {
    PtrArray array;
    for (int i = 0; i < 5; ++i) array.add(new uint8_t[16 + i]);
    // A null slot among the blocks must not disturb the deletion.
    array.add(nullptr);
    array.deleteAll();
    EXPECT_EQ(array.getSize(), 0);
    // A second call finds an empty array and must not free the blocks again.
    array.deleteAll();
    EXPECT_EQ(array.getSize(), 0);
}

}  // namespace
