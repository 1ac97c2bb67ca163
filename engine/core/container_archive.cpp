// The archive step: table 7 names the container's module, which takes one
// entry after another out into a temporary file; each is examined as a
// nested object and its findings pass to the container.
#include <cstring>
#include <vector>

#include "core/base_calls.h"
#include "core/base_functions.h"
#include "core/calc_sum.h"
#include "core/container_context.h"
#include "core/container_steps.h"
#include "core/container_files.h"
#include "core/engine_messages.h"
#include "core/match_support.h"
#include "core/object_flags.h"
#include "core/scan_work.h"
#include "core/signature_match.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "sign/sign_sha1.h"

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

// SHA-1 of the archive's bytes from the offset to the end of the file; the
// file is left at the offset.
ArchiveDigest archiveDigest(CachedFile* file, uint32_t offset) {
    SignSha1 sha;
    Sign_sha1_start(&sha);
    // On the heap: this runs at every level of nested archives.
    std::vector<uint8_t> block(SIGN_SHA1_CHUNK);
    if (CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN) == offset) {
        uint32_t got = 0;
        while (CachedFile::read(file, block.data(), static_cast<uint32_t>(block.size()), &got) && got != 0)
            Sign_sha1_feed(&sha, block.data(), static_cast<int32_t>(got));
    }
    Sign_sha1_finish(&sha);
    CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
    ArchiveDigest digest;
    std::memcpy(digest.bytes, sha.digest, sizeof digest.bytes);
    return digest;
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
    // Until the module has taken the next entry out, the entry descriptor
    // (the current object of base code) goes by the container's name: the
    // entry's name is composed from it, never from the previous entry's.
    copyName(entry->name, object->name);
    if (!extractionBudgetLeft()) {
        sendWithVirusName(msg::kContainerIncomplete, object, x.archiver);
        return false;
    }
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
    if (tempSize != 0xFFFFFFFFu && !chargeExtracted(tempSize)) {
        // The object's containers have produced more than it may cost: this
        // entry and the rest stay unexamined, and the host hears so.
        sendWithVirusName(msg::kContainerIncomplete, object, x.archiver);
        return false;
    }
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

// What an extraction changes, put back however it ends (an exception from
// the host included): the archive in hand, the volumes opened for it, and
// the work area's object, files, flags, length and names.
class ExtractionScope {
public:
    ExtractionScope(WorkArea* area, EngineObject* object)
        : m_area(area),
          m_object(object),
          m_objectFile(area->objectFile),
          m_pFile(area->pFile),
          m_rFlags(area->rFlags),
          m_length(area->fileLength),
          m_name(area->name),
          m_ext(area->ext) {
        m_inHand.container = object;
        m_inHand.outer = g_inHand;
        g_inHand = &m_inHand;
    }
    ~ExtractionScope() { restore(); }
    ExtractionScope(const ExtractionScope&) = delete;
    ExtractionScope& operator=(const ExtractionScope&) = delete;

    char* name() const { return m_name; }
    char* ext() const { return m_ext; }

    // Puts everything back now, once.
    void restore() {
        if (m_restored) return;
        m_restored = true;
        g_inHand = m_inHand.outer;
        // Volumes opened on the way are closed; the container's own file stays.
        for (CachedFile* volume : m_inHand.volumes)
            if (volume != m_objectFile && cachedFileOpen(volume)) CachedFile::close(volume);
        m_inHand.volumes.clear();
        m_area->object = m_object;
        m_area->objectFile = m_objectFile;
        m_area->pFile = m_pFile;
        m_area->rFlags = m_rFlags;
        m_area->fileLength = m_length;
        m_area->name = m_name;
        m_area->ext = m_ext;
        copyName(m_area->fullName, m_object->name);
    }

private:
    WorkArea* m_area;
    EngineObject* m_object;
    CachedFile* m_objectFile;
    CachedFile* m_pFile;
    uint32_t m_rFlags;
    uint32_t m_length;
    char* m_name;
    char* m_ext;
    ArchiveInHand m_inHand;
    bool m_restored = false;
};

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
    // The header and length only point at a repeat: an archive examined
    // before is passed over when all of its bytes are the same.
    ArchiveBytes bytes{};
    bytes.file = file;
    bytes.offset = offset;
    const uint32_t fileSize = CachedFile::size(file);
    bytes.length = fileSize == kUnknownLength ? kUnknownLength : fileSize > offset ? fileSize - offset : 0;
    std::memcpy(bytes.first, area->header, sizeof bytes.first);
    if (checksum != 0 && (checksum == data->lastArchiveChecksum || checksum == object->archiveChecksum) &&
        archiveExamined(checksum, bytes, &archiveDigest)) {
        object->resultFlags |= kContainerMark;
        return 2;
    }

    const uint8_t* match = matchTable(core, 7);
    if (match == nullptr) return 0;
    CodeModule* module = moduleOf(data->currentBase, 7, readU16(match + sig::short_entry::kModule));
    const char* archiver = nameAt(match + sig::short_entry::kName);
    if (module == nullptr) return 0;
    ContainerLevel level;
    if (!level.allowed()) {
        // Nested deeper than the limit: left unopened, and the host hears
        // that the object was not fully examined.
        sendWithVirusName(msg::kContainerIncomplete, object, archiver);
        return 1;
    }
    // The scanned object's own file stays while it is scanned: the digest of
    // an archive there waits until another archive needs it.
    const bool lasting = object->archiveDepth == 0 && object->packedDepth == 0 && object->openFile == nullptr &&
                         file == data->objectFile;
    rememberArchive(checksum, bytes, &archiveDigest, lasting);

    object->archiveChecksum = checksum;
    object->resultFlags = (object->resultFlags & ~kContainerMark) | kArchiveMark;
    area->rFlags &= ~kContainerMark;
    EngineObject entry = *object;
    ExtractionScope scope(area, object);
    area->object = &entry;

    {
        char* const savedVirus = object->virusName;
        const uint32_t savedOffset = object->archiveOffset;
        object->virusName = const_cast<char*>(archiver);
        object->archiveOffset = offset;
        const int refused = engineMessageCallback(msg::kArchive, object);
        engineMessageCallback(msg::kExamine, object->name);
        object->virusName = savedVirus;
        object->archiveOffset = savedOffset;
        if (refused != 0) return refused;
    }

    area->pFile = area->objectFile;
    TempFile temp(data->tempDir);
    if (!temp.open()) {
        object->resultFlags |= kWorkFileFailed;
        return 0;
    }
    area->objectFile = temp.file();

    Extraction x{core, area, data, object, &entry, module, archiver, temp.file(), scope.name(), scope.ext()};
    engineMessageCallback(msg::kExtractStart, area);
    uint32_t entries = 0;
    while (extractOne(x)) {
        if (++entries == kMaxEntries) {
            sendWithVirusName(msg::kContainerIncomplete, object, archiver);
            break;
        }
    }

    temp.close();
    scope.restore();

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
