/*
 * Creates fresh copy targets and moves bytes between descriptors in blocks. copyDurably judges
 * success by comparing the count from copyBlocks with the expected size, since copyBlocks itself
 * reports no error. The descriptors stay owned by the caller.
 */
#include "enginehost/actions/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "enginehost/actions/lyr_actions.h"

namespace ActionFiles {

int createCopyTarget(const char* path, mode_t sourceMode, int accessMode) {
    return createCopyTargetAt(AT_FDCWD, path, sourceMode, accessMode);
}

int createCopyTargetAt(int folder, const char* name, mode_t sourceMode, int accessMode) {
    // Only the nine permission bits survive: 04755 becomes 0755.
    const mode_t mode = sourceMode & 0777 & ~mode_t(S_ISUID | S_ISGID);
    return ::openat(folder, name, accessMode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // If 60 of 100 bytes were taken, the next round offers the remaining 40.
        data += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

ssize_t readSome(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

int64_t copyBlocks(int from, int to) {
    std::vector<char> block(LyrActions::COPY_BLOCK);
    int64_t total = 0;
    for (;;) {
        ssize_t n = readSome(from, block.data(), block.size());
        if (n <= 0) break;
        if (!writeAll(to, block.data(), size_t(n))) break;
        total += n;
        // A short read is taken as the end, which saves a last read returning zero.
        if (size_t(n) != block.size()) break;
    }
    return total;
}

bool copyDurably(int from, int to, int64_t expected) {
    // A wrong count skips the fsync, as that copy is rejected anyway.
    return copyBlocks(from, to) == expected && ::fsync(to) == 0;
}

mode_t newFolderMode() { return ::geteuid() == 0 ? 0755 : 0777; }

}  // namespace ActionFiles
