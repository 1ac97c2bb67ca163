// Files through kind-4 handles, and the path calls of the file family.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compat_internal.h"

using namespace compat;

namespace {

constexpr DWORD ACCESS_WRITE_ONLY = 0x40000000u;
constexpr DWORD ACCESS_READ_WRITE = 0xC0000000u;

// The access word is compared whole, not bit by bit: exactly write gives O_WRONLY, exactly read
// plus write gives O_RDWR, and any other word, 0 included, gives O_RDONLY. Read plus write with
// CREATE_ALWAYS becomes O_RDWR | O_CREAT | O_TRUNC. TRUNCATE_EXISTING lacks O_CREAT, so a missing
// file fails, and an unlisted disposition behaves like OPEN_EXISTING.
int openFlags(DWORD access, DWORD disposition) {
    int flags = access == ACCESS_WRITE_ONLY ? O_WRONLY : access == ACCESS_READ_WRITE ? O_RDWR : O_RDONLY;
    switch (disposition) {
    case COMPAT_CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case COMPAT_CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case COMPAT_OPEN_ALWAYS:
        return flags | O_CREAT;
    case COMPAT_TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    default:
        return flags;
    }
}

// Both failures have set the last error by the time this returns false, so callers add nothing.
bool statusOf(HANDLE file, struct stat* status) {
    CompatHandle* record = lookupKind(file, KIND_FILE);
    if (record == nullptr) return false;
    if (::fstat(record->fd, status) != 0) {
        setErrorFromErrno(errno);
        return false;
    }
    return true;
}

// A size of 5 GiB gives high word 1 and low word 0x40000000.
void splitSize(std::uint64_t size, DWORD* high, DWORD* low) {
    *high = static_cast<DWORD>(size >> 32);
    *low = static_cast<DWORD>(size);
}

}  // namespace

HANDLE Compat_CreateFile(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD flags,
                         HANDLE templateFile) {
    Compat_SetLastError(0);
    if (templateFile != nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_SUPPORTED);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    if (path == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    struct stat before;
    // Whether the file was there must be learned before the open, because O_CREAT hides the
    // difference afterwards.
    bool existed = ::stat(path, &before) == 0;
    if (existed && S_ISDIR(before.st_mode) && (flags & COMPAT_FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        Compat_SetLastError(COMPAT_ERROR_ACCESS_DENIED);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    CompatHandle* record = nullptr;
    // The slot is taken before the open, so a full handle table fails the call before a file could
    // be created or emptied.
    HANDLE handle = allocateHandle(KIND_FILE, &record);
    if (handle == nullptr) return COMPAT_INVALID_HANDLE_VALUE;
    // The mode matters only when the open creates the file, and the process umask still narrows
    // it.
    mode_t mode = (flags & COMPAT_FILE_ATTRIBUTE_READONLY) != 0 ? 0440 : 0660;
    record->fd = ::open(path, openFlags(access, disposition) | O_CLOEXEC, mode);
    if (record->fd < 0) {
        // errno is saved first because freeing the record may change it.
        int error = errno;
        discardHandle(handle);
        setErrorFromErrno(error);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    // This is a success that carries a last error. The range covers dispositions 2 to 5, so even a
    // plain OPEN_EXISTING of a present file reports ALREADY_EXISTS; callers must test the handle,
    // not the error. CREATE_NEW needs no place here, as O_EXCL fails on an existing file.
    if (existed && disposition >= COMPAT_CREATE_ALWAYS && disposition <= COMPAT_TRUNCATE_EXISTING)
        Compat_SetLastError(COMPAT_ERROR_ALREADY_EXISTS);
    return handle;
}

namespace {

// One read or write on a kind-4 handle; the count goes out when asked for.
template <typename Transfer>
BOOL transfer(HANDLE file, DWORD* done, void* overlapped, Transfer call) {
    Compat_SetLastError(0);
    // Only synchronous transfers exist here, so an overlapped request is refused before the handle
    // is even looked up.
    if (overlapped != nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_SUPPORTED);
        return 0;
    }
    CompatHandle* record = lookupKind(file, KIND_FILE);
    if (record == nullptr) return 0;
    ssize_t count = call(record->fd);
    if (count < 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    // One system call is made, so a count below the request is still success, and a read at the
    // end of the file returns 1 with a count of 0. Callers that need every byte must loop. On
    // failure the count is left untouched.
    if (done != nullptr) *done = static_cast<DWORD>(count);
    return 1;
}

}  // namespace

BOOL Compat_ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    return transfer(file, read, overlapped, [&](int fd) { return ::read(fd, buffer, toRead); });
}

BOOL Compat_WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written, void* overlapped) {
    return transfer(file, written, overlapped, [&](int fd) { return ::write(fd, data, toWrite); });
}

BOOL Compat_FlushFileBuffers(HANDLE file) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(file, KIND_FILE);
    if (record == nullptr) return 0;
    if (::fsync(record->fd) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

BOOL Compat_DeleteFile(const char* path) {
    Compat_SetLastError(0);
    // remove also takes an empty directory, so this call is not limited to files. A null path is
    // reported as file not found.
    if (path == nullptr || ::remove(path) != 0) {
        setErrorFromErrno(path == nullptr ? ENOENT : errno);
        return 0;
    }
    return 1;
}

DWORD Compat_SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(file, KIND_FILE);
    // The method indexes the whence table below, so values above 2 must be turned away here.
    if (record == nullptr || method > 2) return COMPAT_INVALID_SET_FILE_POINTER;
    // Without a high word the distance is a signed 32-bit value, so a
    // caller can move back from the current position or the end.
    std::int64_t offset = distanceHigh != nullptr
                              ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                          static_cast<DWORD>(distance))
                              : static_cast<std::int64_t>(distance);
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // With no high word, distance -10 and method 2 on a 100-byte file land at 90. With high word 1
    // and distance 0 from the start, the offset is 4294967296.
    off64_t position = ::lseek64(record->fd, offset, whence[method]);
    if (position < 0) {
        setErrorFromErrno(errno);
        return COMPAT_INVALID_SET_FILE_POINTER;
    }
    DWORD high = static_cast<DWORD>(static_cast<std::uint64_t>(position) >> 32);
    if (distanceHigh != nullptr && high != 0) *distanceHigh = static_cast<LONG>(high);
    return static_cast<DWORD>(position);
}

DWORD Compat_GetFileSize(HANDLE file, DWORD* sizeHigh) {
    Compat_SetLastError(0);
    struct stat status;
    if (!statusOf(file, &status)) return 0xFFFFFFFFu;
    DWORD high, low;
    splitSize(static_cast<std::uint64_t>(status.st_size), &high, &low);
    if (sizeHigh != nullptr && high != 0) *sizeHigh = high;
    return low;
}

// The caller positions the file first; its current offset becomes the new length. A 100-byte file
// at offset 40 is cut to 40 bytes, and at offset 150 it grows by 50 zero bytes. The handle must
// have been opened for writing.
BOOL Compat_SetEndOfFile(HANDLE file) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(file, KIND_FILE);
    if (record == nullptr) return 0;
    off64_t position = ::lseek64(record->fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate64(record->fd, position) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

BOOL Compat_GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
    Compat_SetLastError(0);
    struct stat status;
    if (!statusOf(file, &status)) return 0;
    // st_ctime is the time of the last inode change, so a chmod or rename can move this "creation"
    // time forward.
    if (creation != nullptr) *creation = layerTime(status.st_ctime);
    if (access != nullptr) *access = layerTime(status.st_atime);
    if (write != nullptr) *write = layerTime(status.st_mtime);
    return 1;
}

BOOL Compat_GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    Compat_SetLastError(0);
    struct stat status;
    if (info == nullptr || !statusOf(file, &status)) return 0;
    // Clearing first gives the fields not filled below, such as the attributes and the volume
    // number, a defined 0.
    std::memset(info, 0, sizeof *info);
    info->ftCreationTime = layerTime(status.st_ctime);
    info->ftLastAccessTime = layerTime(status.st_atime);
    info->ftLastWriteTime = layerTime(status.st_mtime);
    splitSize(static_cast<std::uint64_t>(status.st_size), &info->nFileSizeHigh, &info->nFileSizeLow);
    info->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
    // The index is the handle's slot in the table, not an inode number, so two handles open on one
    // file show different values.
    info->nFileIndexLow = static_cast<DWORD>(slotIndex(file));
    return 1;
}

BOOL Compat_CopyFile(const char* from, const char* to, BOOL failIfExists) {
    Compat_SetLastError(0);
    int source = ::open(from, O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    struct stat status;
    if (::fstat(source, &status) != 0) {
        setErrorFromErrno(errno);
        ::close(source);
        return 0;
    }
    // An overwriting copy goes to a file beside the destination that replaces
    // it only when complete: a failed copy never costs the old destination.
    std::string scratch;
    int target;
    if (failIfExists) {
        // O_EXCL makes the existence test and the creation one step. It also guarantees that the
        // file removed after a later failure is one this call created.
        target = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC | O_EXCL, status.st_mode & 07777);
    } else {
        // The scratch name lies in the destination's own folder because rename cannot cross file
        // systems.
        scratch = std::string(to) + ".XXXXXX";
        target = ::mkostemp(&scratch[0], O_CLOEXEC);
        // mkostemp creates the file with mode 0600, so the source's permissions are put on
        // explicitly; fchmod is not subject to the umask, unlike the open above.
        if (target >= 0 && ::fchmod(target, status.st_mode & 07777) != 0) {
            int error = errno;
            ::close(target);
            ::unlink(scratch.c_str());
            // close and unlink may overwrite errno, and the shared failure branch below reads it.
            errno = error;
            target = -1;
        }
    }
    if (target < 0) {
        setErrorFromErrno(errno);
        ::close(source);
        return 0;
    }
    const char* written = failIfExists ? to : scratch.c_str();
    char block[4096];
    bool good = true;
    for (;;) {
        ssize_t got = ::read(source, block, sizeof block);
        if (got == 0) break;
        if (got < 0) {
            good = false;
            break;
        }
        // write may accept less than it was given: if it takes 1000 of 4096 bytes, the next round
        // offers the remaining 3096 from offset 1000.
        for (ssize_t done = 0; good && done < got;) {
            ssize_t put = ::write(target, block + done, static_cast<std::size_t>(got - done));
            if (put <= 0) good = false;
            else done += put;
        }
        if (!good) break;
    }
    // The cause of a failed read or write is kept before the closes can replace it.
    int error = errno;
    ::close(source);
    // Some file systems report a write error only at close, so the copy counts as complete, and
    // may be renamed, only after this succeeds.
    if (::close(target) != 0 && good) {
        good = false;
        error = errno;
    }
    // rename swaps the finished copy in as one step. If the destination is a symbolic link, the
    // link itself is replaced, not the file it points to.
    if (good && !failIfExists && ::rename(written, to) != 0) {
        good = false;
        error = errno;
    }
    if (!good) {
        ::unlink(written);
        setErrorFromErrno(error);
        return 0;
    }
    return 1;
}

BOOL Compat_MoveFile(const char* from, const char* to) {
    Compat_SetLastError(0);
    // An existing destination file is replaced without notice. A move between file systems fails,
    // and since mapErrno does not list EXDEV the last error stays 0.
    if (::rename(from, to) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

DWORD Compat_GetFileAttributes(const char* path) {
    Compat_SetLastError(0);
    // stat follows symbolic links, so the answer describes the target, and a dangling link counts
    // as not found.
    struct stat status;
    if (path == nullptr || ::stat(path, &status) != 0) {
        setErrorFromErrno(path == nullptr ? ENOENT : errno);
        return COMPAT_INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(status.st_mode)) return COMPAT_FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = (status.st_mode & S_IWUSR) != 0 ? COMPAT_FILE_ATTRIBUTE_NORMAL : COMPAT_FILE_ATTRIBUTE_READONLY;
    if (path[0] == '.') attributes |= COMPAT_FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

BOOL Compat_GetFileAttributesEx(const char* path, int level, void* info) {
    Compat_SetLastError(0);
    // Level 0 is the only one answered. Other levels and a null info fail with the last error left
    // at 0.
    if (level != 0 || info == nullptr) return 0;
    // The attributes come from the path call, so both functions agree on them; the second stat
    // below supplies times and size.
    DWORD attributes = Compat_GetFileAttributes(path);
    if (attributes == COMPAT_INVALID_FILE_ATTRIBUTES) return 0;
    struct stat status;
    if (::stat(path, &status) != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = attributes;
    data->ftCreationTime = layerTime(status.st_ctime);
    data->ftLastAccessTime = layerTime(status.st_atime);
    data->ftLastWriteTime = layerTime(status.st_mtime);
    splitSize(static_cast<std::uint64_t>(status.st_size), &data->nFileSizeHigh, &data->nFileSizeLow);
    return 1;
}

BOOL Compat_SetFileAttributes(const char* path, DWORD attributes) {
    Compat_SetLastError(0);
    struct stat status;
    if (path == nullptr || ::stat(path, &status) != 0) {
        setErrorFromErrno(path == nullptr ? ENOENT : errno);
        return 0;
    }
    bool ownerWritable = (status.st_mode & S_IWUSR) != 0;
    // NORMAL wins when both bits are passed.
    bool readOnly = (attributes & COMPAT_FILE_ATTRIBUTE_READONLY) != 0 && (attributes & COMPAT_FILE_ATTRIBUTE_NORMAL) == 0;
    int changed = 0;
    // The mode changes only if the owner's write bit disagrees with the request, and then it is
    // replaced whole: 0644 made read-only becomes 0400, and turning it back gives 0600, not 0644.
    // A 0644 file asked to be NORMAL is left alone.
    if (readOnly && ownerWritable) changed = ::chmod(path, 0400);
    else if (!readOnly && !ownerWritable) changed = ::chmod(path, 0600);
    if (changed != 0) {
        setErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

DWORD Compat_GetCurrentDirectory(DWORD length, char* buffer) {
    Compat_SetLastError(0);
    // The length must include the terminating null: "/tmp" needs 5 bytes and returns 4, while a
    // length of 4 fails and returns 0.
    if (buffer == nullptr || ::getcwd(buffer, length) == nullptr) {
        setErrorFromErrno(buffer == nullptr ? EINVAL : errno);
        return 0;
    }
    return static_cast<DWORD>(std::strlen(buffer));
}
