// SFDB: a keyed database of fixed-size records (8-byte keys) kept in a hash
// table that every process opening the same path shares, saved to and
// loaded from one file. Results are 0, a positive informational code, or
// 0x80000000 plus a small number.
#ifndef LYR_ENGINEHOST_SFDB_SFDB_H
#define LYR_ENGINEHOST_SFDB_SFDB_H

#include <cstdint>

struct DigestFile;

constexpr int SFDB_OK = 0;
constexpr int SFDB_REPLACED = 0x10001;
constexpr int SFDB_E_LOCK = -1;
constexpr int SFDB_E_IO = static_cast<int>(0x80000040u);
constexpr int SFDB_E_VERSION = static_cast<int>(0x80000042u);
constexpr int SFDB_E_RECORD_SIZE = static_cast<int>(0x80000046u);
constexpr int SFDB_E_MAGIC = static_cast<int>(0x8000004au);
constexpr int SFDB_E_TABLE_FULL = static_cast<int>(0x8000004bu);
constexpr int SFDB_E_NOT_FOUND = static_cast<int>(0x8000004cu);
constexpr int SFDB_E_NO_TABLE = static_cast<int>(0x800000c2u);
constexpr int SFDB_E_RECORD_ALIGN = static_cast<int>(0x800000c3u);
constexpr int SFDB_E_HEADER = static_cast<int>(0x800000d1u);

struct SFDB;

// Opens (loads, joins or creates) the database at `path`.
int SFDB_Open(SFDB** handle, const char* path, std::uint32_t recordSize, std::uint32_t kind);
// Derives the key of `file` and copies its record, if any; a missing key is 0
// with `record` untouched.
int SFDB_Find(SFDB* handle, std::uint32_t* recordSizeOut, unsigned char key[8], const DigestFile* file,
              const void* extra, int extraLength, void* record, std::uint32_t recordSize, int digestFlags);
int SFDB_Find(SFDB* handle, std::uint32_t* recordSizeOut, unsigned char key[8], const DigestFile* file,
              const void* extra, int extraLength, void* record, std::uint32_t recordSize);
int SFDB_Update(SFDB* handle, const unsigned char key[8], const void* record, std::uint32_t recordSize);
int SFDB_Delete(SFDB* handle, const unsigned char key[8]);
int SFDB_Save(SFDB* handle);
// Saves, detaches and frees the handle (also when the save fails).
int SFDB_Close(SFDB* handle);

#endif
