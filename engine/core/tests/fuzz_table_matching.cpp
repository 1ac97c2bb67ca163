// Fuzzes signature matching: every input describes one base (random entries
// of tables 1 and 3 to 7, some fixed up to match the work area so that the
// match paths run too), a work area and an entry type. Matching must never
// read outside the work area or the scanned bytes; the sanitizer build
// watches, since the work area is exactly as large as it should be.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base_calls.h"
#include "core/base_file.h"
#include "core/base_memory.h"
#include "core/base_work.h"
#include "core/calc_sum.h"
#include "core/file_signature_scan.h"
#include "core/record_fields.h"
#include "core/signature_fields.h"
#include "core/signature_match.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

const char* const kNames[] = {"Fuzz.Name", "Mail", "MailBox", "Embedded", "Pack"};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t word32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    bool take(uint8_t* to, size_t count) {
        if (m_size - m_at < count) return false;
        std::memcpy(to, m_data + m_at, count);
        m_at += count;
        return true;
    }
    const uint8_t* rest(size_t* count) const {
        *count = m_size - m_at;
        return m_data + m_at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Rewrites an entry's value and check values from the work area where its
// offsets lie inside, so that its checks pass.
void fixUp(uint8_t* e, const uint8_t* area, size_t sum1, size_t length2, size_t offset2, size_t sum2) {
    const size_t offset1 = readU16(e + sig::kOffset1);
    const size_t kind = e[sig::kKind];
    if (offset1 + kind + 2 <= kWorkAreaSize) {
        writeU16(e + sig::kValue, kind == 1 ? area[offset1] : readU16(area + offset1));
        writeU32(e + sum1, CalcSum(area + offset1, static_cast<int32_t>(kind)));
    }
    const size_t at2 = readU16(e + offset2);
    if (at2 + e[length2] <= kWorkAreaSize) writeU32(e + sum2, CalcSum(area + at2, e[length2]));
}

class Scan : public ScanSource {
public:
    Scan(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t read(uint8_t* buffer, uint32_t count) override {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, m_size - m_at));
        if (n == 0) return 0;
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return n;
    }
    bool stepDone() override { return false; }
    bool cancelled() override { return false; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

CBaseWork* theCore() {
    static CBaseWork* core = [] {
        installBaseCalls();
        return BaseWork_New();
    }();
    return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CBaseWork* core = theCore();
    if (core == nullptr) return 0;
    Input in(data, size);
    const uint8_t subType = in.byte();
    const uint32_t options = in.word32();
    const uint8_t disk = in.byte();

    // The work area first, from the tail of the input, so entries can be
    // fixed up against it.
    EngineObject object{};
    object.options = options;
    prepareWorkArea(core, &object);
    WorkArea* area = core->workArea;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(area);
    size_t tailSize = 0;
    const uint8_t* tail = in.rest(&tailSize);
    const size_t pageBytes = offsetof(WorkArea, disk);
    for (size_t i = 0; i < pageBytes && tailSize != 0; ++i) bytes[i] = tail[i % tailSize];
    area->subType = subType;
    area->disk = disk;

    BaseFile* base = baseFileNew(core);
    if (base == nullptr) return 0;
    for (int table : {1, 3, 4, 5, 6, 7}) {
        const uint8_t header = in.byte();
        const int32_t count = header & 0x0F;
        const bool fix = (header & 0x10) != 0;
        const size_t entrySize = kTableEntrySize[table];
        uint8_t* entries = static_cast<uint8_t*>(engineAlloc(entrySize * (count ? count : 1)));
        if (entries == nullptr) break;
        int32_t n = 0;
        while (n < count && in.take(entries + n * entrySize, entrySize)) ++n;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* e = entries + i * entrySize;
            if (kTableNameAt[table] >= 0) storePointer(e + kTableNameAt[table], kNames[e[0] % 5]);
            if (!fix) continue;
            if (table == 3) fixUp(e, bytes, 5, 9, 10, 12);
            if (table == 4) fixUp(e, bytes, 6, 10, 11, 13);
            if (table >= 5) fixUp(e, bytes, 6, 10, 11, 13);
        }
        base->tables[table] = entries;
        base->tableCounts[table] = n;
    }
    if (!buildFileIndex(base) || core->bases.add(base) < 0) {
        baseFileDelete(base);
        return 0;
    }

    fillPrefixSums(core);
    for (int table : {3, 4, 6, 7}) {
        const uint8_t* found = matchTable(core, table);
        if (found != nullptr && table == 4) cureFileEntry(core, found);
        if (found != nullptr && table == 3) cureSectorEntry(core, found);
    }
    heuristicCheck(core);
    falseAlarmCheck(core);
    jumpCheck(core, bytes + (size_t(in.byte()) << 8 | in.byte()) % kWorkAreaSize);
    jumpCheck(core, bytes + kWorkAreaSize - 1 - in.byte() % 64);

    if (buildWholeFileIndex(core)) {
        Scan scan(tail, tailSize);
        ScanHit hit{};
        scanForSignatures(core->wholeFileIndex, area->pageC, static_cast<uint32_t>(tailSize), scan, &hit);
    }

    freeWholeFileIndex(core);
    freeBases(core);
    return 0;
}
