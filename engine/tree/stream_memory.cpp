/*
 * Holds the hooks through which the layers obtain and release memory, and refuses to allocate
 * until both halves of the pair are present. Once set, a different pair is rejected until a reset
 * clears the hooks, because a block must go back to the release function that matches its
 * allocator. The optional lock pair brackets changes to the hooks; allocating and freeing do not
 * take it.
 */
#include <cstring>

#include "tree/stream_internal.h"

extern "C" {
SW_AllocFn SWAllocator = nullptr;
SW_FreeFn SWLiberator = nullptr;
SW_LockFn SWLocker = nullptr;
SW_LockFn SWUnlocker = nullptr;
void* SWLContext = nullptr;
}

void* swAlloc(size_t size) {
    if (SWAllocator == nullptr || SWLiberator == nullptr) return nullptr;
    return SWAllocator(size == 0 ? 1 : size);
}

void swFree(void* block) {
    if (block != nullptr && SWLiberator != nullptr) SWLiberator(block);
}

// Moves to a new block each time, since the hooks offer no resize. The old block is freed only
// once the new one exists, so on failure the caller still owns it unchanged.
void* swRealloc(void* block, size_t keep, size_t newSize) {
    void* fresh = swAlloc(newSize);
    if (fresh == nullptr) return nullptr;
    if (block != nullptr && keep > 0) std::memcpy(fresh, block, keep < newSize ? keep : newSize);
    swFree(block);
    return fresh;
}

extern "C" int SW_SetMemoryFunctions(SW_AllocFn allocate, SW_FreeFn release) {
    if (allocate == nullptr || release == nullptr) return 0;
    if ((SWAllocator != nullptr && SWAllocator != allocate) ||
        (SWLiberator != nullptr && SWLiberator != release))
        return 0;
    SWAllocator = allocate;
    SWLiberator = release;
    return 1;
}

extern "C" int SW_SetMemoryFunctionsEx(SW_AllocFn allocate, SW_FreeFn release, SW_LockFn lock,
                                       SW_LockFn unlock, void* context) {
    if (lock == nullptr || unlock == nullptr) return SW_SetMemoryFunctions(allocate, release);
    lock(context);
    int result = SW_SetMemoryFunctions(allocate, release);
    SWLocker = lock;
    SWUnlocker = unlock;
    SWLContext = context;
    unlock(context);
    return result;
}

extern "C" int SW_ResetMemoryFunctions(void) {
    // Copied first, because the globals are cleared before the lock is given back.
    SW_LockFn unlock = SWUnlocker;
    void* context = SWLContext;
    bool locked = SWLocker != nullptr && unlock != nullptr;
    if (locked) SWLocker(context);
    int removed = (SWAllocator != nullptr || SWLiberator != nullptr) ? 1 : 0;
    SWAllocator = nullptr;
    SWLiberator = nullptr;
    SWLocker = nullptr;
    SWUnlocker = nullptr;
    SWLContext = nullptr;
    if (locked) unlock(context);
    return removed;
}
