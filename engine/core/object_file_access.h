// The object's file: opened for examination, told apart from any file put in
// its place, deleted or changed back to read-only only while its name still
// holds it. The path may have been replaced since it was examined (by a link
// to another file, or another file altogether), so it is never followed
// through a link and touched only as the same file (device and inode).
#ifndef LYR_CORE_OBJECT_FILE_ACCESS_H
#define LYR_CORE_OBJECT_FILE_ACCESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "io/checked_open.h"

struct CachedFile;

// What tells the examined file from any other, and from itself rewritten.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

// The identity of an open cached file; unknown for a file held in memory.
FileIdentity identityOf(CachedFile* file);
// The identity of the file whose state fstat gave.
FileIdentity identityFrom(const struct stat& info);

// The same file (device and inode) as the identity names.
bool sameFile(const FileIdentity& identity, const struct stat& info);
// The same file with the same size and modification time.
bool unchangedFile(const FileIdentity& identity, const struct stat& info);

// The identity the top-level object's file had when the scan opened it, kept
// for the container steps, which write back into that file. unknown for any
// other file.
void rememberExaminedFile(CachedFile* file, const FileIdentity& identity);
void forgetExaminedFile(CachedFile* file);
FileIdentity examinedIdentity(CachedFile* file);

// The caller of a scan hands over the descriptor it opened and checked for
// the path: the object scan's first open of that path takes it instead of
// opening the name again. Withdrawn (closed when not taken) after the scan.
// `info` is the descriptor's state as the caller read it with fstat.
void offerOpenedFile(const char* path, int descriptor, const struct stat& info);
void withdrawOpenedFile();

// Opens the path for reading as a cached file (a regular file only, see
// openRegularFile, or the descriptor offered for it); invalid() on failure.
// The file's identity, when asked for, comes from the state read at opening.
CachedFile* openForReading(const char* path, FileIdentity* identity = nullptr);

// Deletes the examined file: with a known identity only while the path still
// names that regular file (a file put in its place is left alone). A failed
// delete of a read-only file is tried again without the attribute. 1 when
// deleted.
int deleteExaminedFile(const char* path, const FileIdentity& identity);

#endif
