/*
 * Provides the engine's allocator and, on top of it, _New and _Delete, which record each block in
 * a process-wide list. The list holds the block's real start, while the caller gets the address 4
 * bytes later, behind the size word.
 */
#include "core/base_memory.h"

#include <new>

#include "core/ptr_array.h"
#include "core/record_fields.h"

namespace {

// Each _New block starts with a 32-bit word holding the size asked for.
constexpr int32_t kBlockHeader = 4;

PtrArray* g_allocations = nullptr;

}  // namespace

void* engineAlloc(size_t size) {
    // A request for 0 bytes still gets one, so null can only mean failure.
    return new (std::nothrow) uint8_t[size == 0 ? 1 : size];
}

void engineFree(void* block) {
    delete[] static_cast<uint8_t*>(block);
}

void* _New(int32_t size) {
    // Keeps size plus the 4-byte header within INT32_MAX.
    if (size < 0 || size > INT32_MAX - kBlockHeader) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(engineAlloc(size_t(size) + kBlockHeader));
    if (block == nullptr) return nullptr;
    if (g_allocations == nullptr) g_allocations = new (std::nothrow) PtrArray;
    if (g_allocations == nullptr || g_allocations->add(block) < 0) {
        engineFree(block);
        return nullptr;
    }
    writeU32(block, uint32_t(size));
    return block + kBlockHeader;
}

void _Delete(void* block) {
    if (block == nullptr || g_allocations == nullptr) return;
    // Compared as addresses: a foreign pointer must not be stepped back.
    uintptr_t wanted = reinterpret_cast<uintptr_t>(block) - kBlockHeader;
    // Searches from the newest block back. A pointer that is not in the list is ignored, not
    // freed.
    for (int32_t i = g_allocations->getUpperBound(); i >= 0; --i) {
        void* candidate = g_allocations->getAt(i);
        if (reinterpret_cast<uintptr_t>(candidate) == wanted) {
            g_allocations->removeAt(i);
            engineFree(candidate);
            return;
        }
    }
}

PtrArray* baseAllocationList() {
    return g_allocations;
}

void freeBaseAllocations() {
    if (g_allocations == nullptr) return;
    g_allocations->deleteAll();
    delete g_allocations;
    // Cleared so that the next _New starts a new list.
    g_allocations = nullptr;
}
