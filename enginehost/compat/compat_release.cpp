// Closing handles: the last reference releases what the record holds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "compat_internal.h"

using namespace compat;

// Frees what the record owns according to its kind, then the record itself. The table slot is left
// alone, so the caller must clear it afterwards or it would point at freed memory.
void compatReleaseRecord(CompatHandle* record) {
    switch (record->kind) {
    case KIND_FILE:
        if (record->fd >= 0) ::close(record->fd);
        break;
    case KIND_MAPPING:
        if (record->name != nullptr) {
            closeNamedObject(record->fd, namedObjectPath(record->name).c_str());
        } else if (record->fd >= 0) {
            ::close(record->fd);
        }
        break;
    case KIND_MUTEX:
    case KIND_SEMAPHORE:
    case KIND_EVENT: {
        const char* path = record->kind == KIND_MUTEX ? record->mutexPath : record->pipePath;
        // makeObject leaves a shared flock on the read end of a named pipe, so the exclusive lock
        // is granted once no other process holds one; the last user then removes the path.
        if (path != nullptr && record->fd >= 0 && ::flock(record->fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path);
        if (record->fd >= 0) ::flock(record->fd, LOCK_UN);
        if (record->fd >= 0) ::close(record->fd);
        if (record->writeFd >= 0) ::close(record->writeFd);
        break;
    }
    default:
        if (record->fd >= 0) ::close(record->fd);
        if (record->writeFd >= 0) ::close(record->writeFd);
        break;
    }
    std::free(record->name);
    std::free(record->mutexPath);
    std::free(record->pipePath);
    delete record;
}

BOOL Compat_CloseHandle(HANDLE handle) {
    Compat_SetLastError(0);
    CompatHandle* record = lookup(handle);
    if (record == nullptr) {
        Compat_SetLastError(COMPAT_ERROR_INVALID_HANDLE);
        return 0;
    }
    // makeObject raises the count when it hands out a held object again, so two opens need two
    // closes.
    if (--record->refCount > 0) return 1;
    compatReleaseRecord(record);
    *static_cast<CompatHandle**>(handle) = nullptr;
    return 1;
}
