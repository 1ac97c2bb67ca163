/*
 * Counts the blocks granted and released in counters shared by the whole file, and makes one
 * chosen allocation return null; initLibrary hands this pair of hooks to the library.
 */
#include "qvsl_test_hooks.h"

#include <cstdlib>

namespace qvsltest {

namespace {
long live = 0;
long made = 0;
long countdown = 0;
bool failed = false;
}  // namespace

void* testAlloc(size_t size) {
    // Armed with 2, the first call counts down to 1 and succeeds, the second reaches 0 and fails;
    // at 0 the countdown rests, so later calls succeed.
    if (countdown > 0 && --countdown == 0) {
        failed = true;
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        ++live;
        ++made;
    }
    return block;
}

void testFree(void* block) {
    if (block == nullptr) return;
    --live;
    std::free(block);
}

void* otherAlloc(size_t size) { return std::malloc(size); }
void otherFree(void* block) { std::free(block); }

long liveBlocks() { return live; }
long allocationsMade() { return made; }

void failAllocationAt(long n) {
    countdown = n;
    failed = false;
}

bool failureHappened() { return failed; }

DT_Node* initLibrary() { return QVSL_InitLibrary(testAlloc, testFree, nullptr, 1); }

}  // namespace qvsltest
