// Memory of the engine core and of base code.
//
// engineAlloc/engineFree back section copies, symbol storage and the core's
// own blocks. _New/_Delete are what base code calls: every block is recorded
// in the engine's allocation list, so blocks that base code forgets are freed
// when the processing of a top-level object ends (freeBaseAllocations).
#ifndef LYR_CORE_BASE_MEMORY_H
#define LYR_CORE_BASE_MEMORY_H

#include <cstddef>
#include <cstdint>

class PtrArray;

// A block of size bytes, or null; size 0 gives a valid 1-byte block.
void* engineAlloc(size_t size);
void engineFree(void* block);

// Functions called from linked base code realign the stack themselves: base
// code need not keep the 16-byte alignment the Linux i386 ABI expects.
#define LYR_BASE_CALLABLE __attribute__((force_align_arg_pointer))

// A block of size bytes for base code (size is signed: a negative size, or
// one that leaves no room for the block's header, gives null).
LYR_BASE_CALLABLE void* _New(int32_t size);
// Frees a block _New returned; null and unknown blocks are left alone.
LYR_BASE_CALLABLE void _Delete(void* block);

// The engine's allocation list: null until the first _New.
PtrArray* baseAllocationList();
// Frees every block still in the allocation list, and the list itself.
void freeBaseAllocations();

#endif
