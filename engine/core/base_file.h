// Loading of base sets: the set file that names the base files, the "QJ.8"
// base files with their signature tables, names text and code modules, and
// the progress record LPS the host reads while a set loads.
#ifndef LYR_CORE_BASE_FILE_H
#define LYR_CORE_BASE_FILE_H

#include <cstdint>
#include <memory>

#include "core/ptr_array.h"

struct CBaseWork;
struct CachedFile;
class SymbolTable;
class FileMatchIndex;

constexpr int kBaseTables = 8;
constexpr int kFileIndexSlots = 256;

// Record types of a base file.
constexpr uint16_t kRecordTable = 0;
constexpr uint16_t kRecordModules = 2;
constexpr uint16_t kRecordNames = 256;

// Entry size of table t, and the place of its names-text offset (-1: none).
constexpr uint32_t kTableEntrySize[kBaseTables] = {2, 24, 25, 34, 34, 23, 23, 23};
constexpr int kTableNameAt[kBaseTables] = {-1, -1, 13, 18, 19, 19, 19, 19};
// Table 4 is kept as 5-byte keys and 29-byte rests.
constexpr uint32_t kTable4Key = 5;
constexpr uint32_t kTable4Rest = 29;

// The progress record of a set load.
struct LoadProgress {
    uint32_t currentSize;
    uint32_t currentDone;
    uint32_t total;
    uint32_t reserved;
    uint32_t names;
    uint32_t entries;
    const char* currentPath;
    const char* setPath;
    uint32_t tableEntries[kBaseTables];
    uint32_t files;
    uint16_t newestYear;
    uint8_t newestMonth;
    uint8_t newestDay;
    uint32_t newestTime;  // hour << 24 | minute << 16 | second << 8 | hundredths
    uint16_t fileYear;
    uint8_t fileMonth;
    uint8_t fileDay;
    uint32_t fileTime;
};

extern LoadProgress LPS;

// One slot of a base's table-4 index: the first entry with the slot's type
// bit, and the run list of (try m, skip k) byte pairs ending with (0, 0).
struct FileIndexSlot {
    int32_t first;
    uint8_t* runs;
};

struct BaseFile {
    char* namesText;       // '\n', then the lines, each ended by NUL
    int32_t nameLines;
    CBaseWork* owner;
    int32_t valid;
    char* path;
    PtrArray modules[kBaseTables];  // CodeModule*, per module list
    uint8_t* tables[kBaseTables];
    int32_t tableCounts[kBaseTables];
    FileIndexSlot fileIndex[kFileIndexSlots];
    uint8_t* keys;         // 5-byte keys of table 4
    uint32_t namesSize;    // bytes of text after the leading '\n'
    FileMatchIndex* matchIndex;  // table 4 by first check, built with the run lists
};

// A new, empty base of core; null when memory runs out. valid 0 when its
// module lists could not be made.
BaseFile* baseFileNew(CBaseWork* core);
// Frees everything the base holds, then the base (messages 258 and 259).
void baseFileDelete(BaseFile* base);

// Loads the base file at path into base, read through `opened` when the
// caller already opened it (the very file whose signature was checked).
// Returns the number of records loaded, 0 when the file was not loaded.
int loadBaseFile(BaseFile* base, const char* path, SymbolTable* symbols, CBaseWork* core,
                 CachedFile* opened = nullptr);

// Splits table 4 into keys and rests and builds the per-type-bit index and
// the first-check index. 1, or 0 when memory runs out.
int buildFileIndex(BaseFile* base);

// Frees every loaded base (last first), the entry points and the code pages.
void freeBases(CBaseWork* core);

// Opens a set or base file for reading (a regular file, checked on the
// descriptor it opened): the file, or CachedFile::invalid().
CachedFile* openBaseForReading(const char* path);

// While the host checks the signature of a set or base file (message 2048
// with its path), the file the loader opened for it: the host checks those
// very bytes, which are then the ones loaded. Null for any other path.
CachedFile* fileUnderSignatureCheck(const char* path);

// Names the file under check for its lifetime.
class SignatureCheckOf {
public:
    SignatureCheckOf(const char* path, CachedFile* file);
    ~SignatureCheckOf();
    SignatureCheckOf(const SignatureCheckOf&) = delete;
    SignatureCheckOf& operator=(const SignatureCheckOf&) = delete;
};

// Closes a file the loader holds; CachedFile::invalid() needs no closing.
struct CachedFileCloser {
    void operator()(CachedFile* file) const;
};
using CachedFileHolder = std::unique_ptr<CachedFile, CachedFileCloser>;

// Reads one line of a set file into buffer (size bytes with the terminator):
// returns the bytes consumed including the line end, 0 at the end.
uint32_t readSetLine(char* buffer, uint32_t size, CachedFile* file);

#endif
