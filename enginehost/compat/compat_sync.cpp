// Mutexes, semaphores and events whose state lives in a pipe: a connected
// socket pair when unnamed, a FIFO in the temporary folder when named (so
// other processes share it), and the waits over them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat_internal.h"

using namespace compat;

namespace {

// Indexed by the kind value in fifoPath, so the order must match the values of the mutex,
// semaphore and event kinds.
const char* const SUFFIXES[] = {"_mutex", "_semaphore", "_event"};
constexpr int DRAIN_LIMIT = 100;

// Null for an unnamed object, which is how the lock functions and findHeld tell the two sorts
// apart.
const char* pathOf(const CompatHandle* record) {
    return record->kind == KIND_MUTEX ? record->mutexPath : record->pipePath;
}

// Only the part after the last slash counts: a mutex called "a/b/job" becomes "job_mutex". The
// suffix keeps a mutex and an event of the same name on separate pipes.
std::string fifoPath(int kind, const char* name) {
    const char* last = std::strrchr(name, '/');
    return namedObjectPath(std::string(last != nullptr ? last + 1 : name) + SUFFIXES[kind]);
}

// Whole-file lock on a named object's pipe, so processes take and put its
// state one at a time; unnamed objects need none.
bool lockPipe(const CompatHandle* record, bool wait) {
    if (pathOf(record) == nullptr) return true;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        // The lock goes on the write end because a write lock needs a descriptor that is open for
        // writing.
        if (::fcntl(record->writeFd, wait ? F_SETLKW : F_SETLK, &lock) == 0) return true;
        if (errno == EINTR && wait) continue;
        // EAGAIN and EACCES are how F_SETLK reports a lock held by another process. Other errors
        // count as locked, so the object stays usable without one.
        return errno != EAGAIN && errno != EACCES;  // a file system without locks
    }
}

void unlockPipe(const CompatHandle* record) {
    if (pathOf(record) == nullptr) return;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(record->writeFd, F_SETLK, &lock);
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    ssize_t got;
    do got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// A write may accept part of the data, so the rest is sent in further rounds. A named pipe's write
// end is non-blocking, so a full pipe gives false instead of a wait.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Depends on the read end being non-blocking: on an empty pipe the read returns at once and
// nothing changes.
void drain(int fd) {
    char scratch[DRAIN_LIMIT];
    readSome(fd, scratch, sizeof scratch);
}

bool putLocked(const CompatHandle* record, const void* data, std::size_t size) {
    lockPipe(record, true);
    bool good = writeAll(record->writeFd, data, size);
    unlockPipe(record);
    return good;
}

// Takes the object once its pipe lock is held.
bool takeLocked(const CompatHandle* record) {
    switch (record->kind) {
    case KIND_SEMAPHORE: {
        // The pipe holds the whole count as one value. Taking from 3 reads 3 and writes back 2;
        // taking from 1 writes nothing, so the pipe is empty and polls as not ready.
        LONG count = 0;
        if (readSome(record->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return false;
        if (count > 1) {
            LONG left = count - 1;
            writeAll(record->writeFd, &left, sizeof left);
        }
        return true;
    }
    case KIND_EVENT: {
        char bytes[DRAIN_LIMIT];
        // An auto-reset event swallows the waiting bytes together, so several sets release one
        // waiter. A manual-reset event reads one byte and puts it back, so it stays signalled for
        // the next waiter.
        ssize_t got = readSome(record->fd, bytes, record->manualReset ? 1 : sizeof bytes);
        if (got <= 0) return false;
        if (record->manualReset) writeAll(record->writeFd, bytes, static_cast<std::size_t>(got));
        return true;
    }
    default: {
        // A mutex is free while its byte lies in the pipe; whoever reads the byte owns it.
        char byte;
        return readSome(record->fd, &byte, 1) == 1;
    }
    }
}

// Does not wait for the lock. False means that another process holds the lock or has already taken
// the state, and WaitForAnyObjects then polls again.
bool take(const CompatHandle* record) {
    if (!lockPipe(record, false)) return false;
    bool taken = takeLocked(record);
    unlockPipe(record);
    return taken;
}

// Looks for a named object this process already holds, so that a second open shares the record and
// its descriptors instead of opening the pipe again.
CompatHandle* findHeld(int kind, const std::string& path) {
    for (std::size_t i = 0; i < COMPAT_HANDLE_SLOTS; ++i) {
        CompatHandle* record = lookup(handleAt(i));
        if (record != nullptr && record->kind == kind && pathOf(record) != nullptr && path == pathOf(record))
            return record;
    }
    return nullptr;
}

HANDLE heldHandle(const CompatHandle* record) {
    for (std::size_t i = 0; i < COMPAT_HANDLE_SLOTS; ++i)
        if (lookup(handleAt(i)) == record) return handleAt(i);
    return nullptr;
}

// Undoes a half-built object. The error comes in as a value and is set last, because the calls in
// between may change errno. The paths are nulled so the record holds no freed pointers when
// discardHandle runs.
void failWith(HANDLE handle, CompatHandle* record, int error) {
    if (record->fd >= 0) ::close(record->fd);
    if (record->writeFd >= 0) ::close(record->writeFd);
    std::free(record->mutexPath);
    std::free(record->pipePath);
    record->mutexPath = record->pipePath = nullptr;
    discardHandle(handle);
    setErrorFromErrno(error);
}

// Makes or joins a synchronisation object. `isNew` tells the caller to write
// the initial state. Null on failure with the last error set.
HANDLE makeObject(int kind, const char* name, bool create, bool* isNew) {
    *isNew = false;
    std::string path;
    if (name != nullptr) {
        path = fifoPath(kind, name);
        // A held object is shared: the count goes up and isNew stays false, so the creating call
        // does not write the initial state a second time.
        if (CompatHandle* held = findHeld(kind, path)) {
            ++held->refCount;
            if (create) Compat_SetLastError(COMPAT_ERROR_ALREADY_EXISTS);
            return heldHandle(held);
        }
    } else if (!create) {
        Compat_SetLastError(COMPAT_ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    CompatHandle* record = nullptr;
    HANDLE handle = allocateHandle(kind, &record);
    if (handle == nullptr) return nullptr;

    if (name == nullptr) {
        int pair[2];
        // What is written to pair[1] is read from pair[0]. The read end alone becomes
        // non-blocking, so a take on an empty pair returns at once.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            failWith(handle, record, errno);
            return nullptr;
        }
        record->fd = pair[0];
        record->writeFd = pair[1];
        ::fcntl(record->fd, F_SETFL, O_NONBLOCK);
        *isNew = true;
        return handle;
    }

    char* owned = ::strdup(path.c_str());
    if (owned == nullptr) {
        failWith(handle, record, ENOMEM);
        return nullptr;
    }
    (kind == KIND_MUTEX ? record->mutexPath : record->pipePath) = owned;
    // When opening, the pipe is assumed to exist; if it does not, the open below fails and reports
    // that.
    bool existed = true;
    if (create) {
        if (::mkfifo(path.c_str(), 0660) == 0) existed = false;
        else if (errno != EEXIST) {
            failWith(handle, record, errno);
            return nullptr;
        }
    }
    // The read end must be opened first: a non-blocking open for reading succeeds without a
    // writer, while one for writing fails with ENXIO until a reader exists. O_NOFOLLOW refuses a
    // symbolic link at the path.
    record->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (record->fd < 0) {
        failWith(handle, record, errno);
        return nullptr;
    }
    struct stat status;
    // Tests the opened descriptor, not the path, so the file that is judged is the one in use.
    // Anything not owned by us or not a FIFO is refused.
    if (!ownedByUs(record->fd) || ::fstat(record->fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        failWith(handle, record, EACCES);
        return nullptr;
    }
    record->writeFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (record->writeFd < 0) {
        failWith(handle, record, errno);
        return nullptr;
    }
    // Users of a pipe hold a shared flock on it, so getting the exclusive one means nobody else
    // does. An open then removes the pipe and reports it as not found, while a create takes it
    // over as new.
    if (existed && ::flock(record->fd, LOCK_EX | LOCK_NB) == 0) {
        // Left behind by processes that are gone.
        if (!create) {
            ::unlink(path.c_str());
            failWith(handle, record, ENOENT);
            return nullptr;
        }
        // Old state must go first, or the initial state would be added to it.
        drain(record->fd);
        existed = false;
    }
    ::flock(record->fd, LOCK_SH);
    // Joining an existing object through a create call still returns a handle; this error is how
    // the caller can tell.
    Compat_SetLastError(existed && create ? COMPAT_ERROR_ALREADY_EXISTS : COMPAT_ERROR_SUCCESS);
    *isNew = !existed;
    return handle;
}

// Fixes the end of a wait as a point on the monotonic clock, so repeated polls share one time
// limit and changes to the wall clock do not matter.
struct Deadline {
    explicit Deadline(DWORD milliseconds) : infinite(milliseconds == COMPAT_INFINITE) {
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        // Carries whole seconds out of the nanoseconds. With 2500 ms and tv_nsec at 700000000, ns
        // is 1200000000, so tv_sec grows by 2 + 1 and tv_nsec becomes 200000000.
        std::int64_t ns = end.tv_nsec + static_cast<std::int64_t>(milliseconds % 1000) * 1000000;
        end.tv_sec += static_cast<time_t>(milliseconds / 1000 + ns / 1000000000);
        end.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // Gives a time-out in the form poll expects: -1 waits for ever, and 0 means the deadline has
    // passed.
    int remaining() const {
        if (infinite) return -1;
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative. From 8.7 s to an end at 10.2 s this is 2 * 1000 -
        // 500 = 1500 ms.
        std::int64_t left = (static_cast<std::int64_t>(end.tv_sec) - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
        return left > 0 ? static_cast<int>(left) : 0;
    }
    bool infinite;
    struct timespec end;
};

bool waitable(DWORD count, const HANDLE* handles, std::vector<CompatHandle*>* records) {
    if (handles == nullptr) return false;
    for (DWORD i = 0; i < count; ++i) {
        CompatHandle* record = lookup(handles[i]);
        // Relies on the order of the kinds: those after KIND_THREAD cannot be waited on.
        if (record == nullptr || record->kind > KIND_THREAD) {
            Compat_SetLastError(COMPAT_ERROR_INVALID_HANDLE);
            return false;
        }
        records->push_back(record);
    }
    return true;
}

// Polls the read ends; 0 on time-out, -1 on failure, else the poll count.
int pollReadable(std::vector<pollfd>& fds, const Deadline& deadline) {
    for (;;) {
        // The time left is worked out again after a signal, so interruptions do not lengthen the
        // wait.
        int ready = ::poll(fds.data(), fds.size(), deadline.remaining());
        if (ready >= 0) return ready;
        if (errno != EINTR) {
            setErrorFromErrno(errno);
            return -1;
        }
    }
}

// Keeps the order of the records, because WaitForAnyObjects uses one index for both lists.
std::vector<pollfd> pollSet(const std::vector<CompatHandle*>& records) {
    std::vector<pollfd> fds;
    for (const CompatHandle* record : records) fds.push_back(pollfd{record->fd, POLLIN, 0});
    return fds;
}

}  // namespace

HANDLE Compat_CreateMutex(void*, BOOL initialOwner, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    HANDLE handle = makeObject(KIND_MUTEX, name, true, &isNew);
    // An empty pipe means the mutex is owned. With initialOwner set nothing is written, so the
    // creator starts as the owner.
    if (handle != nullptr && isNew && !initialOwner) {
        char byte = 1;
        putLocked(lookup(handle), &byte, 1);
    }
    return handle;
}

HANDLE Compat_OpenMutex(DWORD, BOOL, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    return makeObject(KIND_MUTEX, name, false, &isNew);
}

// Puts the byte back, which makes the pipe readable and wakes those polling it.
BOOL Compat_ReleaseMutex(HANDLE mutex) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(mutex, KIND_MUTEX);
    char byte = 1;
    return record != nullptr && putLocked(record, &byte, 1) ? 1 : 0;
}

HANDLE Compat_CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    HANDLE handle = makeObject(KIND_SEMAPHORE, name, true, &isNew);
    if (handle == nullptr) return nullptr;
    CompatHandle* record = lookup(handle);
    record->maximumCount = maximumCount;
    // A count of zero is not written: a stored zero would still make the pipe readable, and a
    // waiter would take it.
    if (isNew && initialCount > 0) putLocked(record, &initialCount, sizeof initialCount);
    return handle;
}

HANDLE Compat_OpenSemaphore(DWORD, BOOL, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    HANDLE handle = makeObject(KIND_SEMAPHORE, name, false, &isNew);
    // The maximum lives in the record, not in the pipe, so a semaphore opened from another process
    // has none and gets the largest value. A record shared within this process keeps its own.
    if (handle != nullptr && lookup(handle)->maximumCount == 0) lookup(handle)->maximumCount = 0x7FFFFFFF;
    return handle;
}

BOOL Compat_ReleaseSemaphore(HANDLE semaphore, LONG, LONG* previousCount) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(semaphore, KIND_SEMAPHORE);
    if (record == nullptr) return 0;
    // Reading and rewriting the count must happen under one lock, or a change made in between
    // would be lost.
    lockPipe(record, true);
    LONG count = 0;
    // An empty pipe stands for a count of zero. With a maximum of 3, a stored 2 becomes 3 and a
    // stored 3 is written back unchanged.
    if (readSome(record->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) count = 0;
    if (previousCount != nullptr) *previousCount = count;
    if (count < record->maximumCount) ++count;
    bool good = writeAll(record->writeFd, &count, sizeof count);
    unlockPipe(record);
    return good ? 1 : 0;
}

HANDLE Compat_CreateEvent(void*, BOOL manualReset, BOOL initialState, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    HANDLE handle = makeObject(KIND_EVENT, name, true, &isNew);
    if (handle == nullptr) return nullptr;
    CompatHandle* record = lookup(handle);
    record->manualReset = manualReset != 0;
    if (isNew && initialState) {
        char byte = 1;
        putLocked(record, &byte, 1);
    }
    return handle;
}

HANDLE Compat_OpenEvent(DWORD, BOOL, const char* name) {
    Compat_SetLastError(0);
    bool isNew = false;
    return makeObject(KIND_EVENT, name, false, &isNew);
}

// Adds a byte even when the event is already set; takeLocked and Compat_ResetEvent deal with the
// extra ones.
BOOL Compat_SetEvent(HANDLE event) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(event, KIND_EVENT);
    char byte = 1;
    return record != nullptr && putLocked(record, &byte, 1) ? 1 : 0;
}

BOOL Compat_ResetEvent(HANDLE event) {
    Compat_SetLastError(0);
    CompatHandle* record = lookupKind(event, KIND_EVENT);
    if (record == nullptr) return 0;
    lockPipe(record, true);
    drain(record->fd);
    unlockPipe(record);
    return 1;
}

// The reset runs only if the set succeeded.
BOOL Compat_PulseEvent(HANDLE event) { return Compat_SetEvent(event) && Compat_ResetEvent(event) ? 1 : 0; }

DWORD WaitForAnyObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::vector<CompatHandle*> records;
    if (!waitable(count, handles, &records)) return COMPAT_WAIT_FAILED;
    Deadline deadline(milliseconds);
    for (;;) {
        std::vector<pollfd> fds = pollSet(records);
        int ready = pollReadable(fds, deadline);
        if (ready < 0) return COMPAT_WAIT_FAILED;
        if (ready == 0) return COMPAT_WAIT_TIMEOUT;
        // Readable is just a hint, since another process may take the state first; then the loop
        // polls again under the same deadline. When several are ready, the lowest index that can
        // be taken wins.
        for (DWORD i = 0; i < count; ++i)
            if ((fds[i].revents & POLLIN) != 0 && take(records[i])) return i;
    }
}

DWORD WaitForAllObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    std::vector<CompatHandle*> records;
    if (!waitable(count, handles, &records)) return COMPAT_WAIT_FAILED;
    Deadline deadline(milliseconds);
    for (;;) {
        std::vector<pollfd> fds = pollSet(records);
        std::vector<pollfd> waiting;
        ::poll(fds.data(), fds.size(), 0);
        // Waits on the objects that are not ready yet. Including the ready ones would make poll
        // return at once and turn the loop into a busy one.
        for (const pollfd& fd : fds)
            if ((fd.revents & POLLIN) == 0) waiting.push_back(pollfd{fd.fd, POLLIN, 0});
        if (!waiting.empty()) {
            int ready = pollReadable(waiting, deadline);
            if (ready < 0) return COMPAT_WAIT_FAILED;
            if (ready == 0) return COMPAT_WAIT_TIMEOUT;
            continue;
        }
        // Locks are tried without waiting, so two processes that list the same objects in
        // different orders cannot block each other. Nothing is taken unless all the locks are
        // held.
        DWORD locked = 0;
        while (locked < count && lockPipe(records[locked], false)) ++locked;
        bool taken = locked == count;
        for (DWORD i = 0; taken && i < count; ++i) taken = takeLocked(records[i]);
        // Releases exactly the locks that were won, which may be fewer than count.
        for (DWORD i = 0; i < locked; ++i) unlockPipe(records[i]);
        if (taken) return COMPAT_WAIT_OBJECT_0;
        // Needed here as well, because pollReadable is not reached while the objects all look
        // ready. The pause of 1 ms keeps the retries from spinning.
        if (deadline.remaining() == 0) return COMPAT_WAIT_TIMEOUT;
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

DWORD Compat_WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForAnyObjects(1, &handle, milliseconds); }

DWORD Compat_WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // Answered early because a poll on an empty set would just sit until the deadline.
    if (count == 0) return COMPAT_WAIT_OBJECT_0;
    return waitAll ? WaitForAllObjects(count, handles, milliseconds) : WaitForAnyObjects(count, handles, milliseconds);
}
