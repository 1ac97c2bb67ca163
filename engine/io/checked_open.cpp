#include "io/checked_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "io/filecache.h"
#include "io/tempfiles.h"

int openRegularFile(const char* path, int flags, struct stat* info) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat own {};
    if (info == nullptr) info = &own;
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        const int cause = S_ISDIR(info->st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = cause;
        return -1;
    }
    // The status flags are those it was opened with; F_SETFL ignores the rest.
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeFully(int fd, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

namespace {

lyrio::TFileEntry* entryOver(const char* path, int fd) {
    lyrio::TFileEntry* entry = lyrio::newEntry(path);
    if (entry == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (!lyrio::attachDescriptor(entry, fd)) {
        ::close(fd);
        lyrio::destroyEntry(entry);
        return nullptr;
    }
    return entry;
}

}  // namespace

CachedFile* cachedFileOver(const char* path, int fd, const struct stat& info) {
    // Positions and sizes are 32 bits (all ones meaning unknown): a larger
    // file would be read cut down to its size modulo 4 GiB.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) >= 0xFFFFFFFFu) {
        ::close(fd);
        errno = EFBIG;
        return CachedFile::invalid();
    }
    lyrio::TFileEntry* entry = entryOver(path, fd);
    if (entry == nullptr) return CachedFile::invalid();
    CachedFile* file = CachedFile::adopt(entry, static_cast<uint32_t>(info.st_size));
    if (file == CachedFile::invalid()) lyrio::close_file(entry);
    return file;
}

// A cached file over a descriptor; the cache closes it with the file.
CachedFile* cachedFileOver(const char* path, int fd, uint32_t access) {
    lyrio::TFileEntry* entry = entryOver(path, fd);
    if (entry == nullptr) return CachedFile::invalid();
    CachedFile* file = CachedFile::open(nullptr, access, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0, entry);
    if (file == nullptr || file == CachedFile::invalid()) {
        lyrio::close_file(entry);
        return CachedFile::invalid();
    }
    // Taken over as the cache's own handle, not a caller's.
    file->borrowed = 0;
    file->savedPosition = 0;
    return file;
}

