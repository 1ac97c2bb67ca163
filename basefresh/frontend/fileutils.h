// Whole-file reading and writing, folder tests and listings, and access
// checks that explain a refusal.
#ifndef LYR_BASEFRESH_FRONTEND_FILEUTILS_H
#define LYR_BASEFRESH_FRONTEND_FILEUTILS_H

#include <dirent.h>
#include <stddef.h>

namespace VXUPD {

// Longest folder + name that isDirectoryEntry takes.
constexpr size_t DIRECTORY_ENTRY_MAX = 1026;

// 1 when the path opens as a folder, 0 when it is not one (ENOTDIR), 2 on any
// other failure (missing, no permission).
int isDirectory(const char* path);

// isDirectory of folder + "/" + name (the "/" only when the folder lacks
// it); 2 with ENAMETOOLONG when folder and name exceed DIRECTORY_ENTRY_MAX.
int isDirectoryEntry(const char* folder, const char* name);

// Reads the whole file opened with the flags (plus O_NONBLOCK) into a new
// NUL-terminated buffer and returns its size; -1 on any failure (nothing
// allocated then) and for files of 2 GiB or more.
int readWholeFile(const char* path, int flags, char** buffer);

// Writes the text to the file opened with the flags (a created file gets mode
// 0644). 0 when the write and the close succeed; -2 when the open fails with
// ENOENT; -1 otherwise.
int writeWholeFile(const char* path, int flags, const char* text);

// Lists the folder ("." and ".." included) into a new array of new texts and
// returns their number, or -1 (errno kept). Entries the filter returns 0 for
// are left out. With a compare function (qsort over char* entries) the names
// are sorted, folders and entries that cannot be opened first.
int listDirectory(const char* folder, char*** names, int (*filter)(const struct dirent*),
                  int (*compare)(const void*, const void*));

// 0 when access(path, MODE) succeeds; otherwise -1, and the reason is
// appended to the message buffer (of messageSize bytes, NUL included) as far
// as it fits.
int checkReadAccess(const char* path, char* message, size_t messageSize);
int checkWriteAccess(const char* path, char* message, size_t messageSize);
int checkExecuteAccess(const char* path, char* message, size_t messageSize);

}  // namespace VXUPD

#endif
