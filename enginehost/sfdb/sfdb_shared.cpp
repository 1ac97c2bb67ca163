// The shared table: its name, attaching, creating, detaching and
// remapping; the lock file and its record locks.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sfdb/sfdb_state.h"

namespace sfdb {

namespace {

// Gives processes that open the same database one table in shared memory, and a lock file beside
// the database to take turns on it. SFDB_Names derives the mapping's name from the database path,
// SFDB_Attach joins that mapping or maps an existing work file, and SFDB_CreateShared makes a
// table from a given header. The openCount in the shared header rises with each attach and falls
// in SFDB_Detach, and SFDB_CloseState reads it to spot the last user. It is a plain memory word,
// so changes to it need the write lock.
std::string temporaryFolder() {
    char folder[COMPAT_MAX_PATH];
    DWORD length = Compat_GetTempPath(sizeof folder, folder);
    // Both cases give an empty string, which callers take as having no folder. They append file
    // names to the result without adding a separator.
    if (length == 0 || length > 4095) return std::string();
    return std::string(folder, length);
}

std::uint32_t pageSize() {
    SYSTEM_INFO info;
    Compat_GetSystemInfo(&info);
    return info.dwPageSize;
}

int mapView(State* state, std::uint32_t size) {
    void* view = Compat_MapViewOfFile(state->mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) return SFDB_E_IO;
    state->view = static_cast<unsigned char*>(view);
    state->viewSize = size;
    state->header = reinterpret_cast<Header*>(view);
    state->keyOperations = state->header->keySize == KEY_SIZE;
    // The view is already in the state at this point, so the caller has to run SFDB_Detach to
    // unmap it.
    if (!state->keyOperations) return SFDB_E_IO;
    return SFDB_OK;
}

}  // namespace

bool trustedFile(int fd) {
    struct stat status;
    // Asks the open descriptor, not the path, so the answer holds for the very file that is read
    // or locked afterwards.
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & S_IWOTH) == 0;
}

bool headerValid(const Header& h, std::uint32_t maxTableSize) {
    std::uint32_t page = pageSize();
    // At most 12 bits, or 4096 buckets: with pages of 4096 that makes 4096 + 4096 * 4096 =
    // 0x1001000 bytes, just MAX_TABLE_SIZE.
    if (h.magic != MAGIC || h.version != VERSION || h.keySize != KEY_SIZE || h.bits > 12) return false;
    if (h.bucketCount != (1u << h.bits) || h.mask != (h.bits == 0 ? 0u : ~0u << (32 - h.bits))) return false;
    // Together these leave one value for the header area, a single page. A table laid out for
    // another page size is refused here.
    if (h.bucketStride != page || h.headerArea < HEADER_SIZE || h.headerArea % page != 0 || h.headerArea > page)
        return false;
    // The upper bound also keeps the 32-bit sum for the entry size from wrapping.
    if (h.recordSize == 0 || h.recordSize % 4 != 0 || h.recordSize > page) return false;
    if (h.entrySize != h.keySize + h.recordSize + 8 || h.bucketCapacity == 0) return false;
    // Counted in 64 bits, because a large capacity from a file could wrap in 32 and pass as small.
    std::uint64_t bucketBytes = static_cast<std::uint64_t>(h.bucketCapacity) * h.entrySize + 4;
    std::uint64_t total = h.headerArea + static_cast<std::uint64_t>(h.bucketCount) * h.bucketStride;
    return bucketBytes <= h.bucketStride && total == h.totalSize && total <= maxTableSize;
}

void removeStaleWorkFiles() {
    std::string folder = temporaryFolder();
    // Without a folder the pattern would search the current directory.
    if (folder.empty()) return;
    WIN32_FIND_DATA data;
    HANDLE search = Compat_FindFirstFile((folder + "SFDB*.tmp").c_str(), &data);
    if (search == COMPAT_INVALID_HANDLE_VALUE) return;
    do {
        // Only our own leftovers: the folder is shared and names are easy
        // to guess.
        std::string path = folder + data.cFileName;
        struct stat status;
        if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            Compat_DeleteFile(path.c_str());
    } while (Compat_FindNextFile(search, &data));
    Compat_FindClose(search);
}

int SFDB_Names(State* state) {
    removeStaleWorkFiles();
    std::string folder = temporaryFolder();
    if (folder.empty()) return SFDB_E_IO;
    // With no database path the mapping gets no name, so no other process can find the table.
    if (state->dbPath.empty()) {
        char name[COMPAT_MAX_PATH];
        if (!Compat_GetTempFileName(folder.c_str(), "SFDB", 0, name)) return SFDB_E_IO;
        // The call above creates the file to reserve its name, and only the name is wanted.
        Compat_DeleteFile(name);
        state->mappingName.clear();
        state->workPath = name;
        return SFDB_OK;
    }
    std::uint32_t words[4];
    // The digest is over the path text as given, so \"a.db\" and \"./a.db\" lead to two tables;
    // processes that share one must spell the path alike.
    if (!md5Of(state->dbPath.data(), state->dbPath.size(), words)) return SFDB_E_IO;
    char name[16];
    std::snprintf(name, sizeof name, "SFDB%08X", words[0] ^ words[1] ^ words[2] ^ words[3]);
    state->mappingName = name;
    state->workPath = folder + state->mappingName + ".tmp";
    return SFDB_OK;
}

int SFDB_Detach(State* state) {
    if (state->view != nullptr) {
        // Lowered before the unmapping, as the count lives in the view; the test keeps 0 from
        // wrapping round.
        if (state->header != nullptr && state->header->openCount > 0) --state->header->openCount;
        Compat_FlushViewOfFile(state->view, 0);
        Compat_UnmapViewOfFile(state->view);
    }
    // Cleared fields make a second call harmless: it finds no view and does not lower the count
    // again.
    state->view = nullptr;
    state->viewSize = 0;
    state->header = nullptr;
    state->keyOperations = false;
    if (state->mapping != nullptr) Compat_CloseHandle(state->mapping);
    state->mapping = nullptr;
    if (state->workFile != COMPAT_INVALID_HANDLE_VALUE) Compat_CloseHandle(state->workFile);
    state->workFile = COMPAT_INVALID_HANDLE_VALUE;
    removeStaleWorkFiles();
    return SFDB_OK;
}

int SFDB_Attach(State* state) {
    // Gives up an earlier attachment first, or this state would be counted twice.
    SFDB_Detach(state);
    if (SFDB_Names(state) != SFDB_OK) return SFDB_E_IO;
    Header header;
    bool joining = false;
    if (!state->mappingName.empty()) {
        state->mapping = Compat_OpenFileMapping(COMPAT_FILE_MAP_ALL_ACCESS, 0, state->mappingName.c_str());
        if (state->mapping != nullptr) {
            // Only the header is mapped at first, since the size of the full view is known only
            // from its totalSize.
            void* first = Compat_MapViewOfFile(state->mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, HEADER_SIZE);
            if (first == nullptr) {
                SFDB_Detach(state);
                return SFDB_E_IO;
            }
            std::memcpy(&header, first, sizeof header);
            Compat_UnmapViewOfFile(first);
            joining = true;
        }
    }
    // No live mapping was found, so only an existing work file can supply the table. This function
    // makes no empty one; its failure is what sends callers on to SFDB_CreateShared.
    if (state->mapping == nullptr) {
        state->workFile = Compat_CreateFile(state->workPath.c_str(), 0xC0000000u, 0, nullptr, COMPAT_OPEN_EXISTING, 0,
                                            nullptr);
        DWORD got = 0;
        if (state->workFile == COMPAT_INVALID_HANDLE_VALUE ||
            !Compat_ReadFile(state->workFile, &header, sizeof header, &got, nullptr) || got != sizeof header ||
            !headerValid(header, state->maxTableSize)) {
            SFDB_Detach(state);
            return SFDB_E_IO;
        }
        state->mapping = Compat_CreateFileMapping(state->workFile, nullptr, COMPAT_PAGE_READWRITE, 0, header.totalSize,
                                                  state->mappingName.empty() ? nullptr : state->mappingName.c_str());
        if (state->mapping == nullptr) {
            SFDB_Detach(state);
            return SFDB_E_IO;
        }
        // Has to be read right after the mapping call, before another call changes the last error.
        joining = Compat_GetLastError() == COMPAT_ERROR_ALREADY_EXISTS;
    }
    // A table another process made is checked before this one relies on it.
    if (!headerValid(header, state->maxTableSize) || mapView(state, header.totalSize) != SFDB_OK) {
        SFDB_Detach(state);
        return SFDB_E_IO;
    }
    // A table taken from a work file starts at 1, because the count stored there belongs to
    // earlier users.
    state->header->openCount = joining ? state->header->openCount + 1 : 1;
    return SFDB_OK;
}

int SFDB_CreateShared(State* state, const Header& header) {
    SFDB_Detach(state);
    if (SFDB_Names(state) != SFDB_OK) return SFDB_E_IO;
    // The mapping gets the largest size at once although the view covers only totalSize, so a
    // grown table needs just a larger view from SFDB_Remap.
    state->mapping = Compat_CreateFileMapping(COMPAT_INVALID_HANDLE_VALUE, nullptr, COMPAT_PAGE_READWRITE, 0,
                                              state->maxTableSize,
                                              state->mappingName.empty() ? nullptr : state->mappingName.c_str());
    if (state->mapping == nullptr) return SFDB_E_IO;
    bool joined = Compat_GetLastError() == COMPAT_ERROR_ALREADY_EXISTS;
    // For a joined table this is replaced by the header found there, whose sizes then count
    // instead of the caller's.
    Header existing = header;
    if (joined) {
        void* first = Compat_MapViewOfFile(state->mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, HEADER_SIZE);
        if (first == nullptr) {
            SFDB_Detach(state);
            return SFDB_E_IO;
        }
        std::memcpy(&existing, first, sizeof existing);
        Compat_UnmapViewOfFile(first);
    }
    if (!headerValid(existing, state->maxTableSize)) {
        SFDB_Detach(state);
        return SFDB_E_IO;
    }
    void* view = Compat_MapViewOfFile(state->mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, existing.totalSize);
    if (view == nullptr) {
        SFDB_Detach(state);
        return SFDB_E_IO;
    }
    state->view = static_cast<unsigned char*>(view);
    state->viewSize = existing.totalSize;
    state->header = reinterpret_cast<Header*>(view);
    // A joined table already holds entries, so it must not be cleared.
    if (state->zeroFill && !joined) std::memset(view, 0, existing.totalSize);
    if (joined) {
        ++state->header->openCount;
    } else {
        std::memcpy(view, &header, sizeof header);
        // Overwrites the count that came with a header from a file. SFDB_Load takes 1 as the sign
        // that it must fill the table itself.
        state->header->openCount = 1;
    }
    state->keyOperations = state->header->keySize == KEY_SIZE;
    return SFDB_OK;
}

int SFDB_Remap(State* state, std::uint32_t size) {
    if (state->view == nullptr) return SFDB_E_NO_TABLE;
    Compat_FlushViewOfFile(state->view, 0);
    // The new view is made before the old one goes, so a failure leaves the state usable. After
    // success, pointers into the old view, such as buckets, are invalid.
    void* view = Compat_MapViewOfFile(state->mapping, COMPAT_FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) return SFDB_E_IO;
    Compat_UnmapViewOfFile(state->view);
    state->view = static_cast<unsigned char*>(view);
    state->viewSize = size;
    state->header = reinterpret_cast<Header*>(view);
    state->keyOperations = state->header->keySize == KEY_SIZE;
    if (!state->keyOperations) {
        SFDB_Detach(state);
        return SFDB_E_IO;
    }
    return SFDB_OK;
}

int syncView(State* state) {
    if (state->header == nullptr) return SFDB_E_NO_TABLE;
    // Whoever grows the table changes totalSize in the shared header; each process notices by
    // comparing it with the size of its own view.
    if (state->viewSize == state->header->totalSize) return SFDB_OK;
    if (!headerValid(*state->header, state->maxTableSize)) return SFDB_E_IO;
    return SFDB_Remap(state, state->header->totalSize);
}

int SFDB_LockFile(int fd, int type) {
    struct flock lock;
    // Start and length 0 make the lock cover the whole file, however long it is.
    std::memset(&lock, 0, sizeof lock);
    lock.l_whence = SEEK_SET;
    switch (type) {
    case TABLE_WRITE:
        lock.l_type = F_WRLCK;
        break;
    case TABLE_READ:
        lock.l_type = F_RDLCK;
        break;
    case TABLE_RELEASE:
        lock.l_type = F_UNLCK;
        break;
    default:
        errno = EOPNOTSUPP;
        return SFDB_E_LOCK;
    }
    for (;;) {
        // Waits until the lock is free. These locks belong to the process and don't nest: one
        // release, or closing any descriptor of the file, drops the lock whoever took it.
        if (::fcntl(fd, F_SETLKW, &lock) == 0) return SFDB_OK;
        if (errno != EINTR) return SFDB_E_LOCK;
    }
}

int openAndLock(State* state, const std::string& dbPath) {
    if (state->lockFd >= 0) ::close(state->lockFd);
    state->lockFd = -1;
    std::string lockPath = dbPath + "_Lock";
    if (lockPath.size() > 4095) return SFDB_E_IO;
    // The last process to close removes the lock file; one opened just
    // before that removal is no longer the file the others lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0) return SFDB_E_IO;
        if (!trustedFile(fd)) {
            ::close(fd);
            return SFDB_E_IO;
        }
        if (SFDB_LockFile(fd, TABLE_WRITE) != SFDB_OK) {
            ::close(fd);
            return SFDB_E_LOCK;
        }
        struct stat opened, named;
        // Device and inode together identify a file. If they differ, or the name is gone, the lock
        // is on a removed file and the next attempt opens anew.
        if (::fstat(fd, &opened) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            state->lockFd = fd;
            return SFDB_OK;
        }
        ::close(fd);
    }
    return SFDB_E_IO;
}

void SFDB_CloseState(State* state) {
    // Saving comes first, while the table is still attached.
    if ((state->flags & FLAG_SAVE_ON_LAST_CLOSE) != 0 && !state->dbPath.empty() && state->header != nullptr &&
        state->header->openCount == 1)
        SFDB_SaveState(state);
    // Taken anew, since SFDB_SaveState releases the lock when it returns.
    bool locked = state->lockFd >= 0 && SFDB_LockFile(state->lockFd, TABLE_WRITE) == SFDB_OK;
    // The lock file goes with the last process that has the table attached;
    // removing it while others use it would split them onto two files.
    bool last = locked && state->header != nullptr && state->header->openCount == 1 && !state->dbPath.empty();
    // An open that was refused (or failed) attached nothing: with no table
    // shared by anyone either, nobody needs the lock file it made.
    if (locked && state->header == nullptr && !state->dbPath.empty()) last = SFDB_Attach(state) != SFDB_OK;
    SFDB_Detach(state);
    // Removed while the lock is still held; a process waiting in openAndLock then finds that the
    // name has changed and tries again. Closing the descriptor below releases the lock.
    if (last) ::unlink((state->dbPath + "_Lock").c_str());
    if (state->lockFd >= 0) ::close(state->lockFd);
    state->lockFd = -1;
}

}  // namespace sfdb
