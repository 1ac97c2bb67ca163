// Opening and closing a database, and the keyed operations of a handle.
#include <cstring>
#include <new>

#include "sfdb/sfdb_state.h"

namespace sfdb {

namespace {

// Runs a handle from open to close. SFDB_Open first loads or joins the table of the path and falls
// back to SFDB_Create, unless the file was refused. After that each keyed operation takes the
// lock, lets syncView bring its view up to the table's present size, and then works on the shared
// image. SFDB_Close saves before it lets go of the state.
std::uint32_t floorLog2(std::uint32_t value) {
    std::uint32_t bits = 0;
    // 0 and 1 both give 0, so the initial size of 0 that SFDB_Open passes leads to a single
    // bucket; 5 goes to 2, then 1, and gives 2.
    while (value > 1) {
        value >>= 1;
        ++bits;
    }
    return bits;
}


}  // namespace

int SFDB_Create(State* state, std::uint32_t kind, std::uint32_t keySize, std::uint32_t recordSize,
                std::uint32_t initialBytes) {
    TableLock lock(state->lockFd, TABLE_WRITE);
    if (lock.result != SFDB_OK) return lock.result;
    // Another process may have made the table since SFDB_Load gave up the lock, so joining comes
    // first.
    if (SFDB_Attach(state) != SFDB_OK) {
        SYSTEM_INFO info;
        Compat_GetSystemInfo(&info);
        std::uint32_t page = info.dwPageSize;
        Header header;
        std::memset(&header, 0, sizeof header);
        header.magic = MAGIC;
        header.version = VERSION;
        header.bits = floorLog2(initialBytes / page);
        // The top bits of a word: 3 bits give 0xE0000000. With 0 bits the shift would be by 32,
        // which C++ leaves undefined.
        header.mask = header.bits == 0 ? 0 : ~0u << (32 - header.bits);
        header.bucketCount = 1u << header.bits;
        header.bucketStride = page;
        header.headerArea = (HEADER_SIZE + page - 1) / page * page;
        header.totalSize = header.headerArea + header.bucketCount * header.bucketStride;
        header.reserved = 4;
        header.kind = kind;
        header.keySize = keySize;
        header.recordSize = recordSize;
        header.entrySize = keySize + recordSize + 8;
        // The first 4 bytes of a bucket hold its count. A page of 4096 with 40-byte entries has
        // room for 4092 / 40 = 102.
        header.bucketCapacity = (header.bucketStride - 4) / header.entrySize;
        header.openCount = 1;
        header.flags = 0;
        if (!headerValid(header, state->maxTableSize)) return SFDB_E_IO;
        if (SFDB_CreateShared(state, header) != SFDB_OK) return SFDB_E_IO;
    }
    const Header& attached = *state->header;
    // A joined table may have been made for other records, so its own fields are compared here.
    if (attached.kind != kind || attached.keySize != keySize || attached.recordSize != recordSize) {
        SFDB_Detach(state);
        return SFDB_E_HEADER;
    }
    return SFDB_OK;
}

int SFDB_HeaderInfo(State* state, std::uint32_t* kind, std::uint32_t* keySize, std::uint32_t* recordSize) {
    TableLock lock(state->lockFd, TABLE_READ);
    if (lock.result != SFDB_OK) return lock.result;
    if (state->header == nullptr) return SFDB_E_NO_TABLE;
    *kind = state->header->kind;
    *keySize = state->header->keySize;
    *recordSize = state->header->recordSize;
    return SFDB_OK;
}

}  // namespace sfdb

using namespace sfdb;

int SFDB_Open(SFDB** handle, const char* path, std::uint32_t recordSize, std::uint32_t kind) {
    *handle = nullptr;
    SFDB* db = new (std::nothrow) SFDB;
    if (db == nullptr) return SFDB_E_IO;
    db->recordSize = recordSize;
    db->kind = kind;
    db->state.flags = OPEN_FLAGS;
    if (recordSize % 4 != 0) {
        delete db;
        return SFDB_E_RECORD_ALIGN;
    }
    if (path == nullptr || *path == '\0' || std::strlen(path) >= PATH_LIMIT) {
        delete db;
        return SFDB_E_IO;
    }
    db->path = path;
    int result = SFDB_Load(&db->state, path);
    if (result == SFDB_OK) {
        std::uint32_t loadedKind = 0, keySize = 0, loadedRecord = 0;
        result = SFDB_HeaderInfo(&db->state, &loadedKind, &keySize, &loadedRecord);
        // A mismatch counts as a failed load, so SFDB_Create is tried next; it compares the same
        // fields again on a table it joins.
        if (result == SFDB_OK && (loadedKind != kind || keySize != KEY_SIZE || loadedRecord != recordSize))
            result = SFDB_E_HEADER;
    }
    // A file of someone else is never replaced by an empty table.
    if (result != SFDB_OK && !db->state.refused) result = SFDB_Create(&db->state, kind, KEY_SIZE, recordSize, 0);
    if (result != SFDB_OK) {
        SFDB_CloseState(&db->state);
        delete db;
        return result;
    }
    *handle = db;
    return SFDB_OK;
}

int sfdb::findByKey(SFDB* handle, const unsigned char key[8], void* record) {
    State* state = &handle->state;
    TableLock lock(state->lockFd, TABLE_READ);
    if (lock.result != SFDB_OK) return lock.result;
    // The read lock is enough even if this remaps, since that replaces only this process's own
    // view.
    int synced = syncView(state);
    if (synced != SFDB_OK) return synced;
    return findKey(state, key, record);
}

int SFDB_Update(SFDB* handle, const unsigned char key[8], const void* record, std::uint32_t recordSize) {
    if (handle == nullptr) return SFDB_E_NO_TABLE;
    // updateKey gets no size, so this is where the caller's record is matched to the table's.
    if (recordSize != handle->recordSize) return SFDB_E_RECORD_SIZE;
    State* state = &handle->state;
    TableLock lock(state->lockFd, TABLE_WRITE);
    if (lock.result != SFDB_OK) return lock.result;
    int synced = syncView(state);
    if (synced != SFDB_OK) return synced;
    return updateKey(state, key, record);
}

int SFDB_Delete(SFDB* handle, const unsigned char key[8]) {
    if (handle == nullptr) return SFDB_E_NO_TABLE;
    State* state = &handle->state;
    TableLock lock(state->lockFd, TABLE_WRITE);
    if (lock.result != SFDB_OK) return lock.result;
    int synced = syncView(state);
    if (synced != SFDB_OK) return synced;
    return deleteKey(state, key);
}

int SFDB_Save(SFDB* handle) {
    if (handle == nullptr) return SFDB_E_NO_TABLE;
    return SFDB_SaveState(&handle->state);
}

int SFDB_Close(SFDB* handle) {
    if (handle == nullptr) return SFDB_E_NO_TABLE;
    int saved = SFDB_Save(handle);
    // The handle is gone whatever the save returned, so a caller can't answer an error by closing
    // again.
    SFDB_CloseState(&handle->state);
    delete handle;
    return saved;
}
