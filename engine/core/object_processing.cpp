/*
 * Runs the scan of one object from start to end. processObject fills an ObjectPass and the core's
 * work area, hands both to the branch for the object's kind, and returns the cancel flag that host
 * messages may have set meanwhile. The shown branches finish through finishObject, which turns the
 * collected flags into deletion, reports and cleanup. Nested objects reuse the same work area, so
 * the per-scan state is reset at depth zero only, and the state file found at the start is put
 * back at the end.
 */
#include "core/object_processing.h"

#include <cstring>
#include <string>

#include "core/base_functions.h"
#include "core/base_memory.h"
#include "core/engine_messages.h"
#include "core/name_masks.h"
#include "core/object_pass.h"
#include "core/scan_work.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "io/tempfiles.h"

namespace {

int noArchive(CBaseWork*, uint32_t) { return 0; }
int noUnpacking(CBaseWork*, EngineObject*) { return 0; }

// Both pointers are non-null from the start, and setContainerSteps keeps them so; callers can call
// through them without a test.
ContainerSteps g_steps{&noArchive, &noUnpacking};

int runProcessor(CBaseWork* core, EngineObject* object) {
    return processObject(core, object);
}

// The password texts registered while the object was processed (engine
// blocks), freed after every top-level object.
void freePasswords() {
    bdata->passwords.deleteAll();
}

// A state file made while this object was processed: closed, and its
// temporary file deleted rather than left for the end of the process.
void closeStateFile(CachedFile* file) {
    if (!cachedFileOpen(file)) return;
    std::string name;
    lyrio::FileHandle handle = CachedFile::handle(file);
    // The name is copied before the close, since the handle it is read from belongs to the file
    // being closed. Deletion comes last, when the file is no longer open.
    if (handle != nullptr && handle != lyrio::invalid_handle() && handle->name != nullptr) name = handle->name;
    CachedFile::close(file);
    if (!name.empty()) lyrio::delete_file(name.c_str());
}

bool knownKind(uint16_t kind) {
    return kind == kObjectFile || kind == kObjectFileWithoutModules || kind == kObjectMasterBoot ||
           kind == kObjectBoot || kind == kObjectMemory;
}

}  // namespace

bool ObjectPass::cancelled() const {
    return bdata->cancel != 0;
}

bool ObjectPass::topLevel() const {
    return object->packedDepth == 0 && object->archiveDepth == 0;
}

uint32_t ObjectPass::options() const {
    return object->options;
}

const char* ObjectPass::path() const {
    return objectPath(object);
}

void ObjectPass::merge() {
    object->resultFlags |= area->rFlags;
}

int ObjectPass::send(unsigned int message, void* data) const {
    return engineMessageCallback(message, data);
}

int ObjectPass::sendObject(unsigned int message) const {
    return engineMessageCallback(message, object);
}

// The host is asked only when the option bits name none of the three fixed modes. If the scan was
// cancelled by the time the answer is back, the answer is dropped, so nothing is cured or deleted
// after a cancel.
CureDecision ObjectPass::decide() const {
    switch (options() & objopt::kCureModeMask) {
        case objopt::kCureCure: return CureDecision::Cure;
        case objopt::kCureReportOnly: return CureDecision::None;
        case objopt::kCureDelete: return CureDecision::Delete;
        default: break;
    }
    int answer = sendObject(engine_message::kCureDecision);
    if (cancelled()) return CureDecision::None;
    switch (answer) {
        case 1: return CureDecision::Cure;
        case 2: return CureDecision::Delete;
        case 7: return CureDecision::HostDealt;
        default: return CureDecision::None;
    }
}

const ContainerSteps& containerSteps() {
    return g_steps;
}

void setContainerSteps(const ContainerSteps& steps) {
    // A null member puts the do-nothing default back, which is how an installed step is removed.
    g_steps.archiveStep = steps.archiveStep != nullptr ? steps.archiveStep : &noArchive;
    g_steps.unpackObject = steps.unpackObject != nullptr ? steps.unpackObject : &noUnpacking;
}

void installObjectProcessing() {
    setObjectProcessor(&runProcessor);
}

int processObject(CBaseWork* core, EngineObject* object) {
    if (core == nullptr || object == nullptr || bdata == nullptr || core->workArea == nullptr) return 0;
    ObjectPass pass;
    pass.core = core;
    pass.object = object;
    pass.area = core->workArea;
    WorkArea* area = pass.area;

    // 1-2: the state file of the parent (if any), then a clean work area for
    // a top-level object.
    if (pass.topLevel()) {
        // Resetting these for a nested object would lose a cancel already requested and restart
        // the outer object's budget and archive list in the middle of its scan.
        bdata->cancel = 0;
        bdata->lastArchiveChecksum = 0;
        rememberExaminedFile(nullptr, FileIdentity());
        startScanWork(object->size);
        std::memset(area, 0, sizeof(WorkArea));
        // The file fields are set after the memset, which would otherwise overwrite them.
        area->objectFile = noCachedFile();
        area->pFile = noCachedFile();
        area->vFile = noCachedFile();
        area->sFile = noCachedFile();
    }
    // finishObject compares the work area with this file and size to tell what this object added
    // to the state file.
    pass.stateFileAtStart = area->sFile;
    if (cachedFileOpen(area->sFile)) pass.stateFileSizeAtStart = CachedFile::size(area->sFile);
    pass.sendObject(engine_message::kObjectStart);

    // 3: describe the object in the work area.
    size_t length = strnlen(object->name, sizeof area->fullName - 1);
    // A name too long for the field is cut to leave room for the terminator.
    std::memcpy(area->fullName, object->name, length);
    area->fullName[length] = '\0';
    area->areaOwner = core;
    area->object = object;
    // Done before the work area is filled, because the sector branch looks up the disk geometry by
    // drive.
    if (object->kind == kObjectMasterBoot) object->drive = object->disk;
    area->disk = object->disk;
    area->drive = object->drive;
    area->objectType = object->kind;
    area->subType = 0xFF;
    lyrio::temp_path(sizeof bdata->tempDir, bdata->tempDir);

    // 4: the branch of the object's kind.
    if (!knownKind(object->kind)) {
        object->resultFlags |= objflag::kUnknownKind | area->rFlags;
        return 1;
    }
    switch (object->kind) {
        case kObjectMasterBoot:
        case kObjectBoot: processSectorObject(pass); break;
        case kObjectMemory: processMemoryObject(pass); break;
        default: processFileObject(pass); break;
    }
    return bdata->cancel;
}

int scanMemoryObject(CBaseWork*, EngineObject*) {
    // The platform hook of this system supplies no memory image, so there is
    // nothing to match; the image is not even allocated.
    return 0;
}

void processMemoryObject(ObjectPass& pass) {
    WorkArea* area = pass.area;
    int answer = pass.sendObject(engine_message::kBeforeChecks);
    if (answer & 1) {
        pass.object->resultFlags |= objflag::kNotExamined;
    } else if (pass.send(engine_message::kExamine, pass.object->name) == 17) {
        pass.object->resultFlags |= objflag::kNotExamined;
    } else {
        area->name = area->fullName;
        area->ext = area->fullName + std::strlen(area->fullName);
        area->fileLength = 0;
        scanMemoryObject(pass.core, pass.object);
    }
    finishObject(pass);
}

void finishObject(ObjectPass& pass) {
    WorkArea* area = pass.area;
    EngineObject* object = pass.object;
    // The merge comes first because each decision below reads the object's flags, not the work
    // area's.
    pass.merge();
    bool depthZero = pass.topLevel();

    // A top-level file is really deleted: flags 0x110 (delete requested, cure failed) become 0x300
    // (requested, deleted), so no cure failure is reported. Inside an archive the request is
    // dropped unless kKeepArchiveDelete asks to keep it. In an object that is only packed the
    // request stays and the object is marked as a container.
    if ((object->resultFlags & objflag::kDeleteRequested) && object->kind == kObjectFile) {
        if (depthZero) {
            if (deleteExaminedFile(pass.path(), pass.identity)) {
                object->resultFlags |= objflag::kDeleted;
                object->resultFlags &= ~objflag::kCureFailed;
                pass.sendObject(engine_message::kDeleted);
            }
        } else if (object->archiveDepth != 0) {
            if (!(pass.options() & objopt::kKeepArchiveDelete)) object->resultFlags &= ~objflag::kDeleteRequested;
        } else {
            pass.container = true;
        }
    }
    if (pass.container) object->resultFlags |= objflag::kContainer;
    // A cure that failed leaves the object uncured, whatever was tried.
    if (object->resultFlags & objflag::kCureFailed) object->resultFlags &= ~objflag::kCured;
    // Sent after a successful deletion has had its chance to clear the flag, and before
    // kObjectDone, which closes the host's view of the object.
    if (depthZero && (object->resultFlags & objflag::kCureFailed)) pass.sendObject(engine_message::kCureFailed);
    pass.sendObject(engine_message::kObjectDone);
    if (depthZero) {
        freePasswords();
        freeBaseAllocations();
    }

    // A state file opened by this object is closed and the earlier one restored. If the same file
    // merely grew, it is cut back: 4096 bytes at the start and 6144 now leaves 4096, so the outer
    // object finds its own data unchanged in length.
    if (area->sFile != pass.stateFileAtStart) {
        closeStateFile(area->sFile);
        area->sFile = pass.stateFileAtStart;
    } else if (cachedFileOpen(area->sFile) && CachedFile::size(area->sFile) > pass.stateFileSizeAtStart) {
        CachedFile::seek(area->sFile, static_cast<int32_t>(pass.stateFileSizeAtStart), nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::setEnd(area->sFile);
    }
}
