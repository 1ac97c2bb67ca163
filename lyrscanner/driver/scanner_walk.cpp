// Path arguments, masks, the list file and the directory walk.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>

#include "mask/match_mask.h"
#include "lyrscanner/driver/lyr_scanner.h"

namespace {

constexpr long PROC_MAGIC = 0x9FA0;
constexpr long SMB_MAGIC = 0x517B;
constexpr long NCP_MAGIC = 0x564C;
constexpr long NFS_MAGIC = 0x6969;
constexpr std::size_t LIST_LINE = 1024;
constexpr char MASK_CHARACTERS[] = "[]*^";
constexpr char UNSUPPORTED[] = "unsupported file type";

bool resolve(const char* path, std::string* resolved) {
    char buffer[PATH_MAX];
    if (::realpath(path, buffer) == nullptr) return false;
    *resolved = buffer;
    return true;
}

bool isFileOrDevice(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISCHR(mode); }

struct DirCloser {
    ~DirCloser() { ::closedir(dir); }
    DIR* dir;
};

struct FileCloser {
    ~FileCloser() { std::fclose(file); }
    FILE* file;
};

}  // namespace

bool LyrScanner::reportErrno(const char* path) { return onScanError(path, std::strerror(errno)); }

bool LyrScanner::onScanFile(const char* path, uint64_t, bool) { return isIncluded(path); }

bool LyrScanner::scanPath(const char* argument) {
    struct stat status;
    bool found = ::lstat(argument, &status) == 0;
    if (found && (isFileOrDevice(status.st_mode) || S_ISLNK(status.st_mode))) {
        std::string resolved;
        if (!resolve(argument, &resolved)) return reportErrno(argument);
        struct stat target;
        if (::lstat(resolved.c_str(), &target) != 0) return reportErrno(resolved.c_str());
        if (isFileOrDevice(target.st_mode)) {
            if (!onScanFile(resolved.c_str(), static_cast<uint64_t>(target.st_size), false)) return true;
            return scanFile(resolved.c_str());
        }
        if (!S_ISDIR(target.st_mode)) return onScanError(argument, UNSUPPORTED);
    } else if (found && !S_ISDIR(status.st_mode)) {
        return onScanError(argument, UNSUPPORTED);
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

bool LyrScanner::isIncluded(const char* path) {
    const std::string text = path;
    for (const std::string& folder : settings->excludeDirs) {
        if (folder.empty()) continue;
        if (matchMask(path, folder.c_str()) || text.compare(0, folder.size(), folder) == 0) return false;
    }
    std::size_t slash = text.rfind('/');
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    for (const std::string& mask : settings->excludeMasks)
        if (!mask.empty() && matchMask(base.c_str(), mask.c_str())) return false;
    for (const std::string& mask : settings->includeMasks)
        if (matchMask(base.c_str(), mask.c_str())) return true;
    return settings->includeMasks.empty();
}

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

bool LyrScanner::isLoadTooHigh(double limit) {
    double values[3];
    int count = loadAverages(values, 3);
    return count >= 1 && values[0] >= limit;
}

void LyrScanner::scanListFile(const char* listPath) {
    FILE* file = std::fopen(listPath, "r");
    if (file == nullptr) {
        reportErrno(listPath);
        return;
    }
    FileCloser closer{file};
    char line[LIST_LINE];
    while (std::fgets(line, sizeof line, file) != nullptr) {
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
        if (::lstat(resolved.c_str(), &status) != 0) {
            if (!reportErrno(resolved.c_str())) return;
            continue;
        }
        bool folder = S_ISDIR(status.st_mode);
        if (!folder && !isFileOrDevice(status.st_mode) && !S_ISLNK(status.st_mode)) {
            if (!onScanError(resolved.c_str(), UNSUPPORTED)) return;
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

bool LyrScanner::scanFile(const char* path) {
    struct stat status;
    if (::lstat(path, &status) != 0) return reportErrno(path);
    if (isFileOrDevice(status.st_mode)) {
        if (!isScannableFileSystem(path)) return false;
        m_Statistics.totalBytes += static_cast<uint64_t>(status.st_size);
        return scanObject(path);
    }
    if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) return onScanError(path, "not a device or regular file");
    return onScanError(path, UNSUPPORTED);
}

bool LyrScanner::walkFolderEntry(const std::string& resolved, uint64_t size) {
    if (!settings->recursion || !isScannableFileSystem(resolved.c_str())) return true;
    ++m_Statistics.folders;
    if (!onScanFile(resolved.c_str(), size, true)) return true;
    if (settings->followSymlinks) visitedDirs.insert(resolved);
    if (scanStopRequested) return false;
    return walkDirectory(resolved.c_str());
}

bool LyrScanner::walkFileEntry(const std::string& resolved, uint64_t size) {
    if (!settings->recursion && !isScannableFileSystem(resolved.c_str())) return true;
    if (!onScanFile(resolved.c_str(), size, false)) return true;
    m_Statistics.totalBytes += size;
    return scanObject(resolved.c_str());
}

bool LyrScanner::walkDirectory(const char* folder) {
    if (!isScannableFileSystem(folder)) return false;
    std::string resolvedFolder;
    if (!resolve(folder, &resolvedFolder)) return reportErrno(folder);
    DIR* dir = ::opendir(resolvedFolder.c_str());
    if (dir == nullptr) return reportErrno(resolvedFolder.c_str());
    DirCloser closer{dir};
    visitedDirs.insert(resolvedFolder);
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';

    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string linkPath = prefix + entry->d_name;
        struct stat status;
        if (::lstat(linkPath.c_str(), &status) != 0) {
            if (!reportErrno(linkPath.c_str())) return false;
            continue;
        }
        std::string resolved;
        if (!resolve(linkPath.c_str(), &resolved)) {
            if (!reportErrno(linkPath.c_str())) return false;
            continue;
        }
        bool link = S_ISLNK(status.st_mode);
        bool isFolder = S_ISDIR(status.st_mode);
        if (link && !settings->followSymlinks) continue;
        bool visited = (link || isFolder) && visitedDirs.count(resolved) != 0;
        if (isFolder && visited) continue;
        if (!link && !isFolder && !S_ISREG(status.st_mode)) continue;  // devices and other nodes

        if (link) {
            struct stat target;
            if (::lstat(resolved.c_str(), &target) != 0) {
                if (!reportErrno(resolved.c_str())) return false;
                continue;
            }
            if (visited) {
                if (!S_ISDIR(target.st_mode)) continue;
                if (linkPath.find(resolved) != std::string::npos &&
                    !onScanError(resolved.c_str(), (linkPath + " recursive directory loop detected").c_str()))
                    return false;
                continue;
            }
            if (S_ISDIR(target.st_mode)) visitedDirs.insert(resolved);
            if (!isScannableFileSystem(resolved.c_str())) continue;
            status = target;
            isFolder = S_ISDIR(target.st_mode);
            if (!isFolder && !S_ISREG(target.st_mode)) continue;
        }
        uint64_t size = static_cast<uint64_t>(status.st_size);
        if (!(isFolder ? walkFolderEntry(resolved, size) : walkFileEntry(resolved, size))) return false;
    }
    return true;
}
