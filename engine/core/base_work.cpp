/*
 * Builds, drives and tears down engine cores. Building allocates the data block and the work area,
 * starts the file cache and enters the addresses of work-area fields and base functions in the
 * symbol table, where linked modules look names up. The Engine_ functions that need a core use the
 * current one in g_current, while the BaseWork_ functions are given theirs. Processing and
 * cancelling go through bdata in both cases, so they depend on the newest core's block.
 */
#include "core/base_work.h"

#include <cstring>
#include <new>

#include "core/base_file.h"
#include "core/base_functions.h"
#include "core/base_memory.h"
#include "core/engine_messages.h"
#include "core/virus_names.h"
#include "io/filecache.h"
#include "io/lyrio.h"

// build points this at the new core's block, and tearDown nulls it only when it still belongs to
// the core being freed. An older core's block is not put back.
EngineData* bdata = nullptr;
WorkArea* OXR_PagePtr = nullptr;

namespace {

// Set to a core only by Engine_Init; a core from BaseWork_New does not become current.
CBaseWork* g_current = nullptr;

// The publication order: sixteen data names, the first group of functions,
// four more data names, then the remaining functions.
constexpr int kDataNamesFirstGroup = 16;

// The table gets addresses inside this core's work area, so the area must be allocated first and
// stay in place as long as the names are used. Names are published once per core; loading another
// set does not repeat it.
void publishData(CBaseWork* core, int from, int to) {
    uint8_t* area = reinterpret_cast<uint8_t*>(core->workArea);
    for (int i = from; i < to; ++i)
        core->symbols.add(kWorkAreaNames[i].name, area + kWorkAreaNames[i].offset, nullptr, 0);
}

void publishFunctions(CBaseWork* core, int from, int to) {
    for (int i = from; i < to; ++i)
        core->symbols.add(kBaseFunctionNames[i], baseFunction(kBaseFunctionNames[i]), nullptr, 0);
}

void publishNames(CBaseWork* core) {
    publishData(core, 0, kDataNamesFirstGroup);
    publishFunctions(core, 0, kBaseFunctionsFirstGroup);
    publishData(core, kDataNamesFirstGroup, 20);
    publishFunctions(core, kBaseFunctionsFirstGroup, kBaseFunctionCount);
}

EngineData* newEngineData() {
    void* block = engineAlloc(sizeof(EngineData));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(EngineData));
    EngineData* data = static_cast<EngineData*>(block);
    // The block is raw zeroed memory, so the array is constructed in place here and freeEngineData
    // destroys it by hand before freeing the block.
    new (&data->passwords) PtrArray;
    data->objectFile = noCachedFile();
    return data;
}

void freeEngineData(EngineData* data) {
    if (data == nullptr) return;
    data->passwords.~PtrArray();
    engineFree(data);
}

void freeMaskList(PtrArray& masks) {
    masks.deleteAll();
}

// Also undoes a build that stopped half way. The cache is closed only for a valid core, because
// valid is set only after cacheInit has succeeded.
void tearDown(CBaseWork* core) {
    core->symbols.clear();
    freeBases(core);
    freeWholeFileIndex(core);
    freeMaskList(core->includeMasks);
    freeMaskList(core->excludeMasks);
    core->bases.removeAll();
    if (core->valid) cacheDone();
    engineFree(core->workArea);
    core->workArea = nullptr;
    if (bdata == core->data) bdata = nullptr;
    freeEngineData(core->data);
    core->data = nullptr;
}

// Returns null only when the core itself cannot be allocated. Later failures give a core with
// valid 0, which BaseWork_New tears down; the pointers are therefore set to null before the first
// step that can fail.
CBaseWork* build() {
    CBaseWork* core = new (std::nothrow) CBaseWork;
    if (core == nullptr) return nullptr;
    core->valid = 0;
    core->wholeFileIndex = nullptr;
    core->codePages = nullptr;
    core->password = nullptr;
    core->gr01 = nullptr;
    core->prefixPending = 0;
    core->setPath[0] = '\0';
    core->workArea = nullptr;
    core->data = nullptr;
    core->loading = nullptr;
    resetEntryPoints(core);
    EngineData* data = newEngineData();
    void* area = engineAlloc(sizeof(WorkArea));
    if (data == nullptr || area == nullptr) {
        freeEngineData(data);
        engineFree(area);
        return core;
    }
    core->data = data;
    bdata = data;
    core->workArea = static_cast<WorkArea*>(area);
    if (!cacheInit()) {
        // Without the cache no object or base can be read.
        return core;
    }
    core->valid = 1;
    std::memset(core->workArea, 0, sizeof(WorkArea));
    publishNames(core);
    return core;
}

// Copies mask, turning every ".*" that ends it or stands before a path
// separator into "**", and lowers it the way names are compared.
char* maskCopy(const char* mask) {
    size_t length = std::strlen(mask);
    char* copy = static_cast<char*>(engineAlloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, mask, length + 1);
    // "a.*" becomes "a**" and "*.*" becomes "***", while "a.*b" stays as it is. The loop bound
    // keeps i + 2 at or below length, so the furthest byte read is the terminator.
    for (size_t i = 0; i + 1 < length; ++i) {
        char after = copy[i + 2];
        if (copy[i] == '.' && copy[i + 1] == '*' && (after == '\0' || after == '/' || after == '\\')) copy[i] = '*';
    }
    lyrio::lower_tail(copy);
    return copy;
}

// A null or empty mask empties the list and gives 0. Otherwise the result is the number of masks
// in the list, which has not grown if the copy or the add failed.
int addMask(PtrArray* masks, const char* mask) {
    if (mask == nullptr || mask[0] == '\0') {
        freeMaskList(*masks);
        return 0;
    }
    char* copy = maskCopy(mask);
    // The list takes over the copy only when add succeeds.
    if (copy != nullptr && masks->add(copy) < 0) engineFree(copy);
    return masks->getSize();
}

}  // namespace

CachedFile* noCachedFile() {
    return CachedFile::invalid();
}

CBaseWork* currentCore() {
    return g_current;
}

// Every slot stays callable this way, even when the loaded bases lack some entry points.
void resetEntryPoints(CBaseWork* core) {
    for (EngineEntry& entry : core->entryPoints) entry = reinterpret_cast<EngineEntry>(reinterpret_cast<void (*)()>(&dummy));
}

void freeWholeFileIndex(CBaseWork* core) {
    delete[] core->wholeFileIndex;
    // The null lets both a set load and the teardown call this, in either order and repeatedly.
    core->wholeFileIndex = nullptr;
}

void prepareWorkArea(CBaseWork* core, EngineObject* object) {
    WorkArea* area = core->workArea;
    std::memset(area, 0, sizeof(WorkArea));
    area->areaOwner = core;
    area->object = object;
    area->disk = object->disk;
    area->drive = object->drive;
    area->objectType = 0;
    area->subType = 0xFF;
    // A longer name is cut so that the terminator still fits.
    size_t length = strnlen(object->name, sizeof area->fullName - 1);
    std::memcpy(area->fullName, object->name, length);
    area->fullName[length] = '\0';
    // name and ext point into fullName and are not copies. For "/tmp/a.tar.gz" they are "a.tar.gz"
    // and ".gz"; without a dot, ext points at the terminator and so is an empty string, not null.
    char* slash = std::strrchr(area->fullName, '/');
    area->name = slash != nullptr ? slash + 1 : area->fullName;
    char* dot = std::strrchr(area->name, '.');
    area->ext = dot != nullptr ? dot : area->name + std::strlen(area->name);
    area->objectFile = noCachedFile();
    area->pFile = noCachedFile();
    area->vFile = noCachedFile();
    area->sFile = noCachedFile();
}

extern "C" {

CBaseWork* BaseWork_New() {
    CBaseWork* core = build();
    if (core != nullptr && !core->valid) {
        tearDown(core);
        delete core;
        return nullptr;
    }
    return core;
}

int BaseWork_Free(CBaseWork* core) {
    if (core == nullptr) return 1;
    // Freeing the current core also clears the globals that refer to it, so later Engine_ calls
    // find no core instead of freed memory.
    if (core == g_current) {
        g_current = nullptr;
        OXR_PagePtr = nullptr;
    }
    tearDown(core);
    delete core;
    return 1;
}

int BaseWork_IsValid(CBaseWork* core) {
    return core != nullptr ? core->valid : 0;
}

int BaseWork_SetCancel(CBaseWork* core, int value) {
    if (core == nullptr || bdata == nullptr) return 0;
    // The value goes into bdata whichever core is passed; core itself is only tested for null.
    bdata->cancel = value;
    return value;
}

char* BaseWork_ComposeName(CBaseWork* core, char* buffer, const char* text) {
    if (core == nullptr || buffer == nullptr || text == nullptr) return nullptr;
    return makeFullName(buffer, text);
}

int BaseWork_ProcessObject(CBaseWork* core, EngineObject* object) {
    if (core == nullptr || object == nullptr || bdata == nullptr) return 0;
    // Reset first, so that a cancel left from an earlier object neither affects this one nor turns
    // up in the result.
    bdata->cancel = 0;
    bdata->lastArchiveChecksum = 0;
    void* callerFile = object->openFile;
    CachedFile* wrapper = nullptr;
    if (callerFile != nullptr) {
        // openFile arrives as the caller's raw file handle. The processor sees a cached file
        // around it instead, and the handle is put back afterwards, so the caller finds its
        // descriptor as it was.
        wrapper = CachedFile::open(nullptr, lyrio::ACCESS_READ, 0, nullptr, 0, 0,
                                   static_cast<lyrio::FileHandle>(callerFile));
        object->openFile = wrapper;
    }
    ObjectProcessor processor = objectProcessor();
    if (processor != nullptr) processor(core, object);
    if (callerFile != nullptr) {
        CachedFile::close(wrapper);
        object->openFile = callerFile;
    }
    return bdata->cancel;
}

int Engine_Init() {
    // Any current core is torn down first, so a repeated call starts without the earlier set and
    // masks.
    Engine_Done();
    CBaseWork* core = BaseWork_New();
    if (core == nullptr) return 0;
    g_current = core;
    OXR_PagePtr = core->workArea;
    return 1;
}

int Engine_Done() {
    CBaseWork* core = g_current;
    // The globals are cleared before the teardown, because freeing the bases sends messages to the
    // host: an Engine_ call made from there finds no current core.
    g_current = nullptr;
    OXR_PagePtr = nullptr;
    if (core != nullptr) {
        tearDown(core);
        delete core;
    }
    return 1;
}

int Engine_LoadSet(const char* path) {
    return g_current != nullptr ? BaseWork_LoadSet(g_current, path) : 0;
}

int Engine_ProcessObject(EngineObject* object) {
    return BaseWork_ProcessObject(g_current, object);
}

int Engine_SetCancel(int value) {
    return BaseWork_SetCancel(g_current, value);
}

char* Engine_ComposeName(char* buffer, const char* text) {
    return BaseWork_ComposeName(g_current, buffer, text);
}

int Engine_AddExcludeMask(const char* mask) {
    return g_current != nullptr ? addMask(&g_current->excludeMasks, mask) : 0;
}

int Engine_AddIncludeMask(const char* mask) {
    return g_current != nullptr ? addMask(&g_current->includeMasks, mask) : 0;
}

int Engine_CloseObject() {
    if (g_current == nullptr || bdata == nullptr) return 0;
    if (bdata->objectFile != noCachedFile() && bdata->objectFile != nullptr) CachedFile::close(bdata->objectFile);
    // Marking the slot empty keeps a second call from closing the same file again.
    bdata->objectFile = noCachedFile();
    return 1;
}

int Engine_NotNull(const void* pointer) {
    return pointer != nullptr ? 1 : 0;
}

}  // extern "C"
