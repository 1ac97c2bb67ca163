/*
 * Wraps POSIX file calls so that callers get plain return codes and malloc'd results. The folder
 * tests rest on one attempt to open the path as a directory, and listDirectory uses them to put
 * folders ahead of files after sorting. The three access checks share one helper that turns errno
 * into a sentence and appends it to the caller's buffer. No state is kept between calls; errno
 * carries the cause of most failures, so cleanup code saves it first.
 */
#include "frontend/fileutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/textutils.h"

namespace VXUPD {

namespace {

// The NUL is reserved before the cut: with a size of 10 and "abc" already there, room is 10 - 1 -
// 3 = 6, so the NUL lands at index 9 at the latest.
void appendCut(char* message, size_t messageSize, const std::string& reason) {
    if (message == nullptr || messageSize == 0) return;
    const size_t used = strnlen(message, messageSize);
    if (used >= messageSize) return;  // not terminated within its size: leave it alone
    const size_t room = messageSize - 1 - used;
    const size_t length = reason.size() < room ? reason.size() : room;
    std::memcpy(message + used, reason.data(), length);
    message[used + length] = '\0';
}

int checkAccess(const char* path, int mode, char* message, size_t messageSize) {
    if (path != nullptr && ::access(path, mode) == 0) return 0;
    // Building the strings below may change errno, so the cause is taken first and put back before
    // returning.
    const int cause = errno;
    const std::string name = path != nullptr ? path : "";
    const char* what = mode == R_OK ? "read" : mode == W_OK ? "write" : "execute";
    std::string reason;
    // A read-only file system answers a write check with EROFS, which is worded as a refusal and
    // not as a missing file.
    if (cause == EACCES || (mode == W_OK && cause == EROFS))
        reason = std::string("You haven't ") + what + " permition for " + name + ".";
    else if (cause == ETXTBSY)
        reason = " " + name + " busy.";
    else
        reason = " " + name + " not exists or unavailable.";
    appendCut(message, messageSize, reason);
    errno = cause;
    return -1;
}

void freeNames(char** names, size_t count) {
    for (size_t i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

}  // namespace

int isDirectory(const char* path) {
    if (path == nullptr) {
        errno = ENOENT;
        return 2;
    }
    DIR* folder = ::opendir(path);
    if (folder != nullptr) {
        ::closedir(folder);
        return 1;
    }
    // ENOTDIR also comes back when an earlier part of the path is a file, so 0 does not prove that
    // the path itself exists.
    return errno == ENOTDIR ? 0 : 2;
}

int isDirectoryEntry(const char* folder, const char* name) {
    if (folder == nullptr || name == nullptr) {
        errno = ENOENT;
        return 2;
    }
    const size_t folderLength = std::strlen(folder);
    const size_t nameLength = std::strlen(name);
    // The "/" that may be added is not counted: 1000 + 26 characters pass, 1000 + 27 do not.
    if (folderLength + nameLength > DIRECTORY_ENTRY_MAX) {
        errno = ENAMETOOLONG;
        return 2;
    }
    std::string path(folder);
    // An empty folder text becomes "/", so the name is then looked up in the root.
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return isDirectory(path.c_str());
}

int readWholeFile(const char* path, int flags, char** buffer) {
    if (isEmptyText(path) || buffer == nullptr) return -1;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the lseek
    // below then fails, since a pipe cannot seek.
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // The size is returned as an int, so INT_MAX bytes and more are refused. A successful lseek
    // sets no errno, hence the explicit EFBIG.
    if (end < 0 || end >= INT_MAX || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int cause = end >= INT_MAX ? EFBIG : errno;
        ::close(fd);
        errno = cause;
        return -1;
    }
    const size_t size = size_t(end);
    char* data = static_cast<char*>(std::malloc(size + 1));
    if (data == nullptr) {
        ::close(fd);
        return -1;
    }
    size_t done = 0;
    while (done < size) {
        // One read may deliver less than was asked, so the loop goes on from done. Bytes added to
        // the file after the lseek are not read.
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int cause = errno;
            std::free(data);
            ::close(fd);
            errno = cause;
            return -1;
        }
        if (n == 0) break;  // the file shrank while it was read
        done += size_t(n);
    }
    data[done] = '\0';
    if (::close(fd) != 0) {
        std::free(data);
        return -1;
    }
    *buffer = data;
    return int(done);
}

int writeWholeFile(const char* path, int flags, const char* text) {
    if (isEmptyText(path) || text == nullptr) return -1;
    // Creating and emptying are left to the caller's flags: without O_TRUNC or O_APPEND, 3
    // characters written over a 10-byte file leave 7 old bytes behind them.
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOENT ? -2 : -1;
    const size_t length = std::strlen(text);
    size_t done = 0;
    bool written = true;
    while (done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        done += size_t(n);
    }
    // The close may overwrite errno, so a failed write's cause is kept across it.
    const int cause = errno;
    const bool closed = ::close(fd) == 0;
    if (!written) errno = cause;
    return written && closed ? 0 : -1;
}

int listDirectory(const char* folder, char*** names, int (*filter)(const struct dirent*),
                  int (*compare)(const void*, const void*)) {
    if (folder == nullptr || names == nullptr) {
        errno = EINVAL;
        return -1;
    }
    DIR* listing = ::opendir(folder);
    if (listing == nullptr) return -1;
    const int saved = errno;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. The
    // allocation failures and the overflow below leave the loop through the same errno test.
    errno = 0;
    char** found = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    while (const struct dirent* entry = ::readdir(listing)) {
        if (filter != nullptr && filter(entry) == 0) continue;
        if (count == capacity) {
            if (capacity > size_t(INT_MAX) - 10) {
                errno = EOVERFLOW;
                break;
            }
            // The result gets its own variable because a failed realloc leaves the old array
            // allocated, and freeNames still needs it.
            char** grown = static_cast<char**>(std::realloc(found, sizeof(char*) * (capacity + 10)));
            if (grown == nullptr) break;
            found = grown;
            capacity += 10;
        }
        char* name = ::strdup(entry->d_name);
        if (name == nullptr) break;
        found[count++] = name;
    }
    if (errno != 0) {
        const int cause = errno;
        ::closedir(listing);
        freeNames(found, count);
        errno = cause;
        return -1;
    }
    ::closedir(listing);
    errno = saved;

    if (compare != nullptr && count > 0) {
        std::qsort(found, count, sizeof(char*), compare);
        char** ordered = static_cast<char**>(std::malloc(sizeof(char*) * count));
        if (ordered == nullptr) {
            const int cause = errno;
            freeNames(found, count);
            errno = cause;
            return -1;
        }
        size_t next = 0;
        // Each name is tested once, then two passes keep the sorted order within both groups:
        // a.txt, b, c.txt, d with b and d as folders becomes b, d, a.txt, c.txt.
        std::vector<bool> folderFirst(count);
        for (size_t i = 0; i < count; ++i) folderFirst[i] = isDirectoryEntry(folder, found[i]) != 0;
        for (size_t i = 0; i < count; ++i)
            if (folderFirst[i]) ordered[next++] = found[i];
        for (size_t i = 0; i < count; ++i)
            if (!folderFirst[i]) ordered[next++] = found[i];
        std::free(found);
        found = ordered;
        // The folder tests set errno for ordinary files, which must not look like a failure of the
        // listing.
        errno = saved;
    }
    *names = found;
    return int(count);
}

int checkReadAccess(const char* path, char* message, size_t messageSize) {
    return checkAccess(path, R_OK, message, messageSize);
}

int checkWriteAccess(const char* path, char* message, size_t messageSize) {
    return checkAccess(path, W_OK, message, messageSize);
}

int checkExecuteAccess(const char* path, char* message, size_t messageSize) {
    return checkAccess(path, X_OK, message, messageSize);
}

}  // namespace VXUPD
