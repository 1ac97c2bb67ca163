// The whole-file search with its index, and the jump check, over the loaded
// bases.
#include <new>

#include "core/base_calls.h"
#include "core/base_state_file.h"
#include "core/engine_messages.h"
#include "core/file_signature_scan.h"
#include "core/jump_masking.h"
#include "core/match_support.h"
#include "core/signature_match.h"
#include "io/filecache.h"

using namespace match_support;

namespace {

// Entries of a lower kind stay out of the index, so wholeFileSearch cannot report them.
constexpr uint8_t kMinWholeFileKind = 8;
constexpr uint16_t kMaxWholeFileOffset2 = 5119;
constexpr int kAnswerCure = 1;
constexpr int kAnswerDelete = 2;

// The object's file, read in order; window steps report progress.
class ObjectFileSource : public ScanSource {
public:
    // Keeps both pointers without owning them; wholeFileSearch builds the source on its stack for
    // a single scan.
    ObjectFileSource(CBaseWork* core, CachedFile* file) : m_core(core), m_file(file) {}
    // The status of the cached read is dropped, so the scan learns of a failure or of the file's
    // end only from the returned count; got starts at 0 for that reason.
    uint32_t read(uint8_t* buffer, uint32_t count) override {
        uint32_t got = 0;
        CachedFile::read(m_file, buffer, count, &got);
        return got;
    }
    bool stepDone() override { return _Rotate(m_core, 1) != 0; }
    bool cancelled() override { return m_core->data->cancel != 0; }

private:
    CBaseWork* m_core;
    CachedFile* m_file;
};

}  // namespace

// Returns 1 once the index is complete and 0 when there are no bases or memory runs out. An index
// from an earlier call is freed first, so this also serves to rebuild after the bases change.
int buildWholeFileIndex(CBaseWork* core) {
    if (core == nullptr || core->bases.getSize() == 0) return 0;
    freeWholeFileIndex(core);
    PtrArray* buckets = new (std::nothrow) PtrArray[kWholeFileBuckets];
    if (buckets == nullptr) return 0;
    // Stored in core before it is filled, because freeWholeFileIndex takes only core and must find
    // a half-filled index there when adding an entry fails.
    core->wholeFileIndex = buckets;
    for (int b = 0; b < kWholeFileBuckets; ++b) engineMessageCallback(engine_message::kYield, nullptr);
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = static_cast<BaseFile*>(core->bases.getAt(i));
        // Keys and rests are parallel tables: entry e has its key at e * kKeySize and its
        // remaining fields at e * kRestSize.
        const uint8_t* keys = base->keys;
        const uint8_t* rests = base->tables[4];
        if (keys == nullptr || rests == nullptr) continue;
        for (int32_t e = base->tableCounts[4] - 1; e >= 0; --e) {
            const uint8_t* key = keys + static_cast<size_t>(e) * sig::file::kKeySize;
            const uint8_t* rest = rests + static_cast<size_t>(e) * sig::file::kRestSize;
            // Entries naming a code module are left out, since wholeFileSearch runs no routine on
            // a hit. An offset2 of 5119 still passes, 5120 does not.
            if (key[sig::kKind] < kMinWholeFileKind || readU16(rest + sig::file::kModule) != sig::kNoModule ||
                readU16(rest + sig::file::kOffset2) > kMaxWholeFileOffset2)
                continue;
            // The key's 16-bit value picks the bucket. One failed insertion drops the whole index,
            // so a search does not run on a partial one and miss signatures unnoticed.
            if (!addScanCandidate(buckets[scanBucketOf(readU16(key + sig::kValue))], key, rest)) {
                freeWholeFileIndex(core);
                return 0;
            }
        }
    }
    return 1;
}

// Returns 1 on a match. A 0 means no match but also that the search could not run, for instance
// without an open object file, and the caller cannot tell these apart. The index is built on first
// use and kept in core for later searches.
int wholeFileSearch(CBaseWork* core, EngineObject* object) {
    if (core == nullptr || core->workArea == nullptr) return 0;
    if (core->wholeFileIndex == nullptr && !buildWholeFileIndex(core)) return 0;
    WorkArea* area = core->workArea;
    CachedFile* file = area->objectFile;
    if (!cachedFileOpen(file)) return 0;
    uint32_t size = CachedFile::size(file);
    // All ones means the size is unknown; both the work area and the scan then get a length of 0.
    if (size == 0xFFFFFFFFu) size = 0;
    area->fileLength = size;
    if (CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN) != 0) return 0;
    ObjectFileSource source(core, file);
    ScanHit hit{};
    if (!scanForSignatures(core->wholeFileIndex, area->pageC, size, source, &hit)) return 0;
    // Set before the messages go out, so that a handler given the object can already read the
    // name.
    if (object != nullptr) object->virusName = nameAt(hit.rest + sig::file::kName);
    area->rFlags |= objflag::kInfected;
    engineMessageCallback(engine_message::kInfected, object);
    const int answer = engineMessageCallback(engine_message::kCureDecision, object);
    // Indexed entries have no module that could cure, so a wish to cure is recorded as a failed
    // cure. Answers other than these two leave just the infected flag.
    if (answer == kAnswerCure) area->rFlags |= objflag::kCureFailed;
    else if (answer == kAnswerDelete) area->rFlags |= objflag::kDeleteRequested;
    return 1;
}

// Tries the jump entries of the bases in load order and returns the first nonzero answer that
// counts as final; 0 means that no entry decided.
int jumpCheck(CBaseWork* core, void* code) {
    if (core == nullptr || core->workArea == nullptr) return 0;
    engineMessageCallback(engine_message::kYield, nullptr);
    WorkArea* area = core->workArea;
    // Code inside the work area may be read up to the area's end; other code
    // is base code's own buffer.
    const uint8_t* bytes = static_cast<const uint8_t*>(code);
    const uint8_t* begin = areaBytes(area);
    size_t available = kJumpMaskedBytes;
    // Limits the comparison to what is left of the area: code at offset 38990 has 39000 - 38990 =
    // 10 bytes available.
    if (bytes >= begin && bytes < begin + kWorkAreaSize) available = static_cast<size_t>(begin + kWorkAreaSize - bytes);
    for (int32_t i = 0; i < core->bases.getSize(); ++i) {
        BaseFile* base = static_cast<BaseFile*>(core->bases.getAt(i));
        const uint8_t* entries = base->tables[1];
        if (entries == nullptr) continue;
        for (int32_t j = 0; j < base->tableCounts[1]; ++j) {
            const uint8_t* e = entries + static_cast<size_t>(j) * sig::jump::kSize;
            if (!jumpBytesMatch(e, bytes, available)) continue;
            const int32_t method = e[sig::jump::kMethod];
            // With method 0 the module's answer is the result, and 0 moves on to the next entry.
            // With another method the module acts as a filter: only answer 2 leads on to
            // kDoStdJump. An entry without a module goes there directly.
            if (CodeModule* module = moduleOf(base, 1, readU16(e + sig::jump::kModule))) {
                const int32_t answer = runRoutine(module, area, 0);
                if (method == 0) {
                    if (answer != 0) return answer;
                    continue;
                }
                if (answer != 2) continue;
            }
            const int32_t answer =
                callEntry(core, kDoStdJump, code, method, int32_t(readU16(e + sig::jump::kArgs)),
                          int32_t(readU16(e + sig::jump::kArgs + 2)), int32_t(readU16(e + sig::jump::kArgs + 4)));
            if (answer != 0) return answer;
        }
    }
    return 0;
}
