// The unpack step: table 6 names the packer's module, which writes an
// unpacked copy of the object; the copy is examined as the same object one
// packed level deeper, and a cured copy goes back over the packed file.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/base_calls.h"
#include "core/base_functions.h"
#include "core/container_context.h"
#include "core/container_files.h"
#include "core/container_steps.h"
#include "core/engine_messages.h"
#include "core/file_replacement.h"
#include "core/match_support.h"
#include "core/object_file_access.h"
#include "core/object_flags.h"
#include "core/scan_work.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"

namespace {

namespace msg = engine_message;
using match_support::moduleOf;
using match_support::nameAt;
using match_support::runRoutine;

using objflag::kCured;
using objflag::kCureFailed;
using objflag::kObjectIoFailed;
using objflag::kSuspicious;
using objflag::kWorkFileFailed;
constexpr uint32_t kWriteFailed = objflag::kBaseWriteFailed;
using objflag::kContainerBit;
constexpr uint32_t kCopyBlock = 4096;

// The object's descriptor as it was, put back however the examination ends.
class SavedObject {
public:
    explicit SavedObject(EngineObject* object) : m_object(object), m_saved(*object) {}
    ~SavedObject() {
        m_object->openFile = m_saved.openFile;
        m_object->packedDepth = m_saved.packedDepth;
        m_object->disk = m_saved.disk;
        m_object->drive = m_saved.drive;
        m_object->kind = m_saved.kind;
        m_object->resultFlags = m_saved.resultFlags;
    }
    SavedObject(const SavedObject&) = delete;
    SavedObject& operator=(const SavedObject&) = delete;

private:
    EngineObject* m_object;
    EngineObject m_saved;
};

// Examines the copy as the object one packed level deeper; its result flags.
uint32_t examineCopy(CBaseWork* core, EngineObject* object, CachedFile* copy) {
    WorkArea* area = core->workArea;
    SavedSlots slots(area);
    uint32_t flags = 0;
    {
        SavedObject saved(object);
        object->openFile = copy;
        object->packedDepth = static_cast<uint16_t>(object->packedDepth + 1);
        object->resultFlags = 0;
        object->disk = 0;
        object->drive = 0;
        object->kind = 0;
        if (ObjectProcessor process = objectProcessor()) process(core, object);
        flags = object->resultFlags;
    }
    area->object = object;
    return flags;
}

// Puts a cured copy in place of the packed file; false when it could not be
// done. Inside another copy the packed bytes are that copy's file, an engine
// temporary file. At the top they are the user's file, which is replaced
// whole or not at all (see FileReplacement). The object scan keeps hold of
// its open file, which takes up the cured content in place.
bool writeBack(CBaseWork* core, EngineObject* object, CachedFile* copy, CachedFile* packed) {
    WorkArea* area = core->workArea;
    if (object->openFile != nullptr) {
        const int32_t copied = copyCachedFile(packed, copy, core);
        return copied >= 0 && static_cast<uint32_t>(copied) == area->fileLength;
    }
    FileReplacement replacement;
    if (!replacement.create(objectPath(object), examinedIdentity(packed)) || !replacement.fillFrom(copy, core) ||
        !replacement.commit())
        return false;
    replacement.takeOver(packed);
    area->fileLength = packed->fileSize == 0xFFFFFFFFu ? 0 : packed->fileSize;
    return true;
}

}  // namespace

int copyFileToPath(CachedFile* file, const char* path) {
    if (!cachedFileOpen(file) || path == nullptr) return 0;
    // Created or cut as one checked descriptor: a regular file, no link.
    const int fd = openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0) return 0;
    int ok = CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN) == 0;
    uint8_t block[kCopyBlock];
    while (ok) {
        uint32_t got = 0;
        if (!CachedFile::read(file, block, sizeof block, &got)) ok = 0;
        if (got == 0) break;
        if (!writeFully(fd, block, got)) ok = 0;
    }
    if (::close(fd) != 0) ok = 0;
    return ok;
}

int unpackObject(CBaseWork* core, EngineObject* object) {
    if (core == nullptr || core->workArea == nullptr || core->data == nullptr || object == nullptr) return 0;
    WorkArea* area = core->workArea;
    EngineData* data = core->data;
    if (data->cancel != 0 || !cachedFileOpen(area->objectFile)) return 0;
    CachedFile::seek(area->objectFile, 0, nullptr, lyrio::ORIGIN_BEGIN);
    const uint8_t* match = matchTable(core, 6);
    if (match == nullptr) return 0;
    CodeModule* module = moduleOf(data->currentBase, 6, readU16(match + sig::short_entry::kModule));
    const char* packer = nameAt(match + sig::short_entry::kName);
    if (module == nullptr) return 0;
    ContainerLevel level;
    if (!level.allowed() || !extractionBudgetLeft()) {
        // Packed deeper than the limit, or the object has used up what its
        // containers may produce: not unpacked, and the host hears so.
        sendWithVirusName(msg::kContainerIncomplete, object, packer);
        return 0;
    }

    object->resultFlags &= ~kSuspicious;
    object->resultFlags |= area->rFlags;
    sendWithVirusName(msg::kPacker, object, packer);
    object->resultFlags &= ~kContainerBit;

    CachedFile* const packed = area->objectFile;
    // Declared before the temporary files: the slots go back after those
    // are closed, however the step ends.
    SavedFileSlots slots(area);
    area->pFile = packed;
    TempFile volume(data->tempDir);
    if (cachedFileOpen(area->vFile)) {
        CachedFile::seek(area->vFile, 0, nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::setEnd(area->vFile);
    } else if (volume.open()) {
        area->vFile = volume.file();
    } else {
        object->resultFlags |= kWorkFileFailed;
        return 0;
    }
    TempFile copy(data->tempDir);
    if (!copy.open()) {
        object->resultFlags |= kWorkFileFailed;
        return 0;
    }
    area->objectFile = copy.file();

    engineMessageCallback(msg::kUnpackStart, area);
    _ChSize(core, 0);
    area->pN = 1;
    const int32_t answer = runRoutine(module, area, 0);
    area->pN = 0;
    int result = 0;
    bool examine = answer == 0 || answer == 1 || answer == 3;
    if (answer == 3 || (area->rFlags & kWriteFailed)) area->rFlags |= kWorkFileFailed | kWriteFailed;
    if (answer == 1 && (area->rFlags & kWriteFailed) == 0) {
        sendWithVirusName(msg::kContainerIncomplete, object, packer);
        if (CachedFile::size(copy.file()) == area->fileLength) examine = false;
    }

    const uint32_t copySize = CachedFile::size(copy.file());
    if (examine && copySize != 0xFFFFFFFFu && !chargeExtracted(copySize)) {
        sendWithVirusName(msg::kContainerIncomplete, object, packer);
        examine = false;
    }
    if (examine && copySize != 0 && copySize != 0xFFFFFFFFu) {
        const size_t nameLength = strnlen(packer, sizeof area->zipName - 1);
        std::memcpy(area->zipName, packer, nameLength);
        area->zipName[nameLength] = '\0';
        engineMessageCallback(msg::kUnpackedReady, area);
        if (object->options & objopt::kSavePages) {
            CachedFile::flush(copy.file());
            CachedFile::flush(area->vFile);
            CachedFile::flush(packed);
            engineMessageCallback(msg::kUnpackFlushed, area);
        }
        const uint32_t saved = object->resultFlags;
        if (engineMessageCallback(msg::kBeforeNested, area) == 0) {
            uint32_t copyFlags = examineCopy(core, object, copy.file());
            result = 1;
            // A cure that did not reach the packed file is no cure.
            if ((copyFlags & kCured) && !writeBack(core, object, copy.file(), packed))
                copyFlags = (copyFlags & ~kCured) | kObjectIoFailed | kCureFailed;
            // The copy's findings are the object's.
            object->resultFlags = saved | (object->resultFlags & (kObjectIoFailed | kCureFailed)) | copyFlags;
        }
    }

    copy.close();
    volume.close();
    slots.restore();
    sendWithVirusName(msg::kUnpackEnd, object, packer);
    object->resultFlags &= ~kContainerBit;
    return result;
}
