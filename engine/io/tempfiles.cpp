// The manager of memory temporary files: memory budget, spilling to disk
// and the disk-space guard.
#include "io/tempfiles.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace lyrio {

namespace {

// Keeps registered temporary files in memory within a byte budget and moves them to disk when it
// runs out. Stores ask allocate for pages and tables; when the budget is short it spills the
// largest registered store, whose release calls lower inUse, and tries again. Spills and
// descriptor writes of registered entries first pass the disk-space guard, which works from a
// cached reading of free space. The list, the budget and that reading are shared by the whole
// process and changed here without locking.
constexpr std::int64_t MIN_FREE_AFTER_WRITE = 0x2FFFFF;
constexpr std::int64_t MAX_LIMIT = std::numeric_limits<std::int32_t>::max();
// Without a setting, temporary files keep at most this much in memory: a
// quarter of a large memory would be most of a 32-bit address space (the
// engine's own buffers and an extracted entry need room beside it).
constexpr std::int64_t DEFAULT_LIMIT_CEILING = std::int64_t(256) << 20;

// write may take only part of the data or be interrupted, so it is repeated until everything is
// out.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

TTempFileManager::~TTempFileManager() { clear(); }

void* TTempFileManager::allocate(std::size_t size, TMemStore* requester) {
    while (static_cast<std::int64_t>(inUse) + static_cast<std::int64_t>(size) > limit) {
        TFileEntry* victim = largest();
        // If the requester itself is the largest, the request fails instead of pulling its store
        // away in mid-growth; write_file and set_end_of_file then spill it themselves.
        if (victim == nullptr || victim->memStore == requester) return nullptr;
        if (!spill(victim)) return nullptr;
    }
    void* block = std::malloc(size);
    if (block == nullptr) return nullptr;
    inUse += static_cast<std::int32_t>(size);
    return block;
}

void TTempFileManager::release(void* block, std::size_t size) {
    if (block == nullptr) return;
    std::free(block);
    inUse -= static_cast<std::int32_t>(size);
}

// Names are compared byte for byte, so another spelling of the same path is not found.
TFileEntry* TTempFileManager::find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (TFileEntry* entry = head; entry != nullptr; entry = entry->next) {
        if (entry->name != nullptr && std::strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
}

void TTempFileManager::add(TFileEntry* entry) {
    entry->registered = 1;
    entry->next = head;
    head = entry;
}

// Only unlinks the entry from the list and leaves freeing it to the caller. Walking over the links
// themselves lets the head be removed like any other entry.
int TTempFileManager::remove(TFileEntry* entry) {
    entry->registered = 0;
    for (TFileEntry** link = &head; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            return 1;
        }
    }
    return 0;
}

bool TTempFileManager::hasRoom() const {
    // With the default limit of 33554432 bytes, a new memory file is allowed while inUse is below
    // 33546240.
    return limit > NEW_FILE_RESERVE && static_cast<std::int64_t>(inUse) + NEW_FILE_RESERVE < limit;
}

void TTempFileManager::setLimit(std::int32_t bytes) {
    if (bytes > MIN_APPLIED_LIMIT) limit = bytes;
}

TFileEntry* TTempFileManager::largest() const {
    // Greater-or-equal while walking from the newest: of equal lengths the
    // oldest registration wins.
    TFileEntry* best = nullptr;
    for (TFileEntry* entry = head; entry != nullptr; entry = entry->next) {
        if (!entry->registered || entry->memStore == nullptr) continue;
        if (best == nullptr || entry->memStore->length >= best->memStore->length) best = entry;
    }
    return best;
}

void TTempFileManager::clear() {
    TFileEntry* entry = head;
    head = nullptr;
    while (entry != nullptr) {
        // Read before destroyEntry frees the entry that holds it.
        TFileEntry* next = entry->next;
        // Only what this process created goes; a name never written to disk
        // may since have been taken by someone else.
        if (entry->name != nullptr && entry->createdOnDisk) ::unlink(entry->name);
        destroyEntry(entry);
        entry = next;
    }
    inUse = 0;
}

TTempFileManager& tempFileManager() {
    static TTempFileManager manager;
    return manager;
}

DiskSpaceRecord& diskSpaceRecord() {
    static DiskSpaceRecord record;
    return record;
}

std::int32_t memoryLimitFrom(const char* envValue, long physicalPages, long pageSize) {
    // Worked out in 64 bits: a large setting is capped to the signed 32-bit
    // budget, a quarter of a large memory to the default ceiling.
    if (envValue != nullptr) {
        errno = 0;
        long long kilobytes = std::strtoll(envValue, nullptr, 10);
        if (kilobytes <= 0) return 0;
        // MAX_LIMIT >> 10 is 2097151; one kilobyte more, shifted left by 10, would be 2147483648
        // and no longer fit the signed result.
        if (kilobytes > (MAX_LIMIT >> 10)) return static_cast<std::int32_t>(MAX_LIMIT);
        return static_cast<std::int32_t>(kilobytes << 10);
    }
    if (physicalPages > 0 && pageSize >= 1024) {
        // 65536 pages of 4096 bytes give a quarter of 64 MiB, used as it is; 1048576 such pages
        // give 1 GiB, cut to 256 MiB.
        const std::int64_t quarter = static_cast<std::int64_t>(physicalPages / 4) * pageSize;
        return static_cast<std::int32_t>(quarter > DEFAULT_LIMIT_CEILING ? DEFAULT_LIMIT_CEILING : quarter);
    }
    return 0;
}

int initMemoryLimit() {
    const std::int32_t bytes =
        memoryLimitFrom(std::getenv("LYRMAXMEMFILES"), ::sysconf(_SC_PHYS_PAGES), ::sysconf(_SC_PAGESIZE));
    // A result of 0, as from a setting that is zero, negative or not a number, leaves the current
    // limit in force.
    if (bytes > 0) tempFileManager().setLimit(bytes);
    return 1;
}

void temp_files_cleanup() { tempFileManager().clear(); }

int disk_space_guard(TFileEntry* entry, const char* name, std::uint32_t n) {
    if (!entry->registered) return 1;
    DiskSpaceRecord& record = diskSpaceRecord();
    // The sum stops at its maximum, because wrapping to a small number would put off the next look
    // at the disk.
    record.asked = (record.asked > 0xFFFFFFFFu - n) ? 0xFFFFFFFFu : record.asked + n;
    const std::int64_t available = static_cast<std::int64_t>(record.space.available);
    // The file system is asked the first time, and again once the requests since the last reading
    // reach a tenth of the space it showed: with 100 MB free, after 10 MB.
    if (record.space.total == 0 || static_cast<std::int64_t>(record.asked) >= available / 10) {
        disk_free_space(name, &record.space);
        record.asked = 0;
    }
    if (static_cast<std::int64_t>(record.space.available) - static_cast<std::int64_t>(n) > MIN_FREE_AFTER_WRITE) {
        return 1;
    }
    errno = ENOSPC;
    return 0;
}

// Until the whole copy is written the entry keeps its store, so a failure leaves it working in
// memory. An entry already on disk counts as success.
int spill(TFileEntry* entry) {
    TMemStore* store = entry->memStore;
    if (store == nullptr) return entry->descriptor >= 0 ? 1 : 0;
    if (entry->name == nullptr) return 0;
    if (!disk_space_guard(entry, entry->name, store->length)) return 0;

    // A new file only: a link or file planted at the name is never used.
    int flags = O_CREAT | O_RDWR | O_NOFOLLOW;
    if (!entry->createdOnDisk) flags |= O_EXCL;
    int fd = ::open(entry->name, flags, 0600);
    if (fd < 0) return 0;

    bool ok = true;
    std::uint32_t left = store->length;
    // Only the bytes in use go out: a length of 5000 writes 4096 bytes, then 904.
    for (std::int32_t i = 0; ok && left > 0; ++i) {
        const std::uint8_t* page = i < store->slotCount ? store->pageTable[i] : nullptr;
        const std::uint32_t span = left < MEM_PAGE_SIZE ? left : MEM_PAGE_SIZE;
        ok = page != nullptr && writeAll(fd, page, span);
        left -= span;
    }
    // The writes left the offset at the end, but the caller continues from the store's position.
    if (ok) ok = ::lseek(fd, static_cast<off_t>(store->position), SEEK_SET) != static_cast<off_t>(-1);
    if (!ok) {
        // close and unlink may change errno, and the caller should see the error that stopped the
        // copy.
        int saved = errno;
        ::close(fd);
        ::unlink(entry->name);
        errno = saved;
        return 0;
    }
    entry->memStore = nullptr;
    entry->descriptor = fd;
    entry->createdOnDisk = true;
    // Giving the pages back lowers inUse, which is what lets the waiting allocate go on.
    releaseStore(store);
    return 1;
}

bool randomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
#ifdef SYS_getrandom
    while (done < size) {
        long got = ::syscall(SYS_getrandom, out + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done == size) return true;
#endif
    // Reached when the system call is absent or stopped early; done is kept, so only the remaining
    // bytes are read here.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < size) {
        ssize_t got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == size;
}

}  // namespace lyrio
