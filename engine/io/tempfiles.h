// File entries, memory stores and the process-wide manager of temporary
// files behind the lyrio calls.
#ifndef LYR_ENGINE_IO_TEMPFILES_H
#define LYR_ENGINE_IO_TEMPFILES_H

#include <cstddef>
#include <cstdint>

#include "io/disk.h"
#include "io/lyrio.h"

namespace lyrio {

constexpr std::uint32_t MEM_PAGE_SIZE = 4096;
constexpr std::int32_t MEM_TABLE_STEP = 1024;      // page table slots grow in these steps
constexpr std::int32_t DEFAULT_MEMORY_LIMIT = 0x2000000;
constexpr std::int32_t MIN_APPLIED_LIMIT = 32768;  // setLimit ignores values up to this
constexpr std::int32_t NEW_FILE_RESERVE = 8192;    // room a new memory file must find

struct TMemStore;

class IMemFile_Allocator {
public:
    virtual void* allocate(std::size_t size, TMemStore* requester) = 0;
    virtual void release(void* block, std::size_t size) = 0;
    virtual ~IMemFile_Allocator() = default;
};

struct TMemStore {
    std::uint8_t** pageTable = nullptr;
    std::int32_t slotCount = 0;
    std::uint32_t length = 0;
    std::uint32_t position = 0;
    IMemFile_Allocator* allocator = nullptr;
};

struct TFileEntry {
    char* name = nullptr;
    TMemStore* memStore = nullptr;
    int descriptor = -1;
    std::uint8_t registered = 0;
    TFileEntry* next = nullptr;
    // Set once the entry's file has been created on disk by this process;
    // until then a disk creation must make a new file, never open one.
    bool createdOnDisk = false;
};

class TTempFileManager : public IMemFile_Allocator {
public:
    TTempFileManager() = default;
    ~TTempFileManager() override;
    TTempFileManager(const TTempFileManager&) = delete;
    TTempFileManager& operator=(const TTempFileManager&) = delete;

    void* allocate(std::size_t size, TMemStore* requester) override;
    void release(void* block, std::size_t size) override;

    TFileEntry* find(const char* name) const;
    void add(TFileEntry* entry);
    int remove(TFileEntry* entry);
    bool hasRoom() const;
    void setLimit(std::int32_t bytes);
    TFileEntry* largest() const;
    void clear();

    TFileEntry* head = nullptr;
    std::int32_t limit = DEFAULT_MEMORY_LIMIT;
    std::int32_t inUse = 0;
};

// The process's one manager.
TTempFileManager& tempFileManager();

// Bytes asked for by guarded writes and what the file system had free when
// last asked.
struct DiskSpaceRecord {
    DiskFreeSpace space{};
    std::uint32_t asked = 0;
};
DiskSpaceRecord& diskSpaceRecord();

// Memory limit from the environment value (may be null) and sysconf's
// physical page count and page size: the setting in KB, else a quarter of
// physical memory but at most 256 MiB; the result is always a positive
// 31-bit number or 0 when nothing applies.
std::int32_t memoryLimitFrom(const char* envValue, long physicalPages, long pageSize);

// Entry life.
TFileEntry* newEntry(const char* name);
void destroyEntry(TFileEntry* entry);
bool attachStore(TFileEntry* entry, TMemStore* store);
bool attachDescriptor(TFileEntry* entry, int descriptor);

// Memory store operations.
TMemStore* newStore(IMemFile_Allocator* allocator);
void releaseStore(TMemStore* store);
bool growStore(TMemStore* store, std::uint64_t bytes);
bool memWrite(TMemStore* store, const void* data, std::uint32_t size, std::uint32_t* written);
void memRead(TMemStore* store, void* buffer, std::uint32_t size, std::uint32_t* read);
bool memSetEnd(TMemStore* store);

// Writes a memory-resident entry out to a new disk file of its name.
int spill(TFileEntry* entry);
// Whether n more bytes may be written to the entry's file system.
int disk_space_guard(TFileEntry* entry, const char* name, std::uint32_t n);

// Fills size bytes from the system's random source; false when none answers.
bool randomBytes(void* buffer, std::size_t size);

}  // namespace lyrio

#endif
