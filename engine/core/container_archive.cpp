// The archive step: table 7 names the container's module, which takes one
// entry after another out into a temporary file; each is examined as a
// nested object and its findings pass to the container.
#include <cstring>

#include "core/base_calls.h"
#include "core/base_functions.h"
#include "core/calc_sum.h"
#include "core/container_context.h"
#include "core/container_steps.h"
#include "core/container_files.h"
#include "core/engine_messages.h"
#include "core/match_support.h"
#include "core/object_flags.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

namespace msg = engine_message;
using match_support::moduleOf;
using match_support::nameAt;
using match_support::runRoutine;

using objflag::kBaseFlag;
using objflag::kCured;
using objflag::kCureFailed;
using objflag::kDeleteRequested;
using objflag::kInfected;
using objflag::kSuspicious;
using objflag::kWarning;
using objflag::kWorkFileFailed;
constexpr uint32_t kContainerMark = objflag::kContainer;
constexpr uint32_t kArchiveMark = objflag::kArchive;
constexpr uint32_t kWriteFailed = objflag::kBaseWriteFailed;
constexpr uint32_t kNotCurable = objflag::kReportedNotCured;
constexpr uint32_t kEmbeddedStart = 0x40000;
constexpr uint32_t kNotPassedOn = kContainerMark | kEmbeddedStart | kBaseFlag;
constexpr uint32_t kEntryFindings = 0x2E020;
constexpr uint32_t kNotExtractable = 0x800;
constexpr uint32_t kDamaged = kWriteFailed | kWorkFileFailed;
// A module that keeps answering "next entry" without ever coming to the end
// (a faulty one, or one fed a looping archive) must not hold the scan for
// ever: past this many entries the archive counts as not fully examined.
constexpr uint32_t kMaxEntries = 1u << 20;

ArchiveInHand* g_inHand = nullptr;

void copyName(char* to, const char* from) {
    const size_t length = strnlen(from, 511);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// The header page's checksum of the archive at the offset.
int32_t headerChecksum(WorkArea* area, uint32_t offset) {
    return static_cast<int32_t>(CalcSum(area->header, 64) ^ (area->fileLength - offset));
}

// A fresh descriptor of the entry in the temporary file.
void describeEntry(EngineObject* entry, const EngineObject* container, CachedFile* temp, const WorkArea* area,
                   const EngineData* data) {
    *entry = *container;
    entry->disk = 0;
    entry->drive = 0;
    entry->kind = 0;
    entry->realPath = nullptr;
    entry->packedDepth = 0;
    entry->archiveDepth = static_cast<uint16_t>(container->archiveDepth + 1);
    entry->openFile = temp;
    entry->resultFlags = 0;
    entry->size = CachedFile::size(temp);
    entry->archiveChecksum = data->lastArchiveChecksum;
    composeEntryName(container->name, area->zipName, entry->name, sizeof entry->name);
}

// What an examined entry passes to its container; true when the extraction
// must stop (a cure that failed at the top).
bool passFindings(EngineObject* container, const EngineObject* entry) {
    container->resultFlags |= entry->resultFlags & ~kNotPassedOn;
    if (entry->resultFlags & kInfected) {
        container->virusName = entry->virusName;
        return container->archiveDepth == 0 && (entry->resultFlags & kCureFailed) != 0;
    }
    if (entry->resultFlags & kWarning) {
        container->warningName = entry->warningName;
        container->virusName = entry->warningName;
    } else if (entry->resultFlags & kSuspicious) {
        container->suspicionName = entry->suspicionName;
        container->virusName = entry->suspicionName;
    }
    return false;
}

// The archiver's own cure of an archive holding an entry that could not be
// cured.
void cureArchive(CBaseWork* core, EngineObject* object, CodeModule* module) {
    WorkArea* area = core->workArea;
    int32_t answer = 0;
    bool ran = false;
    bool cured = false;
    if (object->archiveDepth == 0) {
        WritableObjectFile writable(core, object);
        if (writable.open()) {
            answer = runRoutine(module, area, 1);
            ran = true;
            cured = answer == 3 && writable.commit();
        }
    }
    if (cured) {
        object->resultFlags = (object->resultFlags & ~kCureFailed) | kCured;
        engineMessageCallback(msg::kCured, object);
        return;
    }
    if (ran && answer == 5) {
        area->rFlags |= kNotCurable;
    } else {
        object->resultFlags |= kCureFailed;
        engineMessageCallback(msg::kCureFailed, object);
    }
    if (engineMessageCallback(msg::kCureFailedAsk, object) == 2) object->resultFlags |= kDeleteRequested;
}

struct Extraction {
    CBaseWork* core;
    WorkArea* area;
    EngineData* data;
    EngineObject* object;
    EngineObject* entry;
    CodeModule* module;
    const char* archiver;
    CachedFile* temp;
    char* savedName;
    char* savedExt;
};

// One entry: prepare, let the module take it out, examine it. Returns
// false when the extraction ends after it; *result gets 1 then.
bool extractOne(Extraction& x) {
    WorkArea* area = x.area;
    EngineObject* object = x.object;
    EngineObject* entry = x.entry;

    entry->resultFlags = 0;
    area->rFlags = 0;
    _ChSize(x.core, 0);
    copyName(area->fullName, object->name);
    area->name = x.savedName;
    area->ext = x.savedExt;
    area->fileLength = CachedFile::size(area->pFile);
    area->pN = 1;

    const int32_t answer = runRoutine(x.module, area, 0);
    area->pN = 0;
    if (answer == 2 || answer > 3 || answer < 0) {
        if (area->rFlags & kEntryFindings) object->resultFlags |= area->rFlags;
        return false;
    }
    if (answer == 3 || (area->rFlags & kWriteFailed)) {
        area->rFlags |= kDamaged;
        // _RFlags goes back to the container's own at the end: the damage
        // must reach the container itself.
        object->resultFlags |= kDamaged;
    }
    if (answer == 1 && (area->rFlags & kEntryFindings) == 0) {
        object->resultFlags |= area->rFlags;
        sendWithVirusName(msg::kContainerIncomplete, object, x.archiver);
    }

    const uint32_t tempSize = CachedFile::size(x.temp);
    if ((tempSize != 0 && tempSize != 0xFFFFFFFFu) || (area->rFlags & kNotExtractable)) {
        engineMessageCallback(msg::kExtract, area);
        if (object->options & objopt::kSavePages) {
            CachedFile::flush(area->objectFile);
            if (cachedFileOpen(area->vFile)) CachedFile::flush(area->vFile);
            if (cachedFileOpen(area->pFile)) CachedFile::flush(area->pFile);
            engineMessageCallback(msg::kExtractFlushed, area);
        }
        if (x.data->cancel) return false;
        describeEntry(entry, object, x.temp, area, x.data);
        const uint16_t savedAFlags = area->aFlags;
        if (area->rFlags & kNotExtractable) {
            engineMessageCallback(msg::kObjectStart, entry);
            entry->resultFlags |= area->rFlags;
            engineMessageCallback(msg::kObjectDone, entry);
        } else {
            bool examine;
            if (x.module->hasCure() && std::strncmp(x.archiver, "Embe", 4) == 0) {
                entry->resultFlags = kEmbeddedStart;
                examine = true;
            } else {
                examine = engineMessageCallback(msg::kBeforeNested, area) == 0;
            }
            if (examine) {
                SavedSlots slots(area);
                if (ObjectProcessor process = objectProcessor()) process(x.core, entry);
            }
            x.data->lastArchiveChecksum = entry->archiveChecksum;
            area->object = entry;
            area->aFlags = savedAFlags;
            if (passFindings(object, entry)) return false;
            if (x.data->cancel) return false;
        }
    }
    return answer == 0 && x.data->cancel == 0;
}

}  // namespace

ArchiveInHand* archiveInHand() {
    return g_inHand;
}

void setArchiveInHand(ArchiveInHand* archive) {
    g_inHand = archive;
}

int archiveStep(CBaseWork* core, uint32_t offset) {
    if (core == nullptr || core->workArea == nullptr || core->data == nullptr) return 0;
    WorkArea* area = core->workArea;
    EngineData* data = core->data;
    EngineObject* object = area->object;
    if (object == nullptr || !cachedFileOpen(area->objectFile)) return 0;

    area->pN = offset;
    const int before = engineMessageCallback(msg::kBeforeArchive, area);
    area->pN = 0;
    if (before != 0) return before;

    std::memset(area->header, 0, 64);
    CachedFile* file = area->objectFile;
    uint32_t got = 0;
    if (CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN) == offset)
        CachedFile::read(file, area->header, 64, &got);
    CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
    if (got == 0) return 0;
    const int32_t checksum = headerChecksum(area, offset);
    if (checksum != 0 && (checksum == data->lastArchiveChecksum || checksum == object->archiveChecksum)) {
        object->resultFlags |= kContainerMark;
        return 2;
    }

    const uint8_t* match = matchTable(core, 7);
    if (match == nullptr) return 0;
    CodeModule* module = moduleOf(data->currentBase, 7, readU16(match + sig::short_entry::kModule));
    const char* archiver = nameAt(match + sig::short_entry::kName);
    if (module == nullptr) return 0;

    object->archiveChecksum = checksum;
    object->resultFlags = (object->resultFlags & ~kContainerMark) | kArchiveMark;
    EngineObject entry = *object;
    area->object = &entry;
    area->rFlags &= ~kContainerMark;
    const uint32_t savedRFlags = area->rFlags;
    const uint32_t savedLength = area->fileLength;

    {
        char* const savedVirus = object->virusName;
        const uint32_t savedOffset = object->archiveOffset;
        object->virusName = const_cast<char*>(archiver);
        object->archiveOffset = offset;
        const int refused = engineMessageCallback(msg::kArchive, object);
        engineMessageCallback(msg::kExamine, object->name);
        object->virusName = savedVirus;
        object->archiveOffset = savedOffset;
        if (refused != 0) {
            area->object = object;
            return refused;
        }
    }

    CachedFile* const savedP = area->pFile;
    CachedFile* const objectFile = area->objectFile;
    area->pFile = objectFile;
    TempFile temp(data->tempDir);
    if (!temp.open()) {
        object->resultFlags |= kWorkFileFailed;
        area->pFile = savedP;
        area->object = object;
        return 0;
    }
    area->objectFile = temp.file();

    ArchiveInHand inHand;
    inHand.container = object;
    inHand.outer = g_inHand;
    g_inHand = &inHand;

    Extraction x{core, area, data, object, &entry, module, archiver, temp.file(), area->name, area->ext};
    engineMessageCallback(msg::kExtractStart, area);
    uint32_t entries = 0;
    while (extractOne(x)) {
        if (++entries == kMaxEntries) {
            sendWithVirusName(msg::kContainerIncomplete, object, archiver);
            break;
        }
    }

    temp.close();
    g_inHand = inHand.outer;
    // Volumes opened on the way are closed; the container's own file stays.
    for (CachedFile* volume : inHand.volumes)
        if (volume != objectFile && cachedFileOpen(volume)) CachedFile::close(volume);
    area->object = object;
    area->objectFile = objectFile;
    area->pFile = savedP;
    area->rFlags = savedRFlags;
    area->fileLength = savedLength;
    area->name = x.savedName;
    area->ext = x.savedExt;
    copyName(area->fullName, object->name);

    if ((object->resultFlags & kCureFailed) && module->hasCure()) cureArchive(core, object, module);

    const int32_t savedIndex = object->entryIndex;
    char* const savedVirus = object->virusName;
    object->entryIndex = static_cast<int32_t>(offset);
    object->virusName = const_cast<char*>(archiver);
    engineMessageCallback(msg::kArchiveDone, object);
    object->entryIndex = savedIndex;
    object->virusName = savedVirus;
    return 1;
}
