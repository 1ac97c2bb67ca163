// Work-area copies for nested processing, and the entry search on a file.
#include <cstring>

#include "core/base_memory.h"
#include "core/base_work.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFFu;
constexpr uint32_t kFlagOpenFailed = 0x10000;
constexpr uint32_t kHeaderBytes = 64;

bool isOpen(const CachedFile* file) {
    return file != nullptr && file != noCachedFile();
}

template <typename Fn>
Fn entry(const CBaseWork* core, EntryPointIndex which) {
    return reinterpret_cast<Fn>(core->entryPoints[which]);
}

}  // namespace

extern "C" {

WorkArea* Engine_SaveWorkArea(WorkArea* workArea) {
    if (workArea == nullptr) return nullptr;
    WorkArea* copy = static_cast<WorkArea*>(engineAlloc(sizeof(WorkArea)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, workArea, sizeof(WorkArea));
    copy->pFilePosition = kNoPosition;
    if (isOpen(workArea->pFile)) copy->pFilePosition = CachedFile::seek(workArea->pFile, 0, nullptr, 1);
    return copy;
}

void Engine_RestoreWorkArea(WorkArea* workArea, WorkArea* copy) {
    if (copy == nullptr) return;
    if (workArea != nullptr) {
        std::memcpy(workArea, copy, sizeof(WorkArea));
        if (copy->pFilePosition != kNoPosition && isOpen(workArea->pFile))
            CachedFile::seek(workArea->pFile, int32_t(copy->pFilePosition), nullptr, 0);
        workArea->pFilePosition = 0;
    }
    engineFree(copy);
}

int Engine_FindEntry(EngineObject* object, uint8_t typeMask) {
    CBaseWork* core = currentCore();
    if (core == nullptr || object == nullptr) return 0;
    prepareWorkArea(core, object);
    WorkArea* area = core->workArea;
    const char* path = object->realPath != nullptr ? object->realPath : object->name;
    CachedFile* file = CachedFile::open(path, lyrio::ACCESS_READ, 1, nullptr, lyrio::DISP_OPEN_EXISTING, 0, nullptr);
    if (!isOpen(file)) {
        object->resultFlags |= kFlagOpenFailed;
        return 1;
    }
    area->objectFile = file;
    uint32_t length = CachedFile::size(file);
    area->fileLength = length == 0xFFFFFFFFu ? 0 : length;
    uint32_t got = 0;
    CachedFile::read(file, area->header, kHeaderBytes, &got);
    CachedFile::seek(file, 0, nullptr, 0);
    if (entry<int32_t (*)()>(core, kGetFirstEntry)() != 0 && typeMask != 0) {
        while ((area->subType & typeMask) == 0)
            if (entry<int32_t (*)()>(core, kGetNextEntry)() == 0) break;
    }
    CachedFile::close(file);
    area->objectFile = noCachedFile();
    return 0;
}

}  // extern "C"
