// One-shot watch lists: each entry waits for one descriptor to become
// readable or writable and calls its callback once; a callback that wants
// more re-arms its entry with RPC_Watch. Fired entries are recycled.
#include <initializer_list>

#include "rpc.h"
#include "rpc_internal.h"

namespace {

// Compared with the spare count at the start of a pass, not the running one: with 99 spares at the
// start, each entry retired in that pass is kept; with 100, each is freed.
const int MAX_SPARES = 100;

// An entry is identified by direction and both descriptors, not by connection pointer, so one
// connection can have a read entry and a write entry.
bool sameDescriptors(const RpcWatchEntry* e, const RpcConnection* c, int direction) {
    return e->direction == direction && e->readFd == c->readFd && e->writeFd == c->writeFd;
}

// The descriptors as they were when the entry was made: a callback may have
// closed another entry's connection meanwhile.
RpcConnection snapshot(const RpcWatchEntry* e) {
    // Only type and descriptors carry over; state is 0 and priv is null, so a selector operation
    // given this record can use nothing else.
    return RpcConnection{e->type, 0, e->readFd, e->writeFd, nullptr};
}

// Walks the links rather than the entries, so the head needs no special case. An entry not in the
// list changes nothing, and the caller still owns the memory.
void unlinkEntry(RpcWatchList* list, RpcWatchEntry* entry) {
    for (RpcWatchEntry** link = &list->entries; *link != nullptr; link = &(*link)->next)
        if (*link == entry) {
            *link = entry->next;
            return;
        }
}

struct Pass {
    RpcWatchList* list;
    struct timeval* timeout;
    int sparesAtStart;
    bool stopped;
};

// Handles one selector: waits on its sets, then runs the callbacks of its ready entries. A stop
// request seen after the wait returns 1 before any callback runs, leaving the entries armed.
int runSelector(const RpcSelectorOps* ops, RpcDescSet* readSet, RpcDescSet* writeSet, void* context) {
    Pass* pass = static_cast<Pass*>(context);
    if (ops->isEmpty(readSet) && ops->isEmpty(writeSet)) return 0;
    struct timeval timeout;
    struct timeval* t = nullptr;
    if (pass->timeout != nullptr) {
        // select may alter the time it is given, so each selector gets a fresh copy and starts
        // with the caller's full timeout.
        timeout = *pass->timeout;
        t = &timeout;
    }
    int n = ops->select(readSet, writeSet, t);
    if (RPC_StopRequested()) {
        pass->stopped = true;
        return 1;
    }
    if (n > 0) {
        RpcWatchEntry* e = pass->list->entries;
        while (e != nullptr) {
            // Read before the callback, because retiring the entry frees it or reuses its next
            // field for the spare list.
            RpcWatchEntry* next = e->next;
            RpcConnection c = snapshot(e);
            RpcDescSet* set = e->direction == 0 ? readSet : writeSet;
            RpcDescSet* own = nullptr;
            RpcDescSet* ownWrite = nullptr;
            // The sets hold only this selector's descriptors, so entries of other selectors are
            // passed over. The two local set pointers just satisfy the call.
            bool mine = RPC_SelectorForType(c.type, &own, &ownWrite) == ops;
            if (mine && ops->isInSet(&c, set)) {
                // Set before the callback so that RPC_Watch, called from inside it, finds this
                // entry and clears the flag. Setting it afterwards would undo the re-arming.
                e->fired = 1;
                e->callback(e->connection, e->argument);
                if (e->fired) {
                    unlinkEntry(pass->list, e);
                    if (pass->sparesAtStart >= MAX_SPARES) {
                        RPC_Free(e);
                    } else {
                        e->next = pass->list->spares;
                        pass->list->spares = e;
                        pass->list->spareCount += 1;
                    }
                }
            }
            e = next;
        }
    }
    // Emptied even when nothing was ready, so that the next RPC_DispatchOnce does not inherit old
    // descriptors.
    ops->clearSet(readSet);
    ops->clearSet(writeSet);
    return 0;
}

}  // namespace

int RPC_WatchListInit(RpcWatchList** out) {
    RpcWatchList* list = static_cast<RpcWatchList*>(RPC_Alloc(sizeof(RpcWatchList)));
    *out = list;
    if (list == nullptr) return RPC_SYSTEM;
    *list = RpcWatchList{nullptr, nullptr, 0};
    return RPC_OK;
}

// Frees the armed and spare entries and the list, but not the connections or callback arguments
// they point to.
void RPC_WatchListFree(RpcWatchList* list) {
    if (list == nullptr) return;
    for (RpcWatchEntry* head : {list->entries, list->spares})
        while (head != nullptr) {
            RpcWatchEntry* next = head->next;
            RPC_Free(head);
            head = next;
        }
    RPC_Free(list);
}

// If the same descriptors are already waiting in this direction, the call succeeds and changes
// nothing: the earlier callback and argument stay. Only a fired entry takes the new ones.
int RPC_Watch(RpcWatchList* list, RpcConnection* connection, int direction, RpcWatchCallback callback,
              void* argument) {
    for (RpcWatchEntry* e = list->entries; e != nullptr; e = e->next)
        if (sameDescriptors(e, connection, direction)) {
            if (e->fired) {
                e->type = connection->type;
                e->callback = callback;
                e->argument = argument;
                e->connection = connection;
                e->fired = 0;
            }
            return RPC_OK;
        }
    RpcWatchEntry* e = list->spares;
    if (e != nullptr) {
        list->spares = e->next;
        list->spareCount -= 1;
    } else {
        e = static_cast<RpcWatchEntry*>(RPC_Alloc(sizeof(RpcWatchEntry)));
        if (e == nullptr) return RPC_SYSTEM;
    }
    *e = RpcWatchEntry{list->entries,       direction, connection, connection->type, connection->readFd,
                       connection->writeFd, callback,  argument,   0};
    // New entries go to the head, behind the walk in runSelector, so one added by a callback first
    // waits in the next pass.
    list->entries = e;
    return RPC_OK;
}

// Sorts the entries into their selectors' sets, then lets runSelector handle each selector. With
// an empty list it does not wait, even if a timeout is given.
void RPC_DispatchOnce(RpcWatchList* list, struct timeval* timeout) {
    for (RpcWatchEntry* e = list->entries; e != nullptr; e = e->next) {
        RpcDescSet* readSet = nullptr;
        RpcDescSet* writeSet = nullptr;
        const RpcSelectorOps* ops = RPC_SelectorForType(e->type, &readSet, &writeSet);
        if (ops == nullptr) continue;
        RpcConnection c = snapshot(e);
        ops->addToSet(&c, e->direction == 0 ? readSet : writeSet);
    }
    Pass pass{list, timeout, list->spareCount, false};
    RPC_ForEachSelector(runSelector, &pass);
}

// Matches by connection pointer and so drops both directions. The link advances only past entries
// that are kept, so neighbouring matches are both removed.
void RPC_Unwatch(RpcWatchList* list, const RpcConnection* connection) {
    RpcWatchEntry** link = &list->entries;
    while (*link != nullptr) {
        RpcWatchEntry* e = *link;
        if (e->connection == connection) {
            *link = e->next;
            RPC_Free(e);
        } else {
            link = &e->next;
        }
    }
}
