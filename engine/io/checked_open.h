// Files opened as one checked descriptor. A name is looked at once: the
// descriptor it opened is what is checked, read and written, so nothing put
// in the name's place afterwards (a link, a FIFO, a device) is ever used.
#ifndef LYR_IO_CHECKED_OPEN_H
#define LYR_IO_CHECKED_OPEN_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "io/lyrio.h"

struct CachedFile;

// Opens a path that must name a regular file, checking the descriptor it
// opened (never the name again): opened without waiting (a FIFO or device
// put in its place cannot block), refused unless regular (errno EISDIR or
// EINVAL), then made blocking. flags as for open(2), O_NOFOLLOW included
// where a link must not be followed. *info, when given, gets its state.
int openRegularFile(const char* path, int flags, struct stat* info = nullptr);

// Writes all of the bytes; false on a failure.
bool writeFully(int fd, const void* data, std::size_t size);

// A cached file over an open descriptor, which it owns from now on (closed
// here on failure); invalid() on failure.
CachedFile* cachedFileOver(const char* path, int descriptor, std::uint32_t access = lyrio::ACCESS_READ_WRITE);
// The same for a descriptor just opened (at offset 0) whose state the caller
// read with fstat: its size is taken from there. A file of 4 GiB - 1 bytes
// or more is refused (errno EFBIG).
CachedFile* cachedFileOver(const char* path, int descriptor, const struct stat& info);

#endif
