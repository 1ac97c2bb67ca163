// Files of named objects, shared between processes in the temporary folder.
// Every holder keeps a shared flock on its own descriptor; a free exclusive
// flock tells that nobody else holds the object.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "compat_internal.h"

namespace compat {

namespace {

bool sameFile(int fd, const std::string& path) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

void closeKeepingErrno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

enum JoinResult { JOINED, STALE_REMOVED, GONE, FAILED };

// Joins the object whose file `fd` was opened by name: a shared lock while
// another process holds it, the removal of a file nobody holds. A file that
// was replaced or removed meanwhile is GONE (try again).
JoinResult join(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (!sameFile(fd, path)) return GONE;
        ::unlink(path.c_str());
        return STALE_REMOVED;
    }
    if (errno != EWOULDBLOCK) return FAILED;
    // Another holder; a process that holds it exclusively is judging it or
    // removing it, so look again.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK ? GONE : FAILED;
    return sameFile(fd, path) ? JOINED : GONE;
}

// Creates the object's file under a private name, sizes it and locks it
// shared before it appears under `path`; EEXIST when another process got
// there first.
int createLocked(const std::string& path, bool readWrite, off_t size) {
    std::string folder = tempDirectory();
    char scratch[COMPAT_MAX_PATH];
    static unsigned seed = static_cast<unsigned>(::getpid());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::snprintf(scratch, sizeof scratch, "%slibcompat.%x.%x", folder.c_str(), static_cast<unsigned>(::getpid()),
                      static_cast<unsigned>(::rand_r(&seed)));
        fd = ::open(scratch, (readWrite ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    if (::ftruncate(fd, size) != 0) {
        ::unlink(scratch);
        closeKeepingErrno(fd);
        errno = ENOSPC;
        return -1;
    }
    ::flock(fd, LOCK_SH | LOCK_NB);
    int linked = ::link(scratch, path.c_str());
    int linkError = errno;
    ::unlink(scratch);
    if (linked != 0) {
        ::close(fd);
        errno = linkError;
        return -1;
    }
    return fd;
}

}  // namespace

bool ownedByUs(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return false;
    if (status.st_uid != ::geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

int openNamedObject(const std::string& path, bool create, bool readWrite, off_t size, bool* existed) {
    *existed = false;
    for (int round = 0; round < 1000; ++round) {
        int fd = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) return -1;
            if (!create) return -1;
            fd = createLocked(path, readWrite, size);
            if (fd >= 0) return fd;
            if (errno != EEXIST) return -1;
            continue;
        }
        if (!ownedByUs(fd)) {
            closeKeepingErrno(fd);
            return -1;
        }
        switch (join(fd, path)) {
        case JOINED:
            *existed = true;
            return fd;
        case STALE_REMOVED:
            ::flock(fd, LOCK_UN);
            ::close(fd);
            if (!create) {
                errno = ENOENT;
                return -1;
            }
            break;
        case GONE:
            ::close(fd);
            break;
        case FAILED:
            closeKeepingErrno(fd);
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

void closeNamedObject(int fd, const char* path) {
    if (fd < 0) return;
    if (path != nullptr && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path)) ::unlink(path);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

}  // namespace compat
