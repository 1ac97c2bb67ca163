// File mappings (over a file, anonymous, or named and shared between
// processes) and the views mapped from them.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "compat_internal.h"

using namespace compat;

namespace {

// Creates mapping handles and turns them into memory views. A mapping handle holds a descriptor of
// its own, or -1 for anonymous memory, and Compat_MapViewOfFile picks the kind of mmap from that.
// This table, shared by the view functions, maps each view's start address to its length, because
// flushing and unmapping receive only the address. It is allocated once and not destroyed at exit,
// so late unmaps still find it. A view lasts until it is unmapped, even if the descriptor is
// closed earlier.
std::map<std::uintptr_t, std::size_t>& theMapAddresses() {
    static std::map<std::uintptr_t, std::size_t>* views = new std::map<std::uintptr_t, std::size_t>;
    return *views;
}

// High 1 and low 0 make 4294967296; widening before the shift keeps the high word from being lost.
std::uint64_t joinWords(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// Grows the file under a mapping to `size`; protections that cannot write
// refuse with the layer's own error.
bool growFile(int fd, DWORD protection, std::uint64_t size) {
    if (protection == COMPAT_PAGE_READONLY || protection == COMPAT_PAGE_WRITECOPY) {
        Compat_SetLastError(COMPAT_ERROR_MAPPING_WOULD_GROW);
        return false;
    }
    // The old length is kept so that a failed write can be rolled back to it.
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        setErrorFromErrno(errno);
        return false;
    }
    char zero = 0;
    // One zero byte at the last position extends the file: growing 4096 to 10000 writes at offset
    // 9999. The caller only comes here when `size` exceeds the present length, so the subtraction
    // cannot wrap and no existing byte is overwritten.
    if (::pwrite64(fd, &zero, 1, static_cast<off64_t>(size - 1)) != 1) {
        setErrorFromErrno(errno);
        ::ftruncate64(fd, status.st_size);
        return false;
    }
    ::fsync(fd);
    return true;
}

// Undoes a half-built mapping and returns null for the caller to pass on. The descriptor and name
// are released here because discardHandle does no release work. Callers translate errno before
// calling, since close may change it.
HANDLE failMapping(HANDLE handle) {
    CompatHandle* record = lookup(handle);
    if (record != nullptr) {
        if (record->fd >= 0) ::close(record->fd);
        std::free(record->name);
        record->name = nullptr;
        discardHandle(handle);
    }
    return nullptr;
}

}  // namespace

HANDLE Compat_CreateFileMapping(HANDLE file, void*, DWORD protection, DWORD sizeHigh, DWORD sizeLow, const char* name) {
    Compat_SetLastError(0);
    CompatHandle* fileRecord = nullptr;
    if (file != COMPAT_INVALID_HANDLE_VALUE) {
        fileRecord = lookupKind(file, KIND_FILE);
        if (fileRecord == nullptr) return nullptr;
    }
    CompatHandle* record = nullptr;
    HANDLE handle = allocateHandle(KIND_MAPPING, &record);
    if (handle == nullptr) return nullptr;
    std::uint64_t size = joinWords(sizeHigh, sizeLow);

    if (fileRecord != nullptr) {
        // A duplicate lets the mapping outlive the file handle it was made from.
        record->fd = ::fcntl(fileRecord->fd, F_DUPFD_CLOEXEC, 0);
        if (record->fd < 0) {
            setErrorFromErrno(errno);
            return failMapping(handle);
        }
        struct stat status;
        if (::fstat(record->fd, &status) != 0) {
            setErrorFromErrno(errno);
            return failMapping(handle);
        }
        // A size of 0, or one within the present length, leaves the file alone. The requested size
        // is not stored in the record.
        if (size > static_cast<std::uint64_t>(status.st_size) && !growFile(record->fd, protection, size))
            return failMapping(handle);
        return handle;
    }
    // The descriptor stays -1, and the length comes from the byte count given when a view is
    // mapped.
    if (name == nullptr) return handle;  // anonymous shared memory

    record->name = ::strdup(name);
    // The upper bound keeps the later conversion to off_t from turning negative.
    if (record->name == nullptr || size > static_cast<std::uint64_t>(INT64_MAX)) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        return failMapping(handle);
    }
    bool existed = false;
    record->fd = openNamedObject(namedObjectPath(name), true, (protection & COMPAT_PAGE_READWRITE) != 0,
                                 static_cast<off_t>(size), &existed);
    if (record->fd < 0) {
        setErrorFromErrno(errno);
        return failMapping(handle);
    }
    // Joining an existing object also returns a valid handle; only the last error tells the two
    // cases apart. The requested size is not applied to an object that was joined.
    Compat_SetLastError(existed ? COMPAT_ERROR_ALREADY_EXISTS : COMPAT_ERROR_SUCCESS);
    return handle;
}

HANDLE Compat_OpenFileMapping(DWORD access, BOOL, const char* name) {
    Compat_SetLastError(0);
    bool readWrite;
    if (access == COMPAT_FILE_MAP_READ) readWrite = false;
    else if (access == COMPAT_FILE_MAP_WRITE || access == COMPAT_FILE_MAP_ALL_ACCESS) readWrite = true;
    else return nullptr;
    if (name == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    CompatHandle* record = nullptr;
    HANDLE handle = allocateHandle(KIND_MAPPING, &record);
    if (handle == nullptr) return nullptr;
    record->name = ::strdup(name);
    if (record->name == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        return failMapping(handle);
    }
    bool existed = false;
    // With `create` false the size argument is unused, and an object nobody holds counts as
    // absent.
    record->fd = openNamedObject(namedObjectPath(name), false, readWrite, 0, &existed);
    if (record->fd < 0) {
        setErrorFromErrno(errno);
        return failMapping(handle);
    }
    return handle;
}

void* Compat_MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(mapping, KIND_MAPPING);
    if (record == nullptr) return nullptr;
    int protection, sharing;
    if (access == COMPAT_FILE_MAP_COPY) {
        protection = PROT_READ | PROT_WRITE;
        // Writes to a copy view stay in this process and do not reach the file.
        sharing = MAP_PRIVATE;
    } else if (access == COMPAT_FILE_MAP_WRITE || access == COMPAT_FILE_MAP_ALL_ACCESS) {
        protection = PROT_READ | PROT_WRITE;
        sharing = MAP_SHARED;
    } else if (access == COMPAT_FILE_MAP_READ) {
        protection = PROT_READ;
        sharing = MAP_SHARED;
    } else {
        return nullptr;
    }
    std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t offset = joinWords(offsetHigh, offsetLow);
    // mmap accepts only page multiples, so the offset is rounded up: with 4096-byte pages 5000
    // becomes 8192, while 4096 stays.
    offset = (offset + page - 1) / page * page;
    // Zero bytes asks for the file's current length. Anonymous memory has no file to measure, so
    // there the zero reaches mmap, which refuses it.
    if (bytes == 0 && record->fd >= 0) {
        struct stat status;
        if (::fstat(record->fd, &status) != 0) {
            setErrorFromErrno(errno);
            return nullptr;
        }
        // Matters where size_t is 32 bits wide and the file is larger than the address range.
        if (static_cast<std::uint64_t>(status.st_size) > SIZE_MAX) {
            Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        bytes = static_cast<std::size_t>(status.st_size);
    }
    void* view = record->fd >= 0
                     ? ::mmap64(nullptr, bytes, protection, sharing, record->fd, static_cast<off64_t>(offset))
                     : ::mmap(nullptr, bytes, protection, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) {
        setErrorFromErrno(errno);
        return nullptr;
    }
    theMapAddresses()[reinterpret_cast<std::uintptr_t>(view)] = bytes;
    return view;
}

BOOL Compat_FlushViewOfFile(const void* address, std::size_t bytes) {
    Compat_SetLastError(0);
    // Only the exact start of a view is found; an address inside one returns 0 with last error 0.
    auto found = theMapAddresses().find(reinterpret_cast<std::uintptr_t>(address));
    if (found == theMapAddresses().end()) return 0;
    if (bytes == 0) bytes = found->second;
    if (::msync(const_cast<void*>(address), bytes, MS_SYNC) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

BOOL Compat_UnmapViewOfFile(const void* address) {
    Compat_SetLastError(0);
    auto found = theMapAddresses().find(reinterpret_cast<std::uintptr_t>(address));
    if (found == theMapAddresses().end()) return 0;
    void* view = const_cast<void*>(address);
    // Changes are written out before the mapping goes. If either step fails the table entry
    // remains, so the call can be repeated.
    if (::msync(view, found->second, MS_SYNC) != 0 || ::munmap(view, found->second) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    theMapAddresses().erase(found);
    return 1;
}
