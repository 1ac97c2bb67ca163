// What the containers of one scanned object may cost: how deeply they may
// open inside one another and how many bytes their contents may come to,
// with the count kept while the object is scanned, and the archives already
// examined under it.
#ifndef LYR_CORE_SCAN_WORK_H
#define LYR_CORE_SCAN_WORK_H

#include <cstdint>

struct ContainerLimits {
    // Containers open inside one another (an archive in an archive is two).
    // Each level holds a few frames of the scan on the stack: the default
    // stays far below what a 2 MB thread stack takes, even under the
    // sanitizers, and above what honest archives nest.
    uint32_t maxDepth = 32;
    // Bytes of extracted entries and unpacked copies, all levels together,
    // that one scanned object may produce: this many times its own size, and
    // at least minExtracted. An honest archive of any size is examined whole;
    // a small one that expands beyond all proportion (a "zip bomb") is
    // stopped after a few hundred megabytes.
    uint64_t minExtracted = uint64_t(256) << 20;
    uint32_t extractedPerByte = 100;
};

void setContainerLimits(const ContainerLimits& limits);
ContainerLimits containerLimits();

// A top-level object of the size starts: nothing extracted yet, no archive
// examined.
void startScanWork(uint64_t objectSize);

// One container opened for the duration of its step.
class ContainerLevel {
public:
    ContainerLevel();
    ~ContainerLevel();
    ContainerLevel(const ContainerLevel&) = delete;
    ContainerLevel& operator=(const ContainerLevel&) = delete;

    // False when it lies deeper than the limit: it is not opened.
    bool allowed() const { return m_allowed; }

private:
    bool m_allowed;
};

// Adds bytes taken out of a container; false once the scanned object has
// used up its budget (the bytes are not to be examined).
bool chargeExtracted(uint64_t bytes);
// True until the scanned object has gone past its budget.
bool extractionBudgetLeft();

// SHA-1 of an archive's bytes, telling a true repeat from an archive that
// only shares its header and length with one examined before.
struct ArchiveDigest {
    uint8_t bytes[20];
};

struct CachedFile;

constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;

// An archive in hand: its file, where it starts, how long it is there (to
// the file's end, or kUnknownLength) and its first 64 bytes (zeros past its end); its digest
// once taken.
struct ArchiveBytes {
    CachedFile* file;
    uint32_t offset;
    uint32_t length;
    uint8_t first[64];
    bool digested;
    ArchiveDigest digest;
};

// Reads an archive's digest; the file's position is put back.
using ArchiveDigester = ArchiveDigest (*)(CachedFile* file, uint32_t offset);

// The archives examined under the scanned object, each with the checksum of
// its header and length. A digest is taken only when an archive of the same
// checksum, length and first bytes comes to be checked against it: the
// bytes of one in a file that stays (the scanned object's own) are read
// then, those of any other (an entry, gone with the next one) at once.
// Equal digests stand for equal bytes, so looking only at archives of the
// same length and first bytes decides as comparing every digest would.
//
// The archive was examined. lasting: its file stays open and unchanged
// while the object is scanned, except through writes, cuts, closing and
// replacement, which the file cache reports first (the digest is read then).
void rememberArchive(int32_t checksum, ArchiveBytes& archive, ArchiveDigester digester, bool lasting);
// Whether an archive of the same checksum and bytes was examined before.
bool archiveExamined(int32_t checksum, ArchiveBytes& archive, ArchiveDigester digester);
// The scanned object's file is closed for good: no archive of the object
// is checked any more (the next object starts afresh), so the digests of
// its archives are never needed.
void scannedFileDone(CachedFile* file);

#endif
