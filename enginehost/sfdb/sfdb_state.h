// The database state behind an SFDB handle: the shared table image, the
// lock file, and the operations on them.
#ifndef LYR_ENGINEHOST_SFDB_SFDB_STATE_H
#define LYR_ENGINEHOST_SFDB_SFDB_STATE_H

#include <cstdint>
#include <string>

#include "compat/compat.h"
#include "sfdb/sfdb.h"

namespace sfdb {

constexpr std::uint32_t MAGIC = 0x42444653u;
constexpr std::uint32_t VERSION = 0x00010000u;
constexpr std::uint32_t HEADER_SIZE = 80;
constexpr std::uint32_t KEY_SIZE = 8;
constexpr std::uint32_t MAX_TABLE_SIZE = 0x1001000u;
constexpr std::uint32_t MAX_AGE_DAYS = 180;
constexpr std::uint32_t OPEN_FLAGS = 3;
constexpr std::uint32_t FLAG_DIGEST = 1;
constexpr std::uint32_t FLAG_SCRAMBLE = 2;
constexpr std::uint32_t FLAG_PURGE = 4;
constexpr std::uint32_t FLAG_SAVE_ON_LAST_CLOSE = 16;
constexpr std::size_t PATH_LIMIT = 260;

struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t digest[4];
    std::uint32_t bits;
    std::uint32_t mask;
    std::uint32_t bucketCount;
    std::uint32_t headerArea;
    std::uint32_t totalSize;
    std::uint32_t bucketStride;
    std::uint32_t reserved;
    std::uint32_t kind;
    std::uint32_t keySize;
    std::uint32_t recordSize;
    std::uint32_t entrySize;
    std::uint32_t bucketCapacity;
    std::uint32_t openCount;
    std::uint32_t flags;
};
static_assert(sizeof(Header) == HEADER_SIZE, "the header is 80 bytes on disk and in the table");

struct State {
    int lockFd = -1;
    std::string workPath;
    HANDLE workFile = COMPAT_INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    unsigned char* view = nullptr;
    Header* header = nullptr;
    bool keyOperations = false;
    std::uint32_t flags = OPEN_FLAGS;
    std::uint32_t scramble = 0;
    bool zeroFill = false;
    std::uint32_t callCounter = 0;
    std::uint32_t cachedDay = 0;
    std::uint32_t maxAge = MAX_AGE_DAYS;
    std::uint32_t maxTableSize = MAX_TABLE_SIZE;
    std::string dbPath;
    std::string mappingName;
    std::uint32_t viewSize = 0;
    bool refused = false;  // the database file belongs to someone else
};

}  // namespace sfdb

struct SFDB {
    sfdb::State state;
    std::string path;
    std::uint32_t recordSize = 0;
    std::uint32_t kind = 0;
};

namespace sfdb {

// --- shared table and lock file ---------------------------------------
int SFDB_Names(State* state);
int SFDB_Attach(State* state);
int SFDB_CreateShared(State* state, const Header& header);
int SFDB_Detach(State* state);
int SFDB_Remap(State* state, std::uint32_t size);
int SFDB_LockFile(int fd, int type);
void SFDB_CloseState(State* state);
// Opens the lock file "<db>_Lock" and takes the write lock on it.
int openAndLock(State* state, const std::string& dbPath);
// Remaps when another process grew the table.
int syncView(State* state);
// The sizes of a header add up and stay within the table's limits.
bool headerValid(const Header& header, std::uint32_t maxTableSize);
// True for a file this process may trust: a regular file of the effective
// user that others may not write.
bool trustedFile(int fd);
void removeStaleWorkFiles();

enum LockType { TABLE_WRITE = 0, TABLE_READ = 1, TABLE_RELEASE = 2 };

// A lock on the lock file for one scope; `result` is 0 when it was taken.
struct TableLock {
    TableLock(int lockFd, int type) : fd(lockFd), result(SFDB_LockFile(lockFd, type)) {}
    ~TableLock() {
        if (result == SFDB_OK) SFDB_LockFile(fd, TABLE_RELEASE);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    int fd;
    int result;
};

// Releases a lock taken earlier at the end of a scope.
struct LockRelease {
    ~LockRelease() { SFDB_LockFile(fd, TABLE_RELEASE); }
    int fd;
};

// --- table ------------------------------------------------------------------
int SFDB_Create(State* state, std::uint32_t kind, std::uint32_t keySize, std::uint32_t recordSize,
                std::uint32_t initialBytes);
int SFDB_Load(State* state, const char* path);
int SFDB_SaveState(State* state);
int SFDB_HeaderInfo(State* state, std::uint32_t* kind, std::uint32_t* keySize, std::uint32_t* recordSize);
// The record of a key under the shared lock: 0, or 0x8000004c with the
// record untouched.
int findByKey(SFDB* handle, const unsigned char key[8], void* record);
int findKey(State* state, const unsigned char key[8], void* record);
int updateKey(State* state, const unsigned char key[8], const void* record);
int deleteKey(State* state, const unsigned char key[8]);
int grow(State* state);
int purge(State* state);
std::uint32_t today(State* state);
// Day number of a local calendar date, counted from 1 January of year 1.
std::uint32_t dayNumber(int year, int month, int day);

// Bucket access inside the table image.
unsigned char* bucketAt(const State* state, std::uint32_t index);
std::uint32_t bucketOf(const Header& header, const unsigned char key[8]);
// MD5 of the table image as saved files carry it; false when MD5 fails.
bool tableDigest(State* state, std::uint32_t out[4]);
// MD5 of a run of bytes; false when MD5 fails.
bool md5Of(const void* data, std::size_t length, std::uint32_t out[4]);

}  // namespace sfdb

#endif
