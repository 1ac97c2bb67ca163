// Path arguments, masks, the list file and the directory walk.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mask/match_mask.h"
#include "lyrscanner/driver/lyr_scanner.h"

namespace {

// Compared with f_type from statfs. The first is refused in every run, the other three when
// localFs is set.
constexpr long PROC_MAGIC = 0x9FA0;
constexpr long SMB_MAGIC = 0x517B;
constexpr long NCP_MAGIC = 0x564C;
constexpr long NFS_MAGIC = 0x6969;
constexpr std::size_t LIST_LINE = 1024;
// A path argument holding one of these characters is split by scanPath into a folder and an
// include mask.
constexpr char MASK_CHARACTERS[] = "[]*^";
constexpr char UNSUPPORTED[] = "unsupported file type";

// On failure *resolved is left alone and errno is still that of realpath, which callers hand to
// reportErrno.
bool resolve(const char* path, std::string* resolved) {
    char buffer[PATH_MAX];
    if (::realpath(path, buffer) == nullptr) return false;
    *resolved = buffer;
    return true;
}

bool isFileOrDevice(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISCHR(mode); }

struct FdCloser {
    ~FdCloser() { ::close(fd); }
    int fd;
};

// Each folder level has its own buffer, taken from the heap so that deep nesting does not use up
// the stack: ten levels hold 320 KB.
constexpr std::size_t DIRENT_BUFFER = 32768;

// A link target that names an entry of the link's own folder: no slash, not
// "." or "..".
bool isPlainName(const char* text) {
    return text[0] != '\0' && std::strchr(text, '/') == nullptr && std::strcmp(text, ".") != 0 &&
           std::strcmp(text, "..") != 0;
}

// Resolves the link met as name in the folder open as fd, with the result
// realpath gives for linkPath. A link to a plain entry of the same folder
// that is no link itself is resolved here, and that entry's status kept;
// any other link goes through realpath.
bool resolveLink(int fd, const char* name, const std::string& linkPath, const std::string& realPrefix,
                 std::string* resolved, struct stat* target, bool* targetKnown) {
    // readlinkat adds no terminator and cuts a long target without notice, so a length equal to
    // the buffer size may be incomplete and goes to realpath instead.
    char text[NAME_MAX + 1];
    ssize_t length = ::readlinkat(fd, name, text, sizeof text);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
        text[length] = '\0';
        // Example: in /data/ a link to b.txt gives /data/b.txt without a realpath call. This holds
        // because realPrefix is already a real name and the target is checked not to be another
        // link. The length test keeps the limit realpath has, with room for the terminator.
        if (isPlainName(text) && ::fstatat(fd, text, target, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(target->st_mode) &&
            realPrefix.size() + static_cast<std::size_t>(length) < PATH_MAX) {
            *resolved = realPrefix + text;
            *targetKnown = true;
            return true;
        }
    }
    *targetKnown = false;
    return resolve(linkPath.c_str(), resolved);
}

struct FileCloser {
    ~FileCloser() { std::fclose(file); }
    FILE* file;
};

}  // namespace

// errno is read here, so a call made between the failure and this one could change the text that
// is reported.
bool LyrScanner::reportErrno(const char* path) { return reportUnscanned(path, std::strerror(errno)); }

// Counts the path as unscanned whatever the answer is; the answer of onScanError then tells the
// caller to go on or to end.
bool LyrScanner::reportUnscanned(const char* path, const char* text) {
    ++unscanned;
    return onScanError(path, text);
}

// The filter for files and folders alike; size and kind play no part here, but an overriding
// driver receives them.
bool LyrScanner::onScanFile(const char* path, uint64_t, bool) { return isIncluded(path); }

// Scans one argument: a file, a device, a folder, or a mask over a folder. A file that the filter
// turns down is no failure and returns true.
bool LyrScanner::scanPath(const char* argument) {
    struct stat status;
    bool found = ::lstat(argument, &status) == 0;
    // A link named as an argument is followed even when followSymlinks is off, since that setting
    // is tested for links met in a walk. A link to a folder falls through to the walk below.
    if (found && (isFileOrDevice(status.st_mode) || S_ISLNK(status.st_mode))) {
        std::string resolved;
        if (!resolve(argument, &resolved)) return reportErrno(argument);
        struct stat target;
        if (::lstat(resolved.c_str(), &target) != 0) return reportErrno(resolved.c_str());
        if (isFileOrDevice(target.st_mode)) {
            if (!onScanFile(resolved.c_str(), static_cast<uint64_t>(target.st_size), false)) return true;
            return scanFile(resolved.c_str());
        }
        if (!S_ISDIR(target.st_mode)) return reportUnscanned(argument, UNSUPPORTED);
    } else if (found && !S_ISDIR(status.st_mode)) {
        return reportUnscanned(argument, UNSUPPORTED);
    }
    // A folder, or a text that may be a mask over one.
    std::string text = argument;
    std::string folder = text;
    if (text.find_first_of(MASK_CHARACTERS) != std::string::npos) {
        std::size_t slash = text.rfind('/');
        if (slash == std::string::npos) {
            settings->includeMasks.push_back(text);
            folder = ".";
        } else {
            settings->includeMasks.push_back(text.substr(slash + 1));
            folder = text.substr(0, slash + 1);
        }
    }
    std::string resolved;
    if (!resolve(folder.c_str(), &resolved)) return reportErrno(argument);
    return walkDirectory(resolved.c_str());
}

// Exclusion is tested first and wins over the include masks. Masks are matched against the last
// part of the path, excluded folders against the whole of it. Folders met in a walk pass here too,
// so with include masks set a subfolder is entered when its own name matches one.
bool LyrScanner::isIncluded(const char* path) {
    const std::string text = path;
    for (const std::string& folder : settings->excludeDirs) {
        // An empty entry would be the beginning of every path and exclude everything.
        if (folder.empty()) continue;
        if (matchMask(path, folder.c_str()) || text.compare(0, folder.size(), folder) == 0) return false;
    }
    std::size_t slash = text.rfind('/');
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    for (const std::string& mask : settings->excludeMasks)
        if (!mask.empty() && matchMask(base.c_str(), mask.c_str())) return false;
    for (const std::string& mask : settings->includeMasks)
        if (matchMask(base.c_str(), mask.c_str())) return true;
    // With no include masks, whatever was not excluded passes.
    return settings->includeMasks.empty();
}

// A failed statfs is reported and then treated like a refused file system; the answer of the
// report is not used.
bool LyrScanner::isScannableFileSystem(const char* path) {
    struct statfs info;
    if (::statfs(path, &info) != 0) {
        reportErrno(path);
        return false;
    }
    long type = static_cast<long>(info.f_type);
    if (type == PROC_MAGIC) return false;
    if (settings->localFs && (type == SMB_MAGIC || type == NCP_MAGIC || type == NFS_MAGIC)) return false;
    return true;
}

// Reaching the limit is already too high: with a limit of 2.5, a load of 2.5 waits and 2.49 does
// not. If no average can be had, the count is below 1, values is not read and the scan goes on.
bool LyrScanner::isLoadTooHigh(double limit) {
    double values[3];
    int count = loadAverages(values, 3);
    return count >= 1 && values[0] >= limit;
}

// Reads one path per line. A line that fails is reported and passed over, unless the report's
// answer is false, which ends the list.
void LyrScanner::scanListFile(const char* listPath) {
    FILE* file = std::fopen(listPath, "r");
    if (file == nullptr) {
        reportErrno(listPath);
        return;
    }
    FileCloser closer{file};
    char line[LIST_LINE];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // Cuts at the first carriage return or line feed, so lists with either kind of line ending
        // work, as does a last line without one.
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') continue;
        struct stat status;
        if (::lstat(line, &status) != 0) {
            if (!reportErrno(line)) return;
            continue;
        }
        std::string resolved;
        if (!resolve(line, &resolved)) {
            if (!reportErrno(line)) return;
            continue;
        }
        // The first lstat tells whether the listed name exists; this one overwrites status with
        // that of the real target, which decides between file and folder.
        if (::lstat(resolved.c_str(), &status) != 0) {
            if (!reportErrno(resolved.c_str())) return;
            continue;
        }
        bool folder = S_ISDIR(status.st_mode);
        if (!folder && !isFileOrDevice(status.st_mode) && !S_ISLNK(status.st_mode)) {
            if (!reportUnscanned(resolved.c_str(), UNSUPPORTED)) return;
            continue;
        }
        if (!onScanFile(resolved.c_str(), static_cast<uint64_t>(status.st_size), folder)) continue;
        if (isFileOrDevice(status.st_mode)) {
            if (!isScannableFileSystem(resolved.c_str())) continue;
            m_Statistics.totalBytes += static_cast<uint64_t>(status.st_size);
            if (!scanObject(resolved.c_str())) return;
        } else if (folder) {
            walkDirectory(resolved.c_str());
        }
    }
}

// Expects a resolved path, as scanPath gives it: a link or a folder is reported here and not
// followed. A refused file system returns false.
bool LyrScanner::scanFile(const char* path) {
    struct stat status;
    if (::lstat(path, &status) != 0) return reportErrno(path);
    if (isFileOrDevice(status.st_mode)) {
        if (!isScannableFileSystem(path)) return false;
        m_Statistics.totalBytes += static_cast<uint64_t>(status.st_size);
        return scanObject(path);
    }
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) return reportUnscanned(path, "not a device or regular file");
    return reportUnscanned(path, UNSUPPORTED);
}

// An entry on the same device as its folder shares a file system that was already accepted, so
// statfs is called just where the device number changes, as at a mount point.
bool LyrScanner::isScannableOn(const std::string& path, uint64_t device, uint64_t knownDevice) {
    return device == knownDevice || isScannableFileSystem(path.c_str());
}

// name is opened relative to folderFd; for a link's target the caller passes AT_FDCWD and the full
// real path. The folder is counted before the filter, so a folder that is turned down is counted
// too.
bool LyrScanner::walkFolderEntry(int folderFd, const char* name, const std::string& resolved, uint64_t size,
                                 uint64_t device, uint64_t parentDevice) {
    if (!settings->recursion || !isScannableOn(resolved, device, parentDevice)) return true;
    ++m_Statistics.folders;
    if (!onScanFile(resolved.c_str(), size, true)) return true;
    if (settings->followSymlinks) visitedDirs.insert(resolved);
    if (scanStopRequested) return false;
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the entry has become a link or a file since
    // its status was read.
    int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return reportErrno(resolved.c_str());
    visitedDirs.insert(resolved);
    // The descriptor now belongs to walkOpenFolder, which closes it. Below this point the given
    // and the real name are the same, even when a link led here.
    return walkOpenFolder(fd, resolved + '/', resolved, device);
}

bool LyrScanner::walkFileEntry(int folderFd, const char* name, const std::string& resolved, uint64_t size,
                               uint64_t device, uint64_t parentDevice) {
    if (!settings->recursion && !isScannableOn(resolved, device, parentDevice)) return true;
    if (!onScanFile(resolved.c_str(), size, false)) return true;
    m_Statistics.totalBytes += size;
    // Without accessByFolder the full path is passed as the name, so the read test goes through
    // every folder of the path again.
    if (!accessByFolder) return scanObjectAt(resolved.c_str(), AT_FDCWD, resolved.c_str());
    return scanObjectAt(resolved.c_str(), folderFd, name);
}

// Starts a walk at a folder, which is not put to the filter here. Names built from the given text
// serve for links and reports, those built from the resolved folder for the files scanned.
bool LyrScanner::walkDirectory(const char* folder) {
    if (!isScannableFileSystem(folder)) return false;
    std::string resolvedFolder;
    if (!resolve(folder, &resolvedFolder)) return reportErrno(folder);
    int fd = ::open(resolvedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return reportErrno(resolvedFolder.c_str());
    visitedDirs.insert(resolvedFolder);
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return reportErrno(resolvedFolder.c_str());
    }
    // The access test uses the real user, while the folder was opened as the effective one. A test
    // relative to the open folder would not see that the real user may not pass the folders above
    // it, so it is used when both are the same.
    accessByFolder = ::getuid() == ::geteuid() && ::getgid() == ::getegid();
    std::string text = folder;
    if (text.empty() || text.back() != '/') text += '/';
    return walkOpenFolder(fd, text, resolvedFolder, static_cast<uint64_t>(status.st_dev));
}

// Takes over fd and closes it on every return. device is that of this folder, against which
// entries are compared.
bool LyrScanner::walkOpenFolder(int fd, const std::string& text, const std::string& real, uint64_t device) {
    FdCloser closer{fd};
    // The root folder already ends in a slash; a second one would make names unlike those kept in
    // visitedDirs.
    const std::string realPrefix = real.back() == '/' ? real : real + '/';
    std::vector<char> entries(DIRENT_BUFFER);
    for (;;) {
        // A folder that cannot be read on ends its entries, as readdir would.
        ssize_t filled = ::getdents64(fd, entries.data(), entries.size());
        if (filled <= 0) return true;
        for (ssize_t offset = 0; offset < filled;) {
            // Records differ in length, so each step goes by d_reclen. The name stays valid
            // through a nested walk because that walk fills a buffer of its own.
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries.data() + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (!walkEntry(fd, name, text, realPrefix, device)) return false;
        }
    }
}

// One entry of an open folder: text and realPrefix are the folder's given
// and real names with a closing slash. False ends the walk.
bool LyrScanner::walkEntry(int fd, const char* name, const std::string& text, const std::string& realPrefix,
                           uint64_t device) {
    const std::string linkPath = text + name;
    struct stat status;
    // PATH_MAX counts the terminator, so a text of that length is already too long. errno is set
    // by hand because reportErrno takes its text from there.
    if (linkPath.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return reportErrno(linkPath.c_str());
    }
    if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return reportErrno(linkPath.c_str());
    bool link = S_ISLNK(status.st_mode);
    bool isFolder = S_ISDIR(status.st_mode);
    std::string resolved;
    struct stat target;
    bool targetKnown = false;
    // Done ahead of the followSymlinks test, so a link that cannot be resolved is reported even
    // when links are not followed.
    if (link) {
        if (!resolveLink(fd, name, linkPath, realPrefix, &resolved, &target, &targetKnown))
            return reportErrno(linkPath.c_str());
    } else {
        resolved = realPrefix + name;
        if (resolved.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return reportErrno(linkPath.c_str());
        }
    }
    if (link && !settings->followSymlinks) return true;
    // visitedDirs holds real folder names. A file is not entered there, so one met both directly
    // and through a link is scanned twice.
    bool visited = (link || isFolder) && visitedDirs.count(resolved) != 0;
    if (isFolder && visited) return true;
    if (!link && !isFolder && !S_ISREG(status.st_mode)) return true;  // devices and other nodes
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (!link) {
        const uint64_t entryDevice = static_cast<uint64_t>(status.st_dev);
        return isFolder ? walkFolderEntry(fd, name, resolved, size, entryDevice, device)
                        : walkFileEntry(fd, name, resolved, size, entryDevice, device);
    }

    if (!targetKnown && ::lstat(resolved.c_str(), &target) != 0) return reportErrno(resolved.c_str());
    if (visited) {
        if (!S_ISDIR(target.st_mode)) return true;
        // A link whose own path contains its target leads back up: /data/a/up pointing to /data is
        // such a loop. A visited folder elsewhere is passed over in silence.
        if (linkPath.find(resolved) != std::string::npos)
            return onScanError(resolved.c_str(), (linkPath + " recursive directory loop detected").c_str());
        return true;
    }
    const uint64_t targetDevice = static_cast<uint64_t>(target.st_dev);
    // Entered before the file system test, so a second link to a refused folder ends at the
    // visited check.
    if (S_ISDIR(target.st_mode)) visitedDirs.insert(resolved);
    if (!isScannableOn(resolved, targetDevice, device)) return true;
    const uint64_t targetSize = static_cast<uint64_t>(target.st_size);
    // The target is reached by its own path, not through this folder.
    if (S_ISDIR(target.st_mode))
        return walkFolderEntry(AT_FDCWD, resolved.c_str(), resolved, targetSize, targetDevice, device);
    if (S_ISREG(target.st_mode))
        return walkFileEntry(AT_FDCWD, resolved.c_str(), resolved, targetSize, targetDevice, device);
    return true;
}
