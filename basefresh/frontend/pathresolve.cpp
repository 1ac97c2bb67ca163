/*
 * Joins paths as text and then asks the file system what they name. resolvePath folds the relative
 * path into the base folder one part at a time, using climb for "../". resolveLocation tries the
 * relative path first and looks at the file text only when that is empty; it tests the joined path
 * with isDirectory and rewrites the caller's folder and file to match. Ownership passes through
 * replaceText, which frees the old text, so the texts handed in must be malloc'd or null.
 */
#include "frontend/pathresolve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/fileutils.h"
#include "frontend/textutils.h"

namespace VXUPD {

namespace {

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void replaceText(char** slot, char* text) {
    std::free(*slot);
    *slot = text;
}

// Removes the last folder of the result; false when there is none.
bool climb(std::string& result) {
    // The trailing slash goes first so that rfind finds the one before the last folder: "/a/b/"
    // becomes "/a/b" and then "/a/". For "/" and for "abc/" nothing is left to climb to.
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    const size_t slash = result.rfind('/');
    if (slash == std::string::npos || result == "/") return false;
    result.erase(slash + 1);
    return true;
}

}  // namespace

char* resolvePath(const char* relativePath, const char* baseFolder) {
    if (isEmptyText(relativePath) || isEmptyText(baseFolder)) return nullptr;
    if (std::strlen(relativePath) + std::strlen(baseFolder) > RESOLVED_PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::string work(baseFolder);
    if (work.back() != '/') work += '/';
    std::string relative(relativePath);
    // The loop recognizes these two by their slash; without it they would be appended as names.
    if (relative == "." || relative == "..") relative += '/';

    std::string result;
    size_t at = 0;
    if (relative[0] == '/') {
        result = "/";
        at = 1;
    } else {
        result = work;
    }
    // With base "/srv/base" and "../x/./y" the result goes from "/srv/base/" to "/srv/", "/srv/x"
    // and "/srv/x/y". A slash after the last name is dropped.
    while (at < relative.size()) {
        if (relative[at] == '/') {
            ++at;
        } else if (relative.compare(at, 3, "../") == 0) {
            if (!climb(result)) return nullptr;
            at += 3;
        } else if (relative.compare(at, 2, "./") == 0) {
            at += 2;
        } else {
            size_t end = relative.find('/', at);
            if (end == std::string::npos) end = relative.size();
            if (result.back() != '/') result += '/';
            result.append(relative, at, end - at);
            at = end;
        }
        if (result.size() > RESOLVED_PATH_MAX) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
    }
    return copyText(result);
}

int resolveLocation(char** folder, char** file, char** relativePath) {
    if (folder == nullptr || file == nullptr || relativePath == nullptr) return LOCATION_UNRESOLVED;
    int code = LOCATION_UNRESOLVED;
    if (!isEmptyText(*relativePath)) {
        if (isDirectory(*folder) == 0) {
            code = LOCATION_FOLDER_NOT_DIRECTORY;
        } else if (char* resolved = resolvePath(*relativePath, *folder)) {
            const int kind = isDirectory(resolved);
            if (kind == 0) {
                std::free(resolved);
                // The file gets the relative path as it was given, not the resolved one, because
                // the folder it is relative to stays unchanged.
                if (char* copy = ::strdup(*relativePath)) {
                    replaceText(file, copy);
                    code = LOCATION_RELATIVE_IS_FILE;
                }
            } else if (kind == 1) {
                // The folder takes over the resolved text here, so it is not freed as in the other
                // branches.
                replaceText(folder, resolved);
                replaceText(file, nullptr);
                code = LOCATION_RELATIVE_IS_FOLDER;
            } else {
                std::free(resolved);
                code = LOCATION_RELATIVE_UNREACHABLE;
            }
        }
    } else if (!isEmptyText(*file)) {
        if (char* resolved = resolvePath(*file, *folder)) {
            const std::string path(resolved);
            // A resolved path holds at least one slash, so rfind succeeds: "/srv/a.txt" splits at
            // 4 into "/srv/" and "a.txt".
            const size_t slash = path.rfind('/');
            const std::string parent = path.substr(0, slash + 1);
            const std::string lastName = path.substr(slash + 1);
            const int kind = isDirectory(resolved);
            if (kind == 1) {
                replaceText(folder, resolved);
                replaceText(file, nullptr);
                code = LOCATION_FILE_IS_FOLDER;
            } else {
                std::free(resolved);
                // With kind 0 the parent is taken as a folder without a test; with kind 2 the path
                // may be a file still to be created, so the parent decides.
                const int parentKind = kind == 0 ? 1 : isDirectory(parent.c_str());
                // Both copies are made before either text is replaced, so a failed allocation
                // leaves folder and file as a matching pair.
                char* newFolder = parentKind == 1 ? copyText(parent) : nullptr;
                char* newFile = parentKind != 2 ? copyText(lastName) : nullptr;
                if ((parentKind == 1 && newFolder == nullptr) || (parentKind != 2 && newFile == nullptr)) {
                    std::free(newFolder);
                    std::free(newFile);
                } else if (parentKind == 2) {
                    replaceText(file, nullptr);
                    code = LOCATION_FILE_UNREACHABLE;
                } else {
                    if (parentKind == 1) replaceText(folder, newFolder);
                    replaceText(file, newFile);
                    code = kind == 0 ? LOCATION_FILE_IS_FILE : parentKind == 1 ? LOCATION_FILE_IN_FOLDER
                                                                               : LOCATION_UNRESOLVED;
                }
            }
        }
    }
    // This runs for the unresolved cases too. An empty folder text becomes "/", and if the copy
    // fails the old text stays.
    if (*folder != nullptr) {
        const size_t length = std::strlen(*folder);
        if (length == 0 || (*folder)[length - 1] != '/') {
            std::string withSlash(*folder);
            withSlash += '/';
            if (char* copy = copyText(withSlash)) replaceText(folder, copy);
        }
    }
    return code;
}

}  // namespace VXUPD
