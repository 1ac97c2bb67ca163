// Start-up, last error, thread-storage slots, the handle table and the
// temporary folder.
#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "compat_internal.h"

void compatReleaseRecord(compat::CompatHandle* record);  // compat_release.cpp
void compatShutdownHeaps();                               // compat_heap.cpp
void compatInitHeaps();

namespace compat {

// A plain pointer is null before any constructor runs, in whatever order the translation units
// start. A vector object here could be constructed after another unit's helper had already called
// Compat_Init, and would then wipe what that call stored.
std::vector<void*>* theTLSStubVector = nullptr;
DWORD lastErrorKey = 0;
long theStartSeconds = 0;
char ApplicationName[4095] = {0};

namespace {

// A handle is the address of one of these slots, so the array must never move or be reallocated
// while handles are out.
CompatHandle* handles[COMPAT_HANDLE_SLOTS] = {nullptr};
std::string* TempDirectory = nullptr;

bool usableFolder(const char* value) {
    return value != nullptr && *value != '\0' && ::access(value, R_OK | W_OK) == 0;
}

// TMP is tried before TEMP. A value that passes the access test but names a plain file is skipped,
// and the search goes on to the next variable.
std::string chooseTempDirectory() {
    // A value that ends in "/" gets a second one, as the layer always did.
    for (const char* variable : {"TMP", "TEMP"}) {
        const char* value = std::getenv(variable);
        if (usableFolder(value)) {
            struct stat status;
            if (::stat(value, &status) == 0 && S_ISDIR(status.st_mode)) return std::string(value) + "/";
        }
    }
    return "/tmp/";
}

}  // namespace

// Takes the lowest free slot and gives it a fresh record. A full table and a failed allocation
// look the same to the caller: null, with the last error set to not enough memory.
HANDLE allocateHandle(int kind, CompatHandle** record) {
    for (std::size_t i = 0; i < COMPAT_HANDLE_SLOTS; ++i) {
        if (handles[i] != nullptr) continue;
        CompatHandle* created = new (std::nothrow) CompatHandle;
        if (created == nullptr) break;
        created->kind = kind;
        handles[i] = created;
        *record = created;
        return &handles[i];
    }
    Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
    *record = nullptr;
    return nullptr;
}

// Validates by address before reading through the handle, so null and the -1 file handle give
// null. With 8-byte pointers, first + 24 is slot 3, while first + 12 is refused because 12 % 8 is
// 4. A freed slot also gives null until allocateHandle reuses it; from then on an old handle value
// names the new record.
CompatHandle* lookup(HANDLE handle) {
    auto address = reinterpret_cast<std::uintptr_t>(handle);
    auto first = reinterpret_cast<std::uintptr_t>(&handles[0]);
    auto end = reinterpret_cast<std::uintptr_t>(&handles[COMPAT_HANDLE_SLOTS]);
    if (address < first || address >= end || (address - first) % sizeof(handles[0]) != 0) return nullptr;
    return *static_cast<CompatHandle**>(handle);
}

// Sets the last error itself on a mismatch, so callers can simply return their failure value.
CompatHandle* lookupKind(HANDLE handle, int kind) {
    CompatHandle* record = lookup(handle);
    if (record == nullptr || record->kind != kind) {
        Compat_SetLastError(COMPAT_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return record;
}

// Does no checking: the handle must already have passed lookup.
std::size_t slotIndex(HANDLE handle) {
    return static_cast<std::size_t>(static_cast<CompatHandle**>(handle) - &handles[0]);
}

HANDLE handleAt(std::size_t index) { return index < COMPAT_HANDLE_SLOTS ? &handles[index] : nullptr; }

// Deletes only the record. A descriptor stored in it is not closed here, so this suits a slot
// whose open failed.
void discardHandle(HANDLE handle) {
    CompatHandle* record = lookup(handle);
    if (record == nullptr) return;
    delete record;
    *static_cast<CompatHandle**>(handle) = nullptr;
}

// Any errno outside the table becomes 0. A failed call can therefore leave a last error of 0, and
// callers must judge failure by the return value.
DWORD mapErrno(int error) {
    switch (error) {
    case EPERM:
    case EACCES:
    case ETXTBSY:
    case EROFS:
        return COMPAT_ERROR_ACCESS_DENIED;
    case ENOENT:
        return COMPAT_ERROR_FILE_NOT_FOUND;
    case ENOMEM:
        return COMPAT_ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return COMPAT_ERROR_FILE_EXISTS;
    case ENFILE:
    case EMFILE:
        return COMPAT_ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
        return COMPAT_ERROR_DISK_FULL;
    default:
        return COMPAT_ERROR_SUCCESS;
    }
}

DWORD setErrorFromErrno(int error) {
    DWORD mapped = mapErrno(error);
    Compat_SetLastError(mapped);
    return mapped;
}

// The fallback serves calls made before Compat_Init or after Compat_Shutdown, when no folder is
// stored.
const std::string& tempDirectory() {
    static const std::string fallback = "/tmp/";
    return TempDirectory != nullptr ? *TempDirectory : fallback;
}

// The name "cache" becomes "/tmp/libcompat_cache" under the default folder. Processes meet at the
// same file only if their temporary folders agree. The cut leaves room for the terminating null
// within COMPAT_MAX_PATH.
std::string namedObjectPath(const std::string& name) {
    std::string path = tempDirectory() + "libcompat_" + name;
    if (path.size() > COMPAT_MAX_PATH - 1) path.resize(COMPAT_MAX_PATH - 1);
    return path;
}

// The product is formed in 64 bits before the split: 1000000 seconds are 10000000000 units, stored
// as high word 2 and low word 1410065408.
FILETIME layerTime(time_t seconds) {
    std::uint64_t units = static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds)) * 10000u;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// A directory returns at once and never gets the hidden bit. Write permission for owner, group or
// others is enough for NORMAL here, whereas Compat_GetFileAttributes looks at the owner's bit
// alone.
DWORD attributesOf(const struct stat& status, const char* name) {
    if (S_ISDIR(status.st_mode)) return COMPAT_FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 ? COMPAT_FILE_ATTRIBUTE_NORMAL
                                                                              : COMPAT_FILE_ATTRIBUTE_READONLY;
    if (name != nullptr && name[0] == '.') attributes |= COMPAT_FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

}  // namespace compat

using namespace compat;

// Constant initialisation makes this 0 before the first helper is constructed, which the counting
// relies on.
int CompatInitHelper::IsInitialized = 0;

CompatInitHelper::CompatInitHelper() {
    if (IsInitialized++ == 0) Compat_Init();
}

CompatInitHelper::~CompatInitHelper() {
    if (--IsInitialized == 0) Compat_Shutdown();
}

void Compat_Init() {
    if (theTLSStubVector == nullptr) theTLSStubVector = new std::vector<void*>;
    // The slot must exist before the later steps, since Compat_SetLastError silently drops values
    // while there is none.
    lastErrorKey = Compat_TlsAlloc();
    compatInitHeaps();
    for (CompatHandle*& slot : handles) slot = nullptr;
    struct timeval now;
    theStartSeconds = ::gettimeofday(&now, nullptr) == 0 ? now.tv_sec : 0;
    delete TempDirectory;
    TempDirectory = new std::string(chooseTempDirectory());
}

void Compat_Shutdown() {
    // Open records go first, while the heaps and the last-error slot still exist; the vector goes
    // after them. Once it is gone, Compat_GetLastError answers 0 and Compat_SetLastError does
    // nothing.
    for (std::size_t i = 0; i < COMPAT_HANDLE_SLOTS; ++i) {
        if (handles[i] == nullptr) continue;
        compatReleaseRecord(handles[i]);
        handles[i] = nullptr;
    }
    compatShutdownHeaps();
    Compat_TlsFree(lastErrorKey);
    delete theTLSStubVector;
    theTLSStubVector = nullptr;
    delete TempDirectory;
    TempDirectory = nullptr;
}

DWORD Compat_GetLastError() {
    if (theTLSStubVector == nullptr || lastErrorKey >= theTLSStubVector->size()) return 0;
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>((*theTLSStubVector)[lastErrorKey]));
}

void Compat_SetLastError(DWORD error) {
    if (theTLSStubVector == nullptr || lastErrorKey >= theTLSStubVector->size()) return;
    (*theTLSStubVector)[lastErrorKey] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(error));
}

// An index is a position in the vector. Compat_TlsFree only reports whether an index is valid and
// removes nothing, so indexes already given out keep their meaning.
DWORD Compat_TlsAlloc() {
    if (theTLSStubVector == nullptr) return 0xFFFFFFFFu;
    theTLSStubVector->push_back(nullptr);
    return static_cast<DWORD>(theTLSStubVector->size() - 1);
}

void* Compat_TlsGetValue(DWORD index) {
    if (theTLSStubVector == nullptr || index >= theTLSStubVector->size()) return nullptr;
    return (*theTLSStubVector)[index];
}

BOOL Compat_TlsSetValue(DWORD index, void* value) {
    if (theTLSStubVector == nullptr || index >= theTLSStubVector->size()) return 0;
    (*theTLSStubVector)[index] = value;
    return 1;
}

BOOL Compat_TlsFree(DWORD index) { return theTLSStubVector != nullptr && index < theTLSStubVector->size() ? 1 : 0; }

DWORD Compat_GetTempPath(DWORD length, char* buffer) {
    Compat_SetLastError(0);
    if (buffer == nullptr || length == 0) return 0;
    // Clearing the whole buffer supplies the terminator for the shortened copy: "/tmp/" into 4
    // bytes stores "/tm" and returns 3, the count stored rather than the size needed.
    std::memset(buffer, 0, length);
    std::size_t stored = std::min<std::size_t>(tempDirectory().size(), length - 1);
    std::memcpy(buffer, tempDirectory().data(), stored);
    return static_cast<DWORD>(stored);
}

DWORD Compat_GetTempFileName(const char* path, const char* prefix, unsigned, char* name) {
    Compat_SetLastError(0);
    if (path == nullptr || name == nullptr) return 0;
    static bool seeded = false;
    // The seed outlives the call and rand_r advances it, so later calls continue the sequence
    // instead of repeating the first candidate.
    static unsigned seed = 0;
    if (!seeded) {
        seed = static_cast<unsigned>(::getpid());
        seeded = true;
    }
    char candidate[COMPAT_MAX_PATH];
    for (;;) {
        int written = std::snprintf(candidate, sizeof candidate, "%s/%s%x%x", path, prefix != nullptr ? prefix : "",
                                    static_cast<unsigned>(::getpid()), static_cast<unsigned>(::rand_r(&seed)));
        // A candidate that does not fit ends the call with 0 and a last error of 0. On success the
        // caller's buffer must hold the name and its null, up to COMPAT_MAX_PATH bytes.
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof candidate) return 0;
        int fd = ::open(candidate, O_RDWR | O_CREAT | O_EXCL, 0700);
        if (fd >= 0) {
            ::close(fd);
            ::remove(candidate);
            std::memcpy(name, candidate, static_cast<std::size_t>(written) + 1);
            return 1;
        }
        // A name already taken leads to another random candidate; an error that a new name would
        // not cure, such as a missing folder, ends the loop.
        if (errno != EEXIST && errno != EAGAIN && errno != ETXTBSY) {
            setErrorFromErrno(errno);
            return 0;
        }
    }
}

void Compat_GetSystemInfo(SYSTEM_INFO* info) {
    if (info != nullptr) info->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
}
