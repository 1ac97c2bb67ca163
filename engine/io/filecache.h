// The engine's file cache: a process-wide pool of eight 64 KB pages between
// the engine and lyrio, with least-recently-used replacement and write-back.
// Plain structures and functions; failures are reported by results.
#ifndef LYR_ENGINE_IO_FILECACHE_H
#define LYR_ENGINE_IO_FILECACHE_H

#include <cstdint>

#include "io/lyrio.h"

constexpr std::uint32_t CACHE_PAGE_SIZE = 0x10000;
constexpr std::uint32_t CACHE_PAGE_MASK = 0xFFFF0000u;
constexpr int CACHE_PAGE_COUNT = 8;

// Open flag: the engine's own temporary file; its first write needs no
// immediate write-back.
constexpr std::uint32_t CACHED_TEMP_FILE = 0x100;

// Cache states of a file.
constexpr std::int32_t CACHE_STATE_EMPTY = 0;
constexpr std::int32_t CACHE_STATE_CLEAN = 1;
constexpr std::int32_t CACHE_STATE_WRITTEN = 2;

struct CachedFile;

struct CachePage {
    std::uint32_t offset;
    std::int32_t dirty;
    std::uint32_t valid;
    CachedFile* owner;
    std::uint8_t* buffer;
    CachePage* next;      // towards the tail
    CachePage* previous;  // towards the head

    // The page of the file at a 64 KB-aligned offset, loaded when needed;
    // null when it cannot be had. *valid gets the bytes holding file data.
    static std::uint8_t* get(CachedFile* file, std::uint32_t offset, std::uint32_t* valid, bool forWriting);
    // Writes a dirty page back to its owner's file.
    static void flush(CachePage* page);
};

struct CacheArea {
    std::uint8_t buffers[CACHE_PAGE_COUNT][CACHE_PAGE_SIZE];
    CachePage* head;  // most recently used
    CachePage* tail;  // least recently used
    CachePage pages[CACHE_PAGE_COUNT];
};

extern CacheArea* CACHE_DATA;
extern int g_nCacheInitCount;

// 1 when the area exists; every call must be matched by cacheDone.
int cacheInit();
void cacheDone();

struct CachedFile {
    lyrio::FileHandle fileHandle;
    std::uint32_t position;
    std::uint32_t fileSize;        // the size as the cache sees it
    std::uint32_t handlePosition;  // where the handle's own file pointer stands
    std::uint32_t savedPosition;   // of a borrowed handle when taken over
    std::int32_t state;
    std::int32_t firstWriteDone;
    std::int32_t error;            // a page could not be written back
    std::int32_t borrowed;
    std::int32_t sizeChanged;

    // The failure result of open.
    static CachedFile* invalid() { return reinterpret_cast<CachedFile*>(~std::uintptr_t(0)); }

    // Opens path (read access is always added), or with a null path takes
    // over the given handle. Returns the file or invalid().
    static CachedFile* open(const char* path, std::uint32_t access, std::uint32_t share, void* security,
                            std::uint32_t disposition, std::uint32_t flags, lyrio::FileHandle handle);
    // Takes over, as its own, a handle just opened (standing at offset 0)
    // whose size the caller knows: nothing to save, move or ask. invalid()
    // when the handle is not usable.
    static CachedFile* adopt(lyrio::FileHandle handle, std::uint32_t size);
    static int read(CachedFile* file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
    static int write(CachedFile* file, const void* data, std::uint32_t count, std::uint32_t* bytesWritten);
    // Returns the new position or 0xFFFFFFFF; the high part is ignored.
    static std::uint32_t seek(CachedFile* file, std::int32_t offset, std::int32_t* high, std::uint32_t origin);
    static int setEnd(CachedFile* file);
    static std::uint32_t size(CachedFile* file);
    static int flush(CachedFile* file);
    static lyrio::FileHandle handle(CachedFile* file);
    static int close(CachedFile* file);
    // Writes back the file's pages; with release they leave the file.
    static int sync(CachedFile* file, bool release);
};

int cachedDeleteFile(const char* path);

// One file may be watched by a part that reads it again later and relies on
// its bytes staying as they are: before the file is written, given a new
// end or closed, beforeChange runs once (the watch ends first), so that part
// can read what it needs while the bytes are still the same. A null file
// ends the watch. Whoever replaces the bytes under a file some other way
// calls cachedFileChanging first.
void cachedFileWatch(CachedFile* file, void (*beforeChange)(CachedFile* file));
void cachedFileChanging(CachedFile* file);

#endif
