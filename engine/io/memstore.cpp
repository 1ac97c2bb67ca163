// File entries and the paged memory store of memory temporary files.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/tempfiles.h"

namespace lyrio {

namespace {

// Holds file contents in fixed-size pages reached through a table of pointers, with tables and
// pages both drawn from the store's allocator so that they count against its budget. Writes and
// extensions call growStore before they touch the length, which keeps one rule: every page below
// the length exists. Bytes past the length in an existing page are kept zero, so a later extension
// has nothing to clear. An entry owns its name, its descriptor and its store, and destroyEntry
// gives up all three.
constexpr std::uint64_t MAX_FILE_BYTES = 0xFFFFFFFFu;

// Null means a slot beyond the table or one with no page. memWrite can do without the test because
// growStore has filled the slots it uses.
std::uint8_t* pageAt(const TMemStore* store, std::uint64_t index) {
    if (store->pageTable == nullptr || index >= static_cast<std::uint64_t>(store->slotCount)) return nullptr;
    return store->pageTable[index];
}

}  // namespace

TFileEntry* newEntry(const char* name) {
    auto* entry = new (std::nothrow) TFileEntry;
    if (entry == nullptr) return nullptr;
    if (name != nullptr) {
        entry->name = ::strdup(name);
        if (entry->name == nullptr) {
            delete entry;
            return nullptr;
        }
    }
    return entry;
}

// Neither takes the entry off the manager's list nor deletes its disk file; the caller must do
// both where needed.
void destroyEntry(TFileEntry* entry) {
    if (entry == nullptr) return;
    if (entry->descriptor >= 0) ::close(entry->descriptor);
    releaseStore(entry->memStore);
    std::free(entry->name);
    delete entry;
}

// An entry has a store or a descriptor, not both. On false nothing is taken over and the store
// stays with the caller.
bool attachStore(TFileEntry* entry, TMemStore* store) {
    if (entry->memStore != nullptr || entry->descriptor >= 0) return false;
    entry->memStore = store;
    return true;
}

bool attachDescriptor(TFileEntry* entry, int descriptor) {
    if (entry->memStore != nullptr || entry->descriptor >= 0) return false;
    entry->descriptor = descriptor;
    return true;
}

TMemStore* newStore(IMemFile_Allocator* allocator) {
    auto* store = new (std::nothrow) TMemStore;
    if (store != nullptr) store->allocator = allocator;
    return store;
}

void releaseStore(TMemStore* store) {
    if (store == nullptr) return;
    if (store->pageTable != nullptr) {
        for (std::int32_t i = 0; i < store->slotCount; ++i) {
            // The sizes given back must equal those allocated, as the manager subtracts them from
            // its running total.
            store->allocator->release(store->pageTable[i], MEM_PAGE_SIZE);
        }
        store->allocator->release(store->pageTable,
                                  static_cast<std::size_t>(store->slotCount) * sizeof(std::uint8_t*));
    }
    delete store;
}

// Makes pages for the given length but leaves the length itself to the caller. 5000 bytes need 2
// pages and a table of 1024 slots; 4194305 bytes need 1025 pages and so 2048 slots. After a
// failure the pages already added stay in the table and are reused or released later.
bool growStore(TMemStore* store, std::uint64_t bytes) {
    if (bytes > MAX_FILE_BYTES) return false;
    const std::uint64_t pages = (bytes + MEM_PAGE_SIZE - 1) / MEM_PAGE_SIZE;
    const std::uint64_t wanted = (pages + MEM_TABLE_STEP - 1) / MEM_TABLE_STEP * MEM_TABLE_STEP;
    if (static_cast<std::uint64_t>(store->slotCount) < wanted) {
        const std::size_t tableBytes = static_cast<std::size_t>(wanted) * sizeof(std::uint8_t*);
        // Passing the store as requester keeps the manager from spilling the very store that is
        // being grown.
        auto** table = static_cast<std::uint8_t**>(store->allocator->allocate(tableBytes, store));
        if (table == nullptr) return false;
        std::fill(table, table + wanted, nullptr);
        if (store->pageTable != nullptr) {
            std::copy(store->pageTable, store->pageTable + store->slotCount, table);
            store->allocator->release(store->pageTable,
                                      static_cast<std::size_t>(store->slotCount) * sizeof(std::uint8_t*));
        }
        store->pageTable = table;
        store->slotCount = static_cast<std::int32_t>(wanted);
    }
    // Pages before this one are complete already. The first may exist too: with a length of 5000
    // the loop starts at page 1 and skips it.
    for (std::uint64_t i = store->length / MEM_PAGE_SIZE; i < pages; ++i) {
        if (store->pageTable[i] != nullptr) continue;
        auto* page = static_cast<std::uint8_t*>(store->allocator->allocate(MEM_PAGE_SIZE, store));
        if (page == nullptr) return false;
        // Bytes a write skips over, and bytes past a new end, read as zeros.
        std::memset(page, 0, MEM_PAGE_SIZE);
        store->pageTable[i] = page;
    }
    return true;
}

// Adds to *written rather than setting it, so the caller must zero it first, as write_file does.
bool memWrite(TMemStore* store, const void* data, std::uint32_t size, std::uint32_t* written) {
    // As on disk, writing nothing leaves the length alone.
    if (size == 0) return true;
    const std::uint64_t end = static_cast<std::uint64_t>(store->position) + size;
    if (end > MAX_FILE_BYTES) {
        errno = EFBIG;
        return false;
    }
    if (end > store->length && !growStore(store, end)) return false;
    const auto* source = static_cast<const std::uint8_t*>(data);
    std::uint64_t at = store->position;
    std::uint32_t left = size;
    while (left > 0) {
        const std::uint32_t offset = static_cast<std::uint32_t>(at % MEM_PAGE_SIZE);
        // Each round stops at a page edge: 200 bytes at position 4000 become 96 in page 0 and 104
        // in page 1.
        const std::uint32_t span = std::min(left, MEM_PAGE_SIZE - offset);
        std::memcpy(pageAt(store, at / MEM_PAGE_SIZE) + offset, source, span);
        source += span;
        at += span;
        left -= span;
        if (written != nullptr) *written += span;
    }
    store->position = static_cast<std::uint32_t>(end);
    store->length = std::max(store->length, store->position);
    return true;
}

// A position at or past the length reads nothing and is left where it was. The count is added to
// *read, which the caller must zero.
void memRead(TMemStore* store, void* buffer, std::uint32_t size, std::uint32_t* read) {
    auto* target = static_cast<std::uint8_t*>(buffer);
    std::uint32_t left = size;
    while (left > 0 && store->position < store->length) {
        const std::uint32_t offset = store->position % MEM_PAGE_SIZE;
        const std::uint32_t span =
            std::min({left, MEM_PAGE_SIZE - offset, store->length - store->position});
        const std::uint8_t* page = pageAt(store, store->position / MEM_PAGE_SIZE);
        if (span == 0 || page == nullptr) break;
        std::memcpy(target, page + offset, span);
        target += span;
        left -= span;
        store->position += span;
        if (read != nullptr) *read += span;
    }
}

bool memSetEnd(TMemStore* store) {
    const std::uint32_t end = store->position;
    if (end > store->length) {
        // Extended like a disk file: the new bytes read as zeros.
        if (!growStore(store, end)) return false;
        store->length = end;
        return true;
    }
    store->length = end;
    const std::uint32_t keep = end / MEM_PAGE_SIZE;
    // The page holding the new end is kept, even when the end falls exactly on its start: an end
    // of 8192 frees from page 3 on.
    for (std::int32_t i = static_cast<std::int32_t>(keep) + 1; i < store->slotCount; ++i) {
        store->allocator->release(store->pageTable[i], MEM_PAGE_SIZE);
        store->pageTable[i] = nullptr;
    }
    if (std::uint8_t* page = pageAt(store, keep)) {
        const std::uint32_t offset = end % MEM_PAGE_SIZE;
        // growStore does not clear pages it finds in place, so old bytes left here would reappear
        // when the file is lengthened again.
        std::memset(page + offset, 0, MEM_PAGE_SIZE - offset);
    }
    return true;
}

}  // namespace lyrio
