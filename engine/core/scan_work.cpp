#include "core/scan_work.h"

#include <cstring>
#include <vector>

namespace {

struct Examined {
    int32_t checksum;
    ArchiveDigest digest;
};

struct ScanWork {
    ContainerLimits limits;
    uint32_t depth = 0;
    uint64_t extracted = 0;
    uint64_t budget = UINT64_MAX;
    std::vector<Examined> archives;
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
    const uint64_t proportional = objectSize != 0 && ratio > UINT64_MAX / objectSize ? UINT64_MAX : objectSize * ratio;
    w.budget = proportional > w.limits.minExtracted ? proportional : w.limits.minExtracted;
    w.extracted = 0;
    w.archives.clear();
}

ContainerLevel::ContainerLevel() : m_allowed(work().depth < work().limits.maxDepth) {
    if (m_allowed) ++work().depth;
}

ContainerLevel::~ContainerLevel() {
    if (m_allowed) --work().depth;
}

bool chargeExtracted(uint64_t bytes) {
    ScanWork& w = work();
    w.extracted = bytes > UINT64_MAX - w.extracted ? UINT64_MAX : w.extracted + bytes;
    return w.extracted <= w.budget;
}

bool extractionBudgetLeft() {
    return work().extracted <= work().budget;
}

void rememberArchive(int32_t checksum, const ArchiveDigest& digest) {
    if (!archiveExamined(checksum, digest)) work().archives.push_back({checksum, digest});
}

bool archiveExamined(int32_t checksum, const ArchiveDigest& digest) {
    for (const Examined& e : work().archives)
        if (e.checksum == checksum && std::memcmp(e.digest.bytes, digest.bytes, sizeof digest.bytes) == 0) return true;
    return false;
}
