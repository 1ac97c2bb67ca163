// The transport and selector lists, the base transport whose slots the other
// transports borrow, and the default descriptor-set operations.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <vector>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Holds its own copy of the operations, so the slots that RPC_RegisterTransport fills in do not
// alter the caller's table. Pointers to this copy are handed out, which is why a listed record
// must not be freed.
struct TransportRecord {
    TransportRecord* next;
    int type;
    RpcTransportOps ops;
    const RpcWriterOps* writers;
    const RpcReaderOps* readers;
};

// One record per operations table, however many transports share it; type is that of the transport
// which brought it first. The two sets belong to the record and are lent out by
// RPC_SelectorForType.
struct SelectorRecord {
    SelectorRecord* next;
    int type;
    const RpcSelectorOps* ops;
    RpcDescSet* readSet;
    RpcDescSet* writeSet;
};

TransportRecord* g_transports = nullptr;
SelectorRecord* g_selectors = nullptr;

const TransportRecord* findTransport(int type) {
    for (TransportRecord* t = g_transports; t != nullptr; t = t->next)
        if (t->type == type) return t;
    return nullptr;
}

// ---- default selector -----------------------------------------------------------

bool fdInRange(int fd) { return fd >= 0 && fd < RPC_MAX_FDS; }
// The width of one bitmap word. With 64 bits, descriptor 70 is word 70 / 64 = 1, bit 70 % 64 = 6.
const unsigned BITS = 8 * sizeof(unsigned long);

timespec remainingUntil(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    // Borrows a second when the nanoseconds come out negative: from 3.9 s to a deadline of 5.1 s
    // gives 2 s and -800000000 ns, which becomes 1 s and 200000000 ns.
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    // A deadline that has passed becomes zero, as ppoll rejects a negative time.
    if (left.tv_sec < 0) left = timespec{0, 0};
    return left;
}

// Which descriptors of the sets are ready, in place, as select() reports them
// (hang-up and error count as readable, error as writable); the number of
// set bits, or -1 with EBADF for a descriptor that is not open.
int markReady(RpcDescSet* readSet, RpcDescSet* writeSet, const std::vector<pollfd>& polled) {
    // The sets are wiped before the results go in, and polled still holds what was asked for. With
    // no event at all this leaves them empty, which waitReady uses on a timeout.
    if (readSet != nullptr) std::memset(readSet->bits, 0, sizeof readSet->bits);
    if (writeSet != nullptr) std::memset(writeSet->bits, 0, sizeof writeSet->bits);
    int ready = 0;
    for (const pollfd& p : polled) {
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        const unsigned long bit = 1UL << (p.fd % BITS);
        // POLLIN is asked for just those descriptors that came from the read set, so readSet is
        // not null here; the same goes for POLLOUT and writeSet. A descriptor ready both ways
        // counts twice, as with select().
        if ((p.events & POLLIN) && (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR))) {
            readSet->bits[p.fd / BITS] |= bit;
            ++ready;
        }
        if ((p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
            writeSet->bits[p.fd / BITS] |= bit;
            ++ready;
        }
    }
    return ready;
}

void addPolled(std::vector<pollfd>& polled, const RpcDescSet* set, short event) {
    if (set == nullptr) return;
    // highest is -1 in a new set, which ends the loop at once.
    for (int fd = 0; fd <= set->highest && fd < RPC_MAX_FDS; ++fd) {
        if (!((set->bits[fd / BITS] >> (fd % BITS)) & 1UL)) continue;
        bool merged = false;
        // A socket often serves for reading and writing under one number. Its two events share one
        // entry, so the kernel is asked about it once.
        for (pollfd& p : polled)
            if (p.fd == fd) {
                p.events = short(p.events | event);
                merged = true;
            }
        if (!merged) polled.push_back(pollfd{fd, event, 0});
    }
}

// Waits with the stop signal held back from the flag check until the wait
// itself (ppoll restores the caller's mask atomically), so a stop that
// arrives just before the wait ends it instead of going unseen until some
// descriptor happens to become ready. The sets are bitmaps as select() takes
// them, but the wait is ppoll(): it has no limit on descriptor numbers,
// neither in the kernel nor in an emulator that runs this program.
int waitReady(RpcDescSet* readSet, RpcDescSet* writeSet, struct timeval* timeout, const sigset_t& callersMask) {
    if (RPC_StopRequested()) return -1;
    std::vector<pollfd> polled;
    addPolled(polled, readSet, POLLIN);
    addPolled(polled, writeSet, POLLOUT);
    // A fixed point in time, so that repeated interruptions cannot stretch the wait: each new
    // attempt gets just what is left.
    timespec deadline{};
    if (timeout != nullptr) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += long(timeout->tv_usec) * 1000L;
        // Carries into the seconds: 0.7 s on the clock and 400000 microseconds give 1100000000 ns,
        // stored as 1 s and 100000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    for (;;) {
        timespec left{};
        if (timeout != nullptr) left = remainingUntil(deadline);
        int r = ::ppoll(polled.data(), polled.size(), timeout != nullptr ? &left : nullptr, &callersMask);
        // A signal other than the stop signal starts the wait again. After a stop the -1 goes to
        // the caller.
        if (r == -1 && (errno == EINTR || errno == EAGAIN) && !RPC_StopRequested()) continue;
        if (r > 0) r = markReady(readSet, writeSet, polled);
        if (r == 0) markReady(readSet, writeSet, polled);  // select() empties the sets on a timeout
        // The time left is written back into the caller's variable. transferFull depends on it to
        // spread one limit over several waits, and callers that want a full period each time must
        // set it anew.
        if (timeout != nullptr) {
            left = remainingUntil(deadline);
            timeout->tv_sec = left.tv_sec;
            timeout->tv_usec = left.tv_nsec / 1000;
        }
        return r;
    }
}

int selectorSelect(RpcDescSet* readSet, RpcDescSet* writeSet, struct timeval* timeout) {
    sigset_t stop, callersMask;
    sigemptyset(&stop);
    sigaddset(&stop, RPC_StopSignal());
    // The stop signal has to be blocked before waitReady looks at the flag. One that arrives
    // between that look and the wait then stays pending until ppoll lets it in.
    pthread_sigmask(SIG_BLOCK, &stop, &callersMask);
    const int r = waitReady(readSet, writeSet, timeout, callersMask);
    // Restoring the mask may run a signal handler or set errno itself, and callers are to see the
    // error of the wait.
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &callersMask, nullptr);
    errno = error;
    return r;
}

// Direction 0 makes later calls use a connection's readFd, 1 its writeFd. The bitmap is not set up
// here, so users call clearSet before they add anything.
RpcDescSet* selectorNewSet(int direction) {
    RpcDescSet* set = static_cast<RpcDescSet*>(RPC_Alloc(sizeof(RpcDescSet)));
    if (set == nullptr) return nullptr;
    set->direction = direction;
    set->highest = -1;
    return set;
}

void selectorFreeSet(RpcDescSet* set) { RPC_Free(set); }

// highest stays as it was. It is an upper bound for the scan, and addPolled tests each bit anyway.
void selectorClearSet(RpcDescSet* set) { std::memset(set->bits, 0, sizeof set->bits); }

int setFd(const RpcConnection* connection, const RpcDescSet* set) {
    return set->direction == 0 ? connection->readFd : connection->writeFd;
}

void selectorAddToSet(RpcConnection* connection, RpcDescSet* set) {
    int fd = setFd(connection, set);
    if (!fdInRange(fd)) return;  // refused: never written past the bitmap
    set->bits[fd / BITS] |= 1UL << (fd % BITS);
    if (fd > set->highest) set->highest = fd;
}

int selectorIsInSet(RpcConnection* connection, RpcDescSet* set) {
    int fd = setFd(connection, set);
    if (!fdInRange(fd)) return 0;
    return (set->bits[fd / BITS] >> (fd % BITS)) & 1UL ? 1 : 0;
}

int selectorIsEmpty(RpcDescSet* set) { return set->highest == -1 ? 1 : 0; }

const RpcSelectorOps g_defaultSelector = {selectorSelect,   selectorNewSet,  selectorFreeSet, selectorClearSet,
                                          selectorAddToSet, selectorIsInSet, selectorIsEmpty};

// ---- base transport ---------------------------------------------------------------

int notSupported(RpcConnection*) { return RPC_NOT_SUPPORTED; }
int createNotSupported(RpcConnection**, void*) { return RPC_NOT_SUPPORTED; }

// One read or write, tried again after EINTR or EAGAIN unless the stop flag is set.
template <typename Transfer>
int retrying(Transfer transfer) {
    // End of stream comes back as 0 and is left to the caller to judge. There is no wait between
    // attempts, so callers let a selector find the descriptor ready first.
    for (;;) {
        if (RPC_StopRequested()) return -1;
        ssize_t r = transfer();
        if (r >= 0) return static_cast<int>(r);
        if ((errno == EINTR || errno == EAGAIN) && !RPC_StopRequested()) continue;
        return -1;
    }
}

int baseRead(RpcConnection* connection, void* buffer, size_t size) {
    return retrying([&] { return ::read(connection->readFd, buffer, size); });
}

int baseWrite(RpcConnection* connection, const void* buffer, size_t size) {
    // A peer that hangs up must give an error here, not kill the process with SIGPIPE.
    return retrying([&] {
        ssize_t n = ::send(connection->writeFd, buffer, size, MSG_NOSIGNAL);
        // A pipe end is no socket, so send() fails with ENOTSOCK and the same bytes go out through
        // write().
        return n < 0 && errno == ENOTSOCK ? ::write(connection->writeFd, buffer, size) : n;
    });
}

int setFlags(int fd, int blocking) {
    // Reads the flags first and changes the one bit, so that the others set on the descriptor
    // survive.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return RPC_SYSTEM;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == -1 ? RPC_SYSTEM : RPC_OK;
}

int baseSetBlocking(RpcConnection* connection, int blocking) {
    int rc = setFlags(connection->readFd, blocking);
    // A socket has one number for both directions and is done after the first call; a pair of
    // pipes needs both.
    if (rc == RPC_OK && connection->writeFd != connection->readFd) rc = setFlags(connection->writeFd, blocking);
    return rc;
}

// The base has no addresses to copy. It returns two zero bytes, so that null still means a failed
// allocation.
void* baseDupAddress(const void*) {
    void* dummy = RPC_Alloc(2);
    if (dummy != nullptr) std::memset(dummy, 0, 2);
    return dummy;
}

void baseFreeAddress(void* address) { RPC_Free(address); }

// The null slot is accept. Servers test it and read requests from the listener itself when it is
// empty.
const RpcTransportOps g_baseTransport = {
    baseDupAddress, baseFreeAddress, createNotSupported, notSupported, notSupported, nullptr,
    notSupported,   notSupported,    baseRead,           baseWrite,    baseSetBlocking, &g_defaultSelector};

}  // namespace

const RpcTransportOps* RPC_BaseTransport() { return &g_baseTransport; }

// The base must be registered first, since any other type is refused while the list is empty.
// Later types have to bring the five operations tested below and may leave the rest open.
int RPC_RegisterTransport(int type, const RpcTransportOps* operations) {
    if (findTransport(type) != nullptr) return RPC_TRANSPORT_EXISTS;
    TransportRecord* record = static_cast<TransportRecord*>(RPC_Alloc(sizeof(TransportRecord)));
    if (record == nullptr) return RPC_SYSTEM;
    // The swapped type takes the second pair of writers and readers, every other type the first.
    int pair = type == RPC_TRANSPORT_SWAPPED ? 1 : 0;
    record->type = type;
    record->ops = *operations;
    record->writers = &g_rpcWriters[pair];
    record->readers = &g_rpcReaders[pair];
    if (type != RPC_TRANSPORT_BASE) {
        const RpcTransportOps& o = *operations;
        if (g_transports == nullptr || !o.create || !o.connect || !o.listen || !o.close || !o.destroy) {
            RPC_Free(record);
            return RPC_NOT_SUPPORTED;
        }
        // Open slots are filled from the transport registered just before, not from the base
        // directly. Its own gaps were filled in the same way, so the base's functions pass down
        // the chain unless one in between has its own. A missing accept is left null on purpose of
        // the test in the server loops.
        const RpcTransportOps& last = g_transports->ops;
        RpcTransportOps& r = record->ops;
        if (!r.read) r.read = last.read;
        if (!r.write) r.write = last.write;
        if (!r.setBlocking) r.setBlocking = last.setBlocking;
        if (!r.selector) r.selector = last.selector;
        if (!r.dupAddress) r.dupAddress = last.dupAddress;
        if (!r.freeAddress) r.freeAddress = last.freeAddress;
    }
    record->next = g_transports;
    g_transports = record;

    const RpcSelectorOps* selector = record->ops.selector;
    if (selector == nullptr) return RPC_OK;
    // A borrowed selector is already listed, and a second record would make RPC_ForEachSelector
    // visit it twice.
    for (SelectorRecord* s = g_selectors; s != nullptr; s = s->next)
        if (s->ops == selector) return RPC_OK;
    SelectorRecord* s = static_cast<SelectorRecord*>(RPC_Alloc(sizeof(SelectorRecord)));
    if (s == nullptr) return RPC_SYSTEM;
    s->type = type;
    s->ops = selector;
    s->readSet = selector->newSet(0);
    s->writeSet = selector->newSet(1);
    if (s->readSet == nullptr || s->writeSet == nullptr) {
        if (s->readSet) selector->freeSet(s->readSet);
        if (s->writeSet) selector->freeSet(s->writeSet);
        RPC_Free(s);
        return RPC_SYSTEM;
    }
    selector->clearSet(s->readSet);
    selector->clearSet(s->writeSet);
    s->next = g_selectors;
    g_selectors = s;
    return RPC_OK;
}

// Records taken off the list stay allocated: endpoints bound before a new
// RPC_InitTransports still point at their operations.
static TransportRecord* g_retired = nullptr;

void RPC_ClearTransports() {
    while (g_transports != nullptr) {
        TransportRecord* next = g_transports->next;
        // Moves each record to the front of the retired list; next was saved because this line
        // overwrites the link. The selectors are not touched, so another RPC_InitTransports finds
        // the default one still listed and adds no copy.
        g_transports->next = g_retired;
        g_retired = g_transports;
        g_transports = next;
    }
}

int RPC_InitTransports() {
    RPC_BlockSignals(0);
    RPC_ClearTransports();
    // The order counts: the pipe transport can borrow from the base, and the unix transport from
    // the pipe transport.
    RPC_RegisterTransport(RPC_TRANSPORT_BASE, RPC_BaseTransport());
    RPC_RegisterTransport(RPC_TRANSPORT_PIPE, RPC_PipeTransport());
    RPC_RegisterTransport(RPC_TRANSPORT_UNIX, RPC_UnixTransport());
    RPC_ResetCalls();
    RPC_ClearFlags();
    RPC_BlockSignals(1);
    return RPC_OK;
}

const RpcTransportOps* RPC_TransportByType(int type) {
    const TransportRecord* t = findTransport(type);
    return t ? &t->ops : nullptr;
}

const RpcTransportOps* RPC_TransportOf(const RpcConnection* connection) {
    return connection ? RPC_TransportByType(connection->type) : nullptr;
}

const RpcWriterOps* RPC_MarshalOps(const RpcConnection* connection) {
    const TransportRecord* t = connection ? findTransport(connection->type) : nullptr;
    return t ? t->writers : nullptr;
}

const RpcReaderOps* RPC_UnmarshalOps(const RpcConnection* connection) {
    const TransportRecord* t = connection ? findTransport(connection->type) : nullptr;
    return t ? t->readers : nullptr;
}

// A type that shares another's selector has no record of its own and gets the newest one. Null
// comes back just when no selector is registered. The sets are shared by all callers, who must
// clear them before use and not free them.
const RpcSelectorOps* RPC_SelectorForType(int type, RpcDescSet** readSet, RpcDescSet** writeSet) {
    SelectorRecord* chosen = g_selectors;
    for (SelectorRecord* s = g_selectors; s != nullptr; s = s->next)
        if (s->type == type) {
            chosen = s;
            break;
        }
    if (chosen == nullptr) return nullptr;
    if (readSet) *readSet = chosen->readSet;
    if (writeSet) *writeSet = chosen->writeSet;
    return chosen->ops;
}

// A result other than 0 from fn ends the walk and is passed on.
int RPC_ForEachSelector(int (*fn)(const RpcSelectorOps*, RpcDescSet*, RpcDescSet*, void*), void* context) {
    for (SelectorRecord* s = g_selectors; s != nullptr; s = s->next) {
        int rc = fn(s->ops, s->readSet, s->writeSet, context);
        if (rc != 0) return rc;
    }
    return 0;
}

bool RPC_FdInRange(int fd) { return fdInRange(fd); }

// ---- exact reads and writes -----------------------------------------------------------

namespace {

// In seconds for one whole transfer, where 0 means no limit. It holds for the process, so a forked
// worker can set its own.
unsigned g_transferLimit = 0;

// Moves all n bytes or fails. After a failure some bytes may already have gone through and their
// number is not reported, so the stream cannot be taken up again at a message boundary.
int transferFull(RpcConnection* connection, char* buffer, size_t n, bool reading) {
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (ops == nullptr || ops->selector == nullptr) return RPC_SYSTEM;
    if (n == 0) return RPC_OK;
    // addToSet silently leaves out such a descriptor. The wait would then be on an empty set, and
    // without a limit it would last until a stop.
    if (!fdInRange(reading ? connection->readFd : connection->writeFd)) return RPC_SYSTEM;
    const RpcSelectorOps* sel = ops->selector;
    RpcDescSet* set = sel->newSet(reading ? 0 : 1);
    if (set == nullptr) return RPC_SYSTEM;
    size_t done = 0;
    // The most to ask for in one piece, never more than what is missing: with n = 10 and a first
    // piece of 4, it drops to 6.
    size_t chunk = n;
    int rc = RPC_OK;
    // With a limit, the whole transfer must end within it; the selector
    // counts the time down across the waits.
    struct timeval left {static_cast<time_t>(g_transferLimit), 0};
    struct timeval* limit = g_transferLimit != 0 ? &left : nullptr;
    // On a socket that the base operations serve, each piece is first tried
    // without waiting; only a transfer that would block waits (and lets the
    // stop signal in) as every transfer did before.
    const int fd = reading ? connection->readFd : connection->writeFd;
    // The shortcut bypasses the transport's own operations, so it is taken only when those are the
    // base ones and the default selector is in use.
    bool direct = connection->type == RPC_TRANSPORT_UNIX && sel == &g_defaultSelector &&
                  (reading ? ops->read == baseRead : ops->write == baseWrite);
    while (done < n) {
        if (direct) {
            // The flag is otherwise looked at inside the selector, which a transfer that never
            // blocks does not reach.
            if (RPC_StopRequested()) {
                rc = RPC_SYSTEM;
                break;
            }
            const ssize_t k = reading ? ::recv(fd, buffer + done, chunk, MSG_DONTWAIT)
                                      : ::send(fd, buffer + done, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (k > 0) {
                done += static_cast<size_t>(k);
                if (chunk > n - done) chunk = n - done;
                continue;
            }
            if (k < 0 && errno == ENOTSOCK) {
                // The descriptor is not a socket after all. The rest of the transfer goes through
                // the selector and the transport's operations.
                direct = false;
            } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                rc = RPC_SYSTEM;  // the end of the stream or an error, as the wait and the read would find
                break;
            }
        }
        sel->clearSet(set);
        sel->addToSet(connection, set);
        // Covers the limit running out (0) as well as a stop or an error (-1). The time left is
        // counted down in left, so the next wait starts with the remainder.
        if ((reading ? sel->select(set, nullptr, limit) : sel->select(nullptr, set, limit)) <= 0) {
            rc = RPC_SYSTEM;
            break;
        }
        int k = reading ? ops->read(connection, buffer + done, chunk) : ops->write(connection, buffer + done, chunk);
        if (k <= 0) {
            rc = RPC_SYSTEM;
            break;
        }
        done += static_cast<size_t>(k);
        if (chunk > n - done) chunk = n - done;
    }
    sel->freeSet(set);
    return rc;
}

}  // namespace

void RPC_SetTransferLimit(unsigned seconds) { g_transferLimit = seconds; }
unsigned RPC_TransferLimit() { return g_transferLimit; }

// Returns as soon as one piece of 1 to size bytes is there. Every other outcome is -1: end of
// stream, timeout, stop, error or a size of 0. A null left waits without limit; otherwise the
// default selector leaves the remaining time in it for the next call.
int RPC_ReadSome(RpcConnection* connection, void* buffer, size_t size, struct timeval* left) {
    const RpcTransportOps* ops = RPC_TransportOf(connection);
    if (ops == nullptr || ops->selector == nullptr || size == 0 || !fdInRange(connection->readFd)) return -1;
    const RpcSelectorOps* sel = ops->selector;
    if (connection->type == RPC_TRANSPORT_UNIX && sel == &g_defaultSelector && ops->read == baseRead) {
        if (RPC_StopRequested()) return -1;
        const ssize_t k = ::recv(connection->readFd, buffer, size, MSG_DONTWAIT);
        if (k > 0) return static_cast<int>(k);
        // Nothing there yet, an interruption or a descriptor that is no socket all lead on to the
        // wait below. The end of the stream and other errors are final.
        if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOTSOCK)) return -1;
    }
    RpcDescSet* set = sel->newSet(0);
    if (set == nullptr) return -1;
    sel->clearSet(set);
    sel->addToSet(connection, set);
    int k = sel->select(set, nullptr, left) > 0 ? ops->read(connection, buffer, size) : -1;
    sel->freeSet(set);
    return k > 0 ? k : -1;
}

int RPC_ReadFull(RpcConnection* connection, void* buffer, size_t n) {
    return transferFull(connection, static_cast<char*>(buffer), n, true);
}

int RPC_WriteFull(RpcConnection* connection, const void* buffer, size_t n) {
    // transferFull has one buffer type for both directions. With reading false it just passes the
    // bytes on for writing, so dropping const does not lead to a change.
    return transferFull(connection, static_cast<char*>(const_cast<void*>(buffer)), n, false);
}
