// Directory searches with shell wildcards.
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "compat_internal.h"

using namespace compat;

namespace {

// Enumerates the entries of one folder whose names match a wildcard and fills a find record for
// each. Compat_FindFirstFile splits the pattern, opens the folder and takes its first match
// through Compat_FindNextFile, so both deliver entries the same way. The handle is the
// heap-allocated search record itself, and the position lives in its directory stream. A
// successful first call must therefore be paired with one Compat_FindClose, after which the handle
// is dead.
struct SearchRecord {
    DIR* directory = nullptr;
    std::string folder;   // at most 4095 characters
    std::string pattern;  // at most 4094 characters
};

void splitPattern(const char* text, std::string* folder, std::string* pattern) {
    const char* slash = std::strrchr(text, '/');
    if (slash == nullptr) {
        *folder = ".";
        *pattern = text;
    } else {
        *folder = slash == text ? std::string("/") : std::string(text, static_cast<std::size_t>(slash - text));
        *pattern = slash + 1;
    }
    if (folder->size() > COMPAT_MAX_PATH - 1) folder->resize(COMPAT_MAX_PATH - 1);
    if (pattern->size() > COMPAT_MAX_PATH - 2) pattern->resize(COMPAT_MAX_PATH - 2);
}

void fillFromStatus(const SearchRecord& search, WIN32_FIND_DATA* data) {
    // A joined path longer than a path may be is examined from the folder's
    // descriptor, so no name is ever cut.
    struct stat status;
    // Flag 0 follows symbolic links, so a link reports its target. On failure the entry keeps its
    // name and zeroed fields, and the search still returns it.
    if (::fstatat(dirfd(search.directory), data->cFileName, &status, 0) != 0) {
        setErrorFromErrno(errno);
        return;
    }
    data->dwFileAttributes = attributesOf(status, data->cFileName);
    data->ftCreationTime = layerTime(status.st_ctime);
    data->ftLastAccessTime = layerTime(status.st_atime);
    data->ftLastWriteTime = layerTime(status.st_mtime);
    // A size of 5368709120 bytes is stored as high 1 and low 1073741824.
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(status.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(status.st_size);
}

}  // namespace

HANDLE Compat_FindFirstFile(const char* pattern, WIN32_FIND_DATA* data) {
    Compat_SetLastError(0);
    if (pattern == nullptr || data == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    SearchRecord* search = new (std::nothrow) SearchRecord;
    if (search == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_NOT_ENOUGH_MEMORY);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    splitPattern(pattern, &search->folder, &search->pattern);
    search->directory = ::opendir(search->folder.c_str());
    if (search->directory == nullptr) {
        setErrorFromErrno(errno);
        delete search;
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    if (!Compat_FindNextFile(search, data)) {
        ::closedir(search->directory);
        delete search;
        // Set last, because the failed step has already left its own "no more files" code.
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return COMPAT_INVALID_HANDLE_VALUE;
    }
    return search;
}

BOOL Compat_FindNextFile(HANDLE handle, WIN32_FIND_DATA* data) {
    Compat_SetLastError(0);
    if (handle == nullptr || handle == COMPAT_INVALID_HANDLE_VALUE || data == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* search = static_cast<SearchRecord*>(handle);
    std::memset(data, 0, sizeof *data);
    while (struct dirent* entry = ::readdir(search->directory)) {
        // With flags 0 a leading period is not special, so "*" also matches "." and "..".
        if (::fnmatch(search->pattern.c_str(), entry->d_name, 0) != 0) continue;
        // The copy stops one byte short of the buffer; the memset above supplies the terminator.
        std::strncpy(data->cFileName, entry->d_name, sizeof data->cFileName - 1);
        fillFromStatus(*search, data);
        return 1;
    }
    Compat_SetLastError(COMPAT_ERROR_NO_MORE_FILES);
    return 0;
}

BOOL Compat_FindClose(HANDLE handle) {
    if (handle == nullptr || handle == COMPAT_INVALID_HANDLE_VALUE) return 1;
    auto* search = static_cast<SearchRecord*>(handle);
    ::closedir(search->directory);
    delete search;
    return 1;
}
