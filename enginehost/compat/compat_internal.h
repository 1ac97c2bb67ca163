// Shared state of the compatibility layer: the handle table, the error map,
// the temporary folder and the files of named objects.
#ifndef LYR_ENGINEHOST_COMPAT_COMPAT_INTERNAL_H
#define LYR_ENGINEHOST_COMPAT_COMPAT_INTERNAL_H

#include <sys/stat.h>

#include <string>

#include "compat.h"

namespace compat {

enum HandleKind { KIND_MUTEX = 0, KIND_SEMAPHORE = 1, KIND_EVENT = 2, KIND_THREAD = 3, KIND_FILE = 4, KIND_MAPPING = 5 };

// One slot's record. Kinds 0 to 3 keep their state in a pipe (read end
// `fd`, write end `writeFd`); a file keeps its descriptor; a mapping its
// backing file's descriptor (or -1) and its name.
struct CompatHandle {
    int kind = KIND_FILE;
    int fd = -1;
    int writeFd = -1;
    char* name = nullptr;     // mapping: the object's name
    bool manualReset = false; // event
    char* mutexPath = nullptr;
    LONG maximumCount = 0;    // semaphore
    char* pipePath = nullptr; // semaphore and event
    int refCount = 1;
};

// Takes the lowest free slot for a new record of that kind; null when all
// slots are taken (last error 8).
HANDLE allocateHandle(int kind, CompatHandle** record);
// The record a handle designates, or null.
CompatHandle* lookup(HANDLE handle);
// The record when it is of that kind; else null with last error 6.
CompatHandle* lookupKind(HANDLE handle, int kind);
// Frees a record and empties its slot without any release work.
void discardHandle(HANDLE handle);
// Index of the slot a handle designates.
std::size_t slotIndex(HANDLE handle);
HANDLE handleAt(std::size_t index);

// Sets the last error from errno (the layer's map) and returns it.
DWORD setErrorFromErrno(int error);
DWORD mapErrno(int error);

const std::string& tempDirectory();
// Temporary folder + "libcompat_" + name, cut to at most 4095 characters.
std::string namedObjectPath(const std::string& name);

// A layer time from seconds.
FILETIME layerTime(time_t seconds);
// Attributes of a status as directory searches report them.
DWORD attributesOf(const struct stat& status, const char* name);

// Opens the file of a named object. The file must belong to the effective
// user (else EACCES and the file stays). `create`: a new file is made under
// a private name, sized, locked shared and only then linked into place, so
// nobody sees it unlocked; an existing file is joined (`existed` true)
// unless no other process holds it, when it is removed and made anew. Without
// `create` a stale file is removed and ENOENT reported. On success the
// descriptor holds a shared flock. Returns -1 with errno on failure.
int openNamedObject(const std::string& path, bool create, bool readWrite, off_t size, bool* existed);
// Release of a named object's descriptor: the last holder removes its file.
void closeNamedObject(int fd, const char* path);
// True when the descriptor's file belongs to the effective user; else errno
// is EACCES.
bool ownedByUs(int fd);

}  // namespace compat

#endif
