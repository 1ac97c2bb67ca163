/*
 * Hands out aligned pieces of memory from a linked list of chunks, each led by its own header and
 * filled front to back by a moving free pointer. After init, alloc tries the chunks in list order
 * and maps another at the end when none has room. A piece cannot be given back singly: reset drops
 * them all at once.
 */
#include "io/execpages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

static_assert(sizeof(void*) != 4 || sizeof(ExecChunk) == EXEC_CHUNK_HEADER, "the chunk header is 16 bytes");

namespace {

std::uint32_t pageSize() {
    static const std::uint32_t size = static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void writeHeader(ExecChunk* chunk, std::uint32_t length) {
    chunk->length = length;
    chunk->next = nullptr;
    chunk->freePointer = reinterpret_cast<std::uint8_t*>(chunk) + EXEC_CHUNK_HEADER;
    chunk->freeBytes = length - EXEC_CHUNK_HEADER;
}

void* takeFrom(ExecChunk* chunk, std::uint32_t size, std::uint32_t alignment) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(chunk->freePointer);
    // The outer modulo turns a full step into 0 for an aligned address. With alignment 16, an
    // address ending in hex 14 gives 16 - 4 = 12, one ending in 20 gives 0.
    const std::uint64_t padding = (alignment - at % alignment) % alignment;
    // The sum is 64 bits wide, so a huge size cannot wrap and seem to fit; a refusal leaves the
    // chunk unchanged.
    if (padding + size > chunk->freeBytes) return nullptr;
    std::uint8_t* result = chunk->freePointer + padding;
    chunk->freePointer += padding + size;
    chunk->freeBytes -= static_cast<std::uint32_t>(padding + size);
    return result;
}

}  // namespace

int protFromFlags(std::int32_t flags) {
    int protection = PROT_NONE;
    if (flags & EXEC_READ_WRITE) {
        protection = PROT_READ | PROT_WRITE;
    } else if (flags & EXEC_READ) {
        protection = PROT_READ;
    }
    // Adds to the bits chosen above: flags 6 give read, write and execute together.
    if (flags & EXEC_READ_EXECUTE) protection |= PROT_READ | PROT_EXEC;
    return protection;
}

int ExecPages::init(ExecPages* allocator, void* region, std::uint32_t length, std::int32_t flags) {
    allocator->flags = flags;
    allocator->protection = protFromFlags(flags);
    allocator->first = nullptr;
    allocator->fixedRegion = 0;
    // For a region this holds its whole length, which reset relies on.
    allocator->chunkSize = length;
    if (region == nullptr) return 1;
    if (length < EXEC_CHUNK_HEADER) return 0;
    auto* chunk = static_cast<ExecChunk*>(region);
    writeHeader(chunk, length);
    allocator->first = chunk;
    allocator->fixedRegion = 1;
    return 1;
}

void* ExecPages::alloc(ExecPages* allocator, std::uint32_t size, std::uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    // Chunk headers live in the mapped pages: once these are no longer
    // writable nothing more can be placed.
    if (!allocator->fixedRegion && !(allocator->protection & PROT_WRITE)) return nullptr;
    ExecChunk* last = nullptr;
    for (ExecChunk* chunk = allocator->first; chunk != nullptr; chunk = chunk->next) {
        if (void* result = takeFrom(chunk, size, alignment)) return result;
        last = chunk;
    }
    if (allocator->fixedRegion) return nullptr;

    // A new mapping: room for the header, the section and, for alignments
    // the page start does not give, the padding.
    std::uint64_t wanted = size > allocator->chunkSize ? size : allocator->chunkSize;
    wanted += EXEC_CHUNK_HEADER;
    if (alignment > EXEC_CHUNK_HEADER) wanted += alignment - 1;
    const std::uint64_t page = pageSize();
    // Rounds up to whole pages: 5000 bytes plus the 16 of the header are 5016, which becomes 8192
    // with 4096-byte pages.
    wanted = (wanted + page - 1) / page * page;
    if (wanted > 0x7FFFFFFFu) return nullptr;
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(wanted), allocator->protection,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    auto* chunk = static_cast<ExecChunk*>(mapping);
    writeHeader(chunk, static_cast<std::uint32_t>(wanted));
    if (last != nullptr) last->next = chunk; else allocator->first = chunk;
    return takeFrom(chunk, size, alignment);
}

int ExecPages::protect(ExecPages* allocator, std::int32_t flags) {
    // A region keeps the protection its provider gave it, and the new flags are not recorded.
    if (allocator->fixedRegion) return 1;
    const int protection = protFromFlags(flags);
    // Unreadable pages would hide the chunk list itself.
    if (!(protection & PROT_READ)) return 0;
    int ok = 1;
    for (ExecChunk* chunk = allocator->first; chunk != nullptr;) {
        // The header lies in the pages being protected: read it first.
        ExecChunk* next = chunk->next;
        if (::mprotect(chunk, chunk->length, protection) != 0) ok = 0;
        chunk = next;
    }
    allocator->flags = flags;
    // alloc consults this value, so after a switch without write access it refuses until protect
    // restores it.
    allocator->protection = protection;
    return ok;
}

void ExecPages::reset(ExecPages* allocator) {
    if (allocator->fixedRegion) {
        if (allocator->first == nullptr) return;
        // Taken from the allocator because the memset wipes the chunk's own header.
        const std::uint32_t length = allocator->chunkSize;
        std::memset(allocator->first, 0, length);
        writeHeader(allocator->first, length);
        return;
    }
    for (ExecChunk* chunk = allocator->first; chunk != nullptr;) {
        ExecChunk* next = chunk->next;
        ::munmap(chunk, chunk->length);
        chunk = next;
    }
    // The protection stays as last set, and the next alloc that is allowed starts a new list.
    allocator->first = nullptr;
}
