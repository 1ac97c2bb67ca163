/*
 * Puts files in place by writing a complete neighbour and renaming it, so a reader of the path
 * finds the old content or the new, not a part.
 */
#include "kit_public_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace lyrkit {

namespace {

bool writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        // A signal interrupted the call before it wrote anything, so it is repeated; short writes
        // continue from where they stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

bool writePublicFile(const std::string& path, const void* data, std::size_t size) {
    const std::string beside = path + ".kit-new";
    ::unlink(beside.c_str());
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode is set on the open file: the umask never narrows it.
    bool ok = ::fchmod(fd, kPublicFileMode) == 0 && writeAll(fd, static_cast<const char*>(data), size) &&
              ::fsync(fd) == 0;
    // Close comes first in the expression so that the descriptor is released even after a failed
    // step.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(beside.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(beside.c_str());
    return ok;
}

bool makePublicFolder(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    struct stat status;
    // The folder's state decides, not the error code above. lstat does not follow a link, so a
    // link to a folder is refused.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // Adds bits and removes none: 0700 becomes 0755, 0770 becomes 0775.
    const mode_t wanted = (status.st_mode & 07777) | kPublicFolderMode;
    return (status.st_mode & 07777) == wanted || ::chmod(path.c_str(), wanted) == 0;
}

}  // namespace lyrkit
