/*
 * Holds the limits of one top-level scan: how deep containers may nest, how many bytes may be
 * extracted, and which archives were already examined. startScanWork resets the budget and the
 * archive list, and the other functions work on the same process-wide state. Archives are compared
 * by cheap fields first; the digest is put off until a comparison needs it or the file holding the
 * archive is about to change.
 */
#include "core/scan_work.h"

#include <cstring>
#include <vector>

#include "io/filecache.h"

namespace {

// A record is in one of three states: digested, waiting with a file to read from, or dropped with
// neither.
struct Examined {
    int32_t checksum;
    uint32_t length;
    uint8_t first[64];
    bool digested;
    ArchiveDigest digest;
    // Until digested: where the bytes are still to be read. A null file:
    // closed for good, never compared again.
    CachedFile* file;
    uint32_t offset;
    ArchiveDigester digester;
};

struct ScanWork {
    ContainerLimits limits;
    uint32_t depth = 0;
    uint64_t extracted = 0;
    uint64_t budget = UINT64_MAX;
    std::vector<Examined> archives;
    CachedFile* watched = nullptr;  // the file whose archives wait for their digest
};

ScanWork& work() {
    static ScanWork state;
    return state;
}

}  // namespace

void setContainerLimits(const ContainerLimits& limits) {
    work().limits = limits;
}

ContainerLimits containerLimits() {
    return work().limits;
}

void startScanWork(uint64_t objectSize) {
    ScanWork& w = work();
    const uint64_t ratio = w.limits.extractedPerByte;
    // The division detects a product beyond 64 bits, which then becomes the maximum. For 1000
    // bytes at a ratio of 10 and a minimum of 50000, the budget is 50000.
    const uint64_t proportional = objectSize != 0 && ratio > UINT64_MAX / objectSize ? UINT64_MAX : objectSize * ratio;
    w.budget = proportional > w.limits.minExtracted ? proportional : w.limits.minExtracted;
    w.extracted = 0;
    w.archives.clear();
    if (w.watched != nullptr) cachedFileWatch(nullptr, nullptr);
    w.watched = nullptr;
}

// With maxDepth 2, a third nested level is refused. A refused level is not counted, so the
// destructor must not subtract it.
ContainerLevel::ContainerLevel() : m_allowed(work().depth < work().limits.maxDepth) {
    if (m_allowed) ++work().depth;
}

ContainerLevel::~ContainerLevel() {
    if (m_allowed) --work().depth;
}

bool chargeExtracted(uint64_t bytes) {
    ScanWork& w = work();
    // The sum stops at the maximum instead of wrapping to a small value that would pass the budget
    // again. Refused bytes stay counted.
    w.extracted = bytes > UINT64_MAX - w.extracted ? UINT64_MAX : w.extracted + bytes;
    return w.extracted <= w.budget;
}

bool extractionBudgetLeft() {
    return work().extracted <= work().budget;
}

namespace {

bool sameDigest(const ArchiveDigest& a, const ArchiveDigest& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

ArchiveDigest digestKeepingPosition(ArchiveDigester digester, CachedFile* file, uint32_t offset) {
    const uint32_t position = CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_CURRENT);
    const ArchiveDigest digest = digester(file, offset);
    // Digesting moves the file position, and the caller may be in the middle of reading the same
    // file.
    if (position != lyrio::SEEK_FAILED) CachedFile::seek(file, static_cast<int32_t>(position), nullptr, lyrio::ORIGIN_BEGIN);
    return digest;
}

void digestNow(Examined& e) {
    e.digest = digestKeepingPosition(e.digester, e.file, e.offset);
    e.digested = true;
    e.file = nullptr;
}

// The file's bytes are about to change: the archives in it are digested.
void beforeFileChanges(CachedFile* file) {
    // Cleared so that the next lasting archive can claim the watch, whichever file it is in.
    work().watched = nullptr;
    for (Examined& e : work().archives)
        if (!e.digested && e.file == file) digestNow(e);
}

// An unknown length on either side is no mismatch; the checksum and the first 64 bytes must then
// agree alone.
bool sameStart(const Examined& e, int32_t checksum, const ArchiveBytes& archive) {
    const bool lengthsKnown = e.length != kUnknownLength && archive.length != kUnknownLength;
    return e.checksum == checksum && (!lengthsKnown || e.length == archive.length) &&
           std::memcmp(e.first, archive.first, sizeof e.first) == 0;
}

}  // namespace

void rememberArchive(int32_t checksum, ArchiveBytes& archive, ArchiveDigester digester, bool lasting) {
    Examined e{};
    e.checksum = checksum;
    e.length = archive.length;
    std::memcpy(e.first, archive.first, sizeof e.first);
    e.file = archive.file;
    e.offset = archive.offset;
    e.digester = digester;
    // Only one file is watched: an archive in another is digested at once.
    ScanWork& w = work();
    if (archive.digested) {
        e.digest = archive.digest;
        e.digested = true;
        // A digested record needs no file, and keeping the pointer would tie it to a file that may
        // be closed.
        e.file = nullptr;
    } else if (lasting && (w.watched == nullptr || w.watched == archive.file)) {
        // The first waiting archive claims the watch; further archives in the same file share it.
        w.watched = archive.file;
        cachedFileWatch(archive.file, &beforeFileChanges);
    } else {
        digestNow(e);
    }
    w.archives.push_back(e);
}

bool archiveExamined(int32_t checksum, ArchiveBytes& archive, ArchiveDigester digester) {
    for (Examined& e : work().archives) {
        if (!sameStart(e, checksum, archive)) continue;
        if (!e.digested) {
            if (e.file == nullptr) continue;
            digestNow(e);
        }
        if (!archive.digested) {
            archive.digest = digestKeepingPosition(digester, archive.file, archive.offset);
            // The digest is stored in the caller's archive, so later candidates, and a following
            // rememberArchive, do not compute it again.
            archive.digested = true;
        }
        if (sameDigest(e.digest, archive.digest)) return true;
    }
    return false;
}

void scannedFileDone(CachedFile* file) {
    ScanWork& w = work();
    // Records still waiting on this file lose their pointer, so no later comparison reads through
    // a finished file.
    for (Examined& e : w.archives)
        if (!e.digested && e.file == file) e.file = nullptr;
    if (w.watched == file && file != nullptr) {
        cachedFileWatch(nullptr, nullptr);
        w.watched = nullptr;
    }
}
