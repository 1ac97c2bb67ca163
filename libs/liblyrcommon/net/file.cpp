/*
 * Opens a path and leaves the new descriptor in the Fd_IO base, with close-on-exec set and the
 * object's blocking mode applied.
 */
#include "net/file.h"

#include <fcntl.h>

namespace Net {

int File::open(const char* path, int mode, int permissions) {
    // setDescriptor merely overwrites the number, so a descriptor still held would leak without
    // this.
    close();
    int flags = O_RDONLY;
    if ((mode & READ) && (mode & WRITE))
        flags = O_RDWR;
    else if (mode & WRITE)
        flags = O_WRONLY;
    if (mode & CREATE) flags |= O_CREAT;
    if (mode & TRUNCATE) flags |= O_TRUNC;
    int fd = ::open(path, flags, permissions);
    if (fd < 0) {
        recordSystemError("open(): ");
        return IO_ERROR;
    }
    setDescriptor(fd);
    if (setCloseOnExec(true) != IO_OK) return IO_ERROR;
    if (isBlocking()) return IO_OK;
    return setBlocking(false);
}

}  // namespace Net
