// Allocation hooks of the QVSL tests: counted, and able to fail on demand.
#pragma once

#include <cstddef>

#include "qvsl.h"

namespace qvsltest {

void* testAlloc(size_t size);
void testFree(void* block);
// A second pair, for the refusal of other hooks.
void* otherAlloc(size_t size);
void otherFree(void* block);

long liveBlocks();
// Allocations granted since the start.
long allocationsMade();
// The n-th allocation from now on fails (1: the next one); 0 never.
void failAllocationAt(long n);
// Whether the armed failure has happened.
bool failureHappened();

// An instance over the test hooks (tree hooks installed too).
DT_Node* initLibrary();

}  // namespace qvsltest
