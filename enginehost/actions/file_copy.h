// The byte copy of backups and cross-device moves.
#ifndef ENGINEHOST_ACTIONS_FILE_COPY_H
#define ENGINEHOST_ACTIONS_FILE_COPY_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace ActionFiles {

// Creates a new file for a copy: exclusive, never through a symbolic link,
// with the source's permission bits less set-user-id and set-group-id (the
// process umask applies). -1 with errno on failure.
int createCopyTarget(const char* path, mode_t sourceMode, int accessMode);
// The same for name in the folder descriptor folder.
int createCopyTargetAt(int folder, const char* name, mode_t sourceMode, int accessMode);

// Writes every byte, retrying interrupted and partial writes.
bool writeAll(int fd, const char* data, size_t size);

// Copies in blocks until a read comes back short; a failed read ends the copy.
// Answers the bytes written.
int64_t copyBlocks(int from, int to);

// Copies as copyBlocks does and flushes the copy to disk: true only when
// exactly `expected` bytes were written and are on the disk, so a caller may
// then drop or change the original.
bool copyDurably(int from, int to, int64_t expected);

// Whether new folders may be writable by group and others: not for root.
mode_t newFolderMode();

}  // namespace ActionFiles

#endif
