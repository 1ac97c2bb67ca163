// The Win32-style file calls over descriptors and memory stores.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/lyrio.h"
#include "io/tempfiles.h"

namespace lyrio {

namespace {

// Reads, writes, seeks and size calls work on an entry that keeps its contents in a paged memory
// store or behind a POSIX descriptor, and they try the store first. create_file hands out that
// entry as the handle; entries registered with the temporary file manager outlive close_file,
// while the rest are destroyed by it. When a store cannot grow, write_file and set_end_of_file
// move the entry to disk with spill and finish the same call on the descriptor.
bool usable(FileHandle handle) { return handle != nullptr && handle != invalid_handle(); }

// Only an exact ACCESS_READ or ACCESS_WRITE narrows the access; any other value, including both
// combined, opens for reading and writing. The mode matters only if open creates the file, and
// then governs later opens, not the descriptor being returned.
int accessFlags(std::uint32_t access, mode_t* mode) {
    if (access == ACCESS_READ) {
        *mode = 0400;
        return O_RDONLY;
    }
    if (access == ACCESS_WRITE) {
        *mode = 0200;
        return O_WRONLY;
    }
    *mode = 0600;
    return O_RDWR;
}

// Without O_CREAT, as for DISP_TRUNCATE_EXISTING and the default, opening a missing file fails
// instead of making one.
int dispositionFlags(std::uint32_t disposition) {
    switch (disposition) {
        case DISP_CREATE: return O_CREAT;
        case DISP_CREATE_ALWAYS: return O_CREAT | O_TRUNC;
        case DISP_OPEN_ALWAYS: return O_CREAT;
        case DISP_TRUNCATE_EXISTING: return O_TRUNC;
        default: return 0;
    }
}

// The guard runs first, so a refused write leaves the file untouched. A short write counts as
// failure but still reports its progress: 1000 of 4096 bytes gives *written = 1000 and a result of
// 0.
int descriptorWrite(TFileEntry* entry, const void* data, std::uint32_t size, std::uint32_t* written) {
    if (!disk_space_guard(entry, entry->name, size)) return 0;
    ssize_t done = ::write(entry->descriptor, data, size);
    if (done < 0) return 0;
    if (written != nullptr) *written = static_cast<std::uint32_t>(done);
    return static_cast<std::uint32_t>(done) == size ? 1 : 0;
}

}  // namespace

// Opening a registered name that is already open returns the same entry, so such handles share one
// position, and access and disposition are not consulted. Failures return invalid_handle(), not
// null.
FileHandle create_file(const char* path, std::uint32_t access, std::uint32_t /*share*/, void* /*security*/,
                       std::uint32_t disposition) {
    if (path == nullptr) {
        errno = EINVAL;
        return invalid_handle();
    }
    TTempFileManager& manager = tempFileManager();
    TFileEntry* registered = manager.find(path);
    // A temporary file that is open already is handed out as it stands, in
    // memory or on disk, rather than opened a second time.
    if (registered != nullptr && (registered->memStore != nullptr || registered->descriptor >= 0)) {
        return registered;
    }

    mode_t mode = 0;
    int flags = accessFlags(access, &mode) | dispositionFlags(disposition);
    bool creatingTemp = false;
    if (registered != nullptr) {
        // The first creation of a temporary file makes a new, private file
        // and never follows a link planted at its name.
        flags |= O_NOFOLLOW;
        if (!registered->createdOnDisk) {
            // Whatever stands at the name was put there by someone else.
            if (!(flags & O_CREAT)) {
                errno = ENOENT;
                return invalid_handle();
            }
            // O_EXCL makes open fail if anything already has the name. The fixed 0600 replaces the
            // mode derived from the access, so a file first created with ACCESS_READ can still be
            // reopened for writing.
            flags |= O_EXCL;
            mode = 0600;
            creatingTemp = true;
        }
    }
    int fd = ::open(path, flags, mode);
    if (fd < 0) return invalid_handle();

    if (registered != nullptr) {
        attachDescriptor(registered, fd);
        // From now on a reopen may use the existing file without O_EXCL, and the manager's clear
        // will unlink it.
        if (creatingTemp) registered->createdOnDisk = true;
        return registered;
    }
    TFileEntry* entry = newEntry(path);
    if (entry == nullptr) {
        ::close(fd);
        // Set after the close, which could itself change errno.
        errno = ENOMEM;
        return invalid_handle();
    }
    entry->descriptor = fd;
    return entry;
}

// Reaching the end is a success with a count of 0, so callers must check bytesRead to notice it.
int read_file(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (!usable(handle)) return 0;
    if (handle->memStore != nullptr) {
        memRead(handle->memStore, buffer, size, bytesRead);
        return 1;
    }
    if (handle->descriptor < 0) return 0;
    ssize_t done = ::read(handle->descriptor, buffer, size);
    if (done < 0) return 0;
    if (bytesRead != nullptr) *bytesRead = static_cast<std::uint32_t>(done);
    return 1;
}

int write_file(FileHandle handle, const void* data, std::uint32_t size, std::uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (!usable(handle)) return 0;
    if (TMemStore* store = handle->memStore) {
        // The sum is taken in 64 bits because position 0xFFFFF000 plus size 0x2000 would wrap to
        // 0x1000 in 32. Testing it here means a false from memWrite can only be a lack of memory,
        // which spill can answer.
        if (static_cast<std::uint64_t>(store->position) + size > 0xFFFFFFFFu) {
            errno = EFBIG;
            return 0;
        }
        if (memWrite(store, data, size, bytesWritten)) return 1;
        // memWrite grows the store before it copies, so nothing has been written yet, and spill
        // carries the position over. The descriptor write below therefore starts exactly where the
        // memory write would have.
        if (!spill(handle)) return 0;
    }
    if (handle->descriptor < 0) return 0;
    return descriptorWrite(handle, data, size, bytesWritten);
}

int close_file(FileHandle handle) {
    if (!usable(handle)) return 0;
    if (handle->descriptor >= 0) {
        ::close(handle->descriptor);
        // Marks the entry as closed, so destroyEntry does not close the number again and
        // create_file knows to reopen a registered entry.
        handle->descriptor = -1;
    }
    if (handle->memStore != nullptr) handle->memStore->position = 0;
    if (!handle->registered) destroyEntry(handle);
    return 1;
}

std::uint32_t seek_file(FileHandle handle, std::int32_t offset, std::int32_t* /*high*/, std::uint32_t origin) {
    if (!usable(handle)) return 0;
    if (TMemStore* store = handle->memStore) {
        std::int64_t target;
        switch (origin) {
            // An offset from the beginning is read as unsigned, which reaches the upper half of
            // the 32-bit range: the bits 0x80000000 mean 2147483648. The other origins keep the
            // sign so they can move backwards.
            case ORIGIN_BEGIN: target = static_cast<std::uint32_t>(offset); break;
            case ORIGIN_CURRENT: target = static_cast<std::int64_t>(store->position) + offset; break;
            case ORIGIN_END: target = static_cast<std::int64_t>(store->length) + offset; break;
            default: store->position = 0; return 0;
        }
        if (target < 0 || target > 0xFFFFFFFFll) {
            errno = EINVAL;
            return SEEK_FAILED;
        }
        store->position = static_cast<std::uint32_t>(target);
        return store->position;
    }
    if (handle->descriptor < 0) return SEEK_FAILED;
    off_t result;
    switch (origin) {
        case ORIGIN_BEGIN:
            result = ::lseek(handle->descriptor, static_cast<off_t>(static_cast<std::uint32_t>(offset)), SEEK_SET);
            break;
        case ORIGIN_CURRENT: result = ::lseek(handle->descriptor, offset, SEEK_CUR); break;
        case ORIGIN_END: result = ::lseek(handle->descriptor, offset, SEEK_END); break;
        default: errno = EINVAL; return SEEK_FAILED;
    }
    if (result == static_cast<off_t>(-1)) return SEEK_FAILED;
    return static_cast<std::uint32_t>(result);
}

int set_end_of_file(FileHandle handle) {
    if (!usable(handle)) return 0;
    if (handle->memStore != nullptr) {
        if (memSetEnd(handle->memStore)) return 1;
        // No memory for the longer file: it continues on disk.
        if (!spill(handle)) return 0;
    }
    if (handle->descriptor < 0) return 0;
    // A seek by 0 just reads the position. After a spill of 100 bytes with the position at 5000,
    // ftruncate lengthens the file to 5000.
    off_t end = ::lseek(handle->descriptor, 0, SEEK_CUR);
    if (end == static_cast<off_t>(-1)) return 0;
    return ::ftruncate(handle->descriptor, end) == 0 ? 1 : 0;
}

std::uint32_t file_size(FileHandle handle, std::uint32_t* high) {
    if (high != nullptr) *high = 0;
    if (!usable(handle)) return 0;
    if (handle->memStore != nullptr) return handle->memStore->length;
    if (handle->descriptor < 0) return 0;
    struct stat info {};
    if (::fstat(handle->descriptor, &info) != 0) return 0;
    return static_cast<std::uint32_t>(info.st_size);
}

int delete_file(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return 0;
    }
    TTempFileManager& manager = tempFileManager();
    if (TFileEntry* entry = manager.find(path)) {
        // The entry must leave the list before it is freed, or the manager would walk into freed
        // memory. Handles to it are dangling afterwards.
        manager.remove(entry);
        destroyEntry(entry);
        ::unlink(path);
        return 1;
    }
    return ::unlink(path) == 0 ? 1 : 0;
}

int set_read_only(const char* path, std::uint32_t attributes) {
    if (path == nullptr) return 0;
    if (tempFileManager().find(path) != nullptr) return 1;
    struct stat info {};
    if (::lstat(path, &info) != 0) return 0;
    mode_t mode = info.st_mode & 07777;
    // Read-only clears the write bit for owner, group and others, so 0664 becomes 0444; lifting it
    // restores only the owner's, giving 0644.
    mode = (attributes & ATTR_READ_ONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    // The mode is that of the name itself: a symbolic link is refused, not
    // followed to a file it would hand the link's permissions to.
    return ::fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

std::uint32_t file_attributes(const char* path) {
    if (path == nullptr) return 0;
    if (tempFileManager().find(path) != nullptr) return 0;
    struct stat info {};
    if (::lstat(path, &info) != 0) return 0;
    std::uint32_t attributes = S_ISDIR(info.st_mode) ? ATTR_DIRECTORY : 0;
    // Judged by what this process may do, not by the mode bits: a 0644 file of another user counts
    // as read-only for an ordinary user.
    if (::access(path, W_OK) != 0) attributes |= ATTR_READ_ONLY;
    return attributes;
}

}  // namespace lyrio
