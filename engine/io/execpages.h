// Memory for the code sections of base modules: anonymous mappings (or one
// region handed over), packed first fit, writable while modules are linked
// and switched to read-and-execute afterwards.
#ifndef LYR_ENGINE_IO_EXECPAGES_H
#define LYR_ENGINE_IO_EXECPAGES_H

#include <cstdint>

// Protection flags, combinable.
constexpr std::int32_t EXEC_READ = 1;
constexpr std::int32_t EXEC_READ_WRITE = 2;
constexpr std::int32_t EXEC_READ_EXECUTE = 4;

// The header at the start of every mapping.
struct ExecChunk {
    std::uint32_t length;
    ExecChunk* next;
    std::uint8_t* freePointer;
    std::uint32_t freeBytes;
};

constexpr std::uint32_t EXEC_CHUNK_HEADER = 16;

struct ExecPages {
    std::int32_t flags;
    std::int32_t protection;
    ExecChunk* first;
    std::int32_t fixedRegion;
    std::uint32_t chunkSize;  // smallest mapping to make; 0: just what is asked

    // With a region the allocator manages that region alone. Returns 0 when
    // the region cannot hold its header.
    static int init(ExecPages* allocator, void* region, std::uint32_t length, std::int32_t flags);
    static void* alloc(ExecPages* allocator, std::uint32_t size, std::uint32_t alignment);
    // Applies new protection flags to every mapping; 1 when all took it.
    static int protect(ExecPages* allocator, std::int32_t flags);
    // Unmaps everything, or clears a region.
    static void reset(ExecPages* allocator);
};

// mmap protection bits for the flags.
int protFromFlags(std::int32_t flags);

#endif
