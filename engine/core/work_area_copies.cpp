// Work-area copies for nested processing, and the entry search on a file.
#include <fcntl.h>

#include <cstring>

#include "core/base_boundary.h"
#include "core/base_file.h"
#include "core/base_memory.h"
#include "core/base_work.h"
#include "io/checked_open.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
constexpr uint32_t kFlagOpenFailed = 0x10000;
constexpr uint32_t kHeaderBytes = 64;

// An empty file slot may hold null or the noCachedFile() marker, so both must be ruled out before
// seeking.
bool isOpen(const CachedFile* file) {
    return file != nullptr && file != noCachedFile();
}

// Nothing checks Fn against the routine stored in the slot; the caller must name its exact
// signature.
template <typename Fn>
Fn entry(const CBaseWork* core, EntryPointIndex which) {
    return reinterpret_cast<Fn>(core->entryPoints[which]);
}

}  // namespace

extern "C" {

// The copy shares the open files with the original, so the read position of pFile is recorded
// separately. The caller owns the copy until Engine_RestoreWorkArea frees it.
WorkArea* Engine_SaveWorkArea(WorkArea* workArea) {
    if (workArea == nullptr) return nullptr;
    WorkArea* copy = static_cast<WorkArea*>(engineAlloc(sizeof(WorkArea)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, workArea, sizeof(WorkArea));
    copy->pFilePosition = kNoPosition;
    // Moving by 0 from the current position reports it without changing it.
    if (isOpen(workArea->pFile)) copy->pFilePosition = CachedFile::seek(workArea->pFile, 0, nullptr, 1);
    return copy;
}

// Frees the copy even when workArea is null, so a copy can be restored only once.
void Engine_RestoreWorkArea(WorkArea* workArea, WorkArea* copy) {
    if (copy == nullptr) return;
    if (workArea != nullptr) {
        std::memcpy(workArea, copy, sizeof(WorkArea));
        if (copy->pFilePosition != kNoPosition && isOpen(workArea->pFile))
            CachedFile::seek(workArea->pFile, int32_t(copy->pFilePosition), nullptr, 0);
        // The field has a meaning only in copies, so the live area does not keep it.
        workArea->pFilePosition = 0;
    }
    engineFree(copy);
}

// Returns 1 only when the object's file cannot be opened. Whether an entry was found shows in the
// work area, not in the result.
int Engine_FindEntry(EngineObject* object, uint8_t typeMask) {
    CBaseWork* core = currentCore();
    if (core == nullptr || object == nullptr) return 0;
    prepareWorkArea(core, object);
    WorkArea* area = core->workArea;
    const char* path = objectPath(object);
    const int fd = openRegularFile(path, O_RDONLY);
    CachedFileHolder file(fd < 0 ? CachedFile::invalid() : cachedFileOver(path, fd, lyrio::ACCESS_READ));
    if (!isOpen(file.get())) {
        object->resultFlags |= kFlagOpenFailed;
        return 1;
    }
    // The slot is emptied again however the entry routines end.
    struct Slot {
        WorkArea* area;
        // Declared after the file holder, so it is destroyed first and the area stops pointing at
        // the file before the holder lets go of it.
        ~Slot() { area->objectFile = noCachedFile(); }
    } slot{area};
    area->objectFile = file.get();
    uint32_t length = CachedFile::size(file.get());
    area->fileLength = length == 0xFFFFFFFFu ? 0 : length;
    uint32_t got = 0;
    CachedFile::read(file.get(), area->header, kHeaderBytes, &got);
    // Rewinds after the header read, so the entry routines start at offset 0.
    CachedFile::seek(file.get(), 0, nullptr, 0);
    callIntoBaseCode([&] {
        // Steps on until the entry's subType shares a bit with typeMask or no entry is left: with
        // mask 4, subType 1 is passed over and 6 is accepted. A mask of 0 stops at the first
        // entry.
        if (entry<int32_t (*)()>(core, kGetFirstEntry)() != 0 && typeMask != 0) {
            while ((area->subType & typeMask) == 0)
                if (entry<int32_t (*)()>(core, kGetNextEntry)() == 0) break;
        }
    });
    return 0;
}

}  // extern "C"
