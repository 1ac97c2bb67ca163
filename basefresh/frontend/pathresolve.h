// Joining a relative path to a folder, and sorting out which part of a
// folder, file and relative path names a folder and which a file.
#ifndef LYR_BASEFRESH_FRONTEND_PATHRESOLVE_H
#define LYR_BASEFRESH_FRONTEND_PATHRESOLVE_H

#include <stddef.h>

namespace VXUPD {

// Longest path resolvePath gives (its buffer holds one byte more).
constexpr size_t RESOLVED_PATH_MAX = 4094;

// The relative path joined to the base folder with "/", "./" and "../" folded
// (an absolute relative path starts from "/"). Null when either is empty, a
// "../" would climb above the start, or the result would exceed
// RESOLVED_PATH_MAX (errno ENAMETOOLONG). The result is malloc'd.
char* resolvePath(const char* relativePath, const char* baseFolder);

// What resolveLocation found; the texts it updates are malloc'd and may be
// replaced (the old text is freed).
enum LocationCode {
    LOCATION_UNRESOLVED = 0,
    LOCATION_FOLDER_NOT_DIRECTORY = 1,
    LOCATION_RELATIVE_IS_FILE = 2,
    LOCATION_RELATIVE_IS_FOLDER = 3,
    LOCATION_RELATIVE_UNREACHABLE = 4,
    LOCATION_FILE_IS_FILE = 5,
    LOCATION_FILE_IS_FOLDER = 6,
    LOCATION_FILE_IN_FOLDER = 7,
    LOCATION_FILE_UNREACHABLE = 9,
};

// Works on the folder, file and relative path texts: see LocationCode. The
// folder always ends in "/" afterwards (when it is not null).
int resolveLocation(char** folder, char** file, char** relativePath);

}  // namespace VXUPD

#endif
