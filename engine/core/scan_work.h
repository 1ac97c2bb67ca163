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
void rememberArchive(int32_t checksum, const ArchiveDigest& digest);
bool archiveExamined(int32_t checksum, const ArchiveDigest& digest);

#endif
