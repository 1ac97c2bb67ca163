// The engine core: CBaseWork owns the loaded bases, the work area that linked
// base code works in, the global symbol table and the entry points the bases
// supply. A process has one current core (Engine_Init), whose work area is
// published in OXR_PagePtr and whose data block is bdata.
//
// Plain structures and functions: failures are results (0 or null), never
// exceptions; the host hears of everything through engine messages.
#ifndef LYR_CORE_BASE_WORK_H
#define LYR_CORE_BASE_WORK_H

#include <cstdint>

#include "core/engine_object.h"
#include "core/ptr_array.h"
#include "core/symbol_table.h"
#include "core/work_area.h"

struct BaseFile;
struct EngineData;
struct CachedFile;
struct ExecPages;

constexpr size_t kSetPathSize = 512;

// An entry point the bases supply; called with the arguments its use needs
// (cast to the right type at the call). `dummy` stands in until supplied.
typedef int32_t (*EngineEntry)();

enum EntryPointIndex {
    kDoStdJump,
    kIsProgram,
    kGetFirstEntry,
    kGetNextEntry,
    kCureStdFile,
    kCureStdSector,
    kGetArchOffs,
    kEntryPointCount
};
// Their names in the symbol table, in lookup order.
constexpr const char* kEntryPointNames[kEntryPointCount] = {
    "_DoStdJump", "_IsProgram", "_GetFirstEntry", "_GetNextEntry",
    "_CureStdFile", "_CureStdSector", "_GetArchOffs"};

constexpr int kWholeFileBuckets = 4096;
// Bytes of each page that the prefix tables of bdata cover.
constexpr size_t kPrefixBytes = 256;

struct CBaseWork {
    PtrArray bases;             // BaseFile*, in load order
    int32_t valid;
    PtrArray excludeMasks;      // lower-cased masks (char*, engine memory)
    PtrArray includeMasks;
    PtrArray* wholeFileIndex;   // kWholeFileBuckets arrays, or null
    char setPath[kSetPathSize]; // the last byte stays 0
    ExecPages* codePages;       // created by the set load
    EngineEntry entryPoints[kEntryPointCount];
    char* password;             // the bases' _Psw buffer, or null
    SymbolTable symbols;
    WorkArea* workArea;
    EngineData* data;           // this core's block; bdata while it is the newest
    BaseFile* loading;          // the base being loaded, until it is kept or dropped
    int32_t* gr01;              // the bases' _gr01, looked up once per load, or null
    uint8_t prefixPending;      // prefix tables of bdata filled but not yet computed
    uint8_t prefixSource[3][kPrefixBytes];  // their pages' first bytes when filled
};

// The engine data block, one per process (the newest core's).
struct EngineData {
    void* memoryImage;          // memory-object state, only while an image exists
    PtrArray* memorySegments;
    char tempDir[512];
    uint32_t prefixPageA[257];  // CalcSum of the first n bytes of page A
    uint32_t prefixPageB[257];
    uint32_t prefixHeader[257];
    BaseFile* currentBase;      // whose tables are being matched
    int32_t cancel;             // also the result of processing an object
    PtrArray passwords;         // freed after every top-level object
    CachedFile* objectFile;     // of the top-level object; -1 when none
    int32_t highestWarning;
    int32_t lastArchiveChecksum;
};

extern EngineData* bdata;
extern WorkArea* OXR_PagePtr;

// The current core, or null.
CBaseWork* currentCore();

// The value of "no cached file" in the work area and bdata.
CachedFile* noCachedFile();

// Resets every entry point to `dummy`.
void resetEntryPoints(CBaseWork* core);
// Frees the whole-file index; its buckets point into base tables they do
// not own.
void freeWholeFileIndex(CBaseWork* core);

// Zeroes the work area and describes the object in it as the start of
// processing does: owner, object, disk, drive, kind 0, _Sub_Type 0xFF, the
// names, and no open files.
void prepareWorkArea(CBaseWork* core, EngineObject* object);

extern "C" {

int Engine_Init();
int Engine_Done();
int Engine_LoadSet(const char* path);
int Engine_ProcessObject(EngineObject* object);
int Engine_SetCancel(int value);
int Engine_FindEntry(EngineObject* object, uint8_t typeMask);
char* Engine_ComposeName(char* buffer, const char* text);
int Engine_AddExcludeMask(const char* mask);
int Engine_AddIncludeMask(const char* mask);
int Engine_CloseObject();
WorkArea* Engine_SaveWorkArea(WorkArea* workArea);
void Engine_RestoreWorkArea(WorkArea* workArea, WorkArea* copy);
int Engine_NotNull(const void* pointer);

CBaseWork* BaseWork_New();
int BaseWork_Free(CBaseWork* core);
int BaseWork_IsValid(CBaseWork* core);
int BaseWork_LoadSet(CBaseWork* core, const char* path);
int BaseWork_ProcessObject(CBaseWork* core, EngineObject* object);
int BaseWork_SetCancel(CBaseWork* core, int value);
char* BaseWork_ComposeName(CBaseWork* core, char* buffer, const char* text);

}

#endif
