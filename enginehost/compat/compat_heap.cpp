// Heaps: each a doubly linked list of blocks behind a small header, so that
// destroying a heap frees every block still in it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat_internal.h"

namespace {

// Gives out memory blocks that belong to a heap, with a list header placed directly before each
// payload. Allocation links a block at the front of its heap's list; resizing, freeing and size
// queries first walk that list to confirm that the block belongs there, so their cost grows with
// the number of live blocks. The process heap is one shared instance, made by compatInitHeaps and
// removed by compatShutdownHeaps; other heaps live from Compat_HeapCreate to Compat_HeapDestroy.
struct BlockHeader {
    // Payload bytes as requested, without the header.
    std::size_t size;
    BlockHeader* next;
    BlockHeader* previous;
};

struct Heap {
    BlockHeader* first = nullptr;
};

Heap* GlobalHeap = nullptr;

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

void* payloadOf(BlockHeader* header) { return reinterpret_cast<char*>(header) + sizeof(BlockHeader); }

// The block's own links stay as they were; linkFirst overwrites them if it is inserted again.
void unlink(Heap* heap, BlockHeader* header) {
    if (header->previous != nullptr) header->previous->next = header->next;
    else heap->first = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
}

void linkFirst(Heap* heap, BlockHeader* header) {
    header->previous = nullptr;
    header->next = heap->first;
    if (heap->first != nullptr) heap->first->previous = header;
    heap->first = header;
}

// Compares addresses only and does not read through `block`, so a pointer from another heap is
// simply not found.
bool owns(const Heap* heap, const void* block) {
    for (const BlockHeader* header = heap->first; header != nullptr; header = header->next)
        if (header == headerOf(block)) return true;
    return false;
}

void freeAll(Heap* heap) {
    for (BlockHeader* header = heap->first; header != nullptr;) {
        // The link must be read before the block holding it is freed.
        BlockHeader* next = header->next;
        std::free(header);
        header = next;
    }
    heap->first = nullptr;
}

}  // namespace

void compatInitHeaps() {
    if (GlobalHeap == nullptr) GlobalHeap = new Heap;
}

void compatShutdownHeaps() {
    if (GlobalHeap == nullptr) return;
    freeAll(GlobalHeap);
    delete GlobalHeap;
    GlobalHeap = nullptr;
}

HANDLE Compat_HeapCreate(DWORD, std::size_t, std::size_t) { return new (std::nothrow) Heap; }

BOOL Compat_HeapDestroy(HANDLE heap) {
    if (heap == nullptr) return 0;
    auto* record = static_cast<Heap*>(heap);
    freeAll(record);
    // The process heap loses its blocks but keeps its record, so Compat_GetProcessHeap stays
    // usable afterwards.
    if (record != GlobalHeap) delete record;
    return 1;
}

HANDLE Compat_GetProcessHeap() { return GlobalHeap; }

void* Compat_HeapAlloc(HANDLE heap, DWORD, std::size_t bytes) {
    // Without this limit the sum with the header could wrap around and allocate too little.
    if (heap == nullptr || bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    // Memory is zeroed whatever the flags say. A request for 0 bytes still yields a distinct
    // block.
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + bytes));
    if (header == nullptr) return nullptr;
    header->size = bytes;
    linkFirst(static_cast<Heap*>(heap), header);
    return payloadOf(header);
}

void* Compat_HeapReAlloc(HANDLE heap, DWORD flags, void* block, std::size_t bytes) {
    if (heap == nullptr || bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* record = static_cast<Heap*>(heap);
    if (block == nullptr) return Compat_HeapAlloc(heap, flags, bytes);
    if (!owns(record, block)) return nullptr;
    BlockHeader* header = headerOf(block);
    std::size_t oldSize = header->size;
    // realloc may move the block, which would leave its neighbours pointing at the old address, so
    // it leaves the list first.
    unlink(record, header);
    auto* grown = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    if (grown == nullptr) {
        // A failed realloc keeps the old block intact, so it goes back into the list and the
        // caller still owns it.
        linkFirst(record, header);
        return nullptr;
    }
    grown->size = bytes;
    linkFirst(record, grown);
    // Growing from 16 to 40 bytes clears the 24 bytes from offset 16; without the flag their
    // content is undefined.
    if ((flags & COMPAT_HEAP_ZERO_MEMORY) != 0 && bytes > oldSize)
        std::memset(static_cast<char*>(payloadOf(grown)) + oldSize, 0, bytes - oldSize);
    return payloadOf(grown);
}

BOOL Compat_HeapFree(HANDLE heap, DWORD, void* block) {
    if (heap == nullptr) return 0;
    if (block == nullptr) return 1;
    auto* record = static_cast<Heap*>(heap);
    if (!owns(record, block)) return 0;
    BlockHeader* header = headerOf(block);
    unlink(record, header);
    std::free(header);
    return 1;
}

std::size_t Compat_HeapSize(HANDLE heap, DWORD, const void* block) {
    // The largest size_t marks failure, since 0 is a valid block size.
    if (heap == nullptr || block == nullptr || !owns(static_cast<Heap*>(heap), block)) return static_cast<std::size_t>(-1);
    return headerOf(block)->size;
}
