// Arbitrary bytes as a base difference over a fixed base, valid DIFF and BDIF
// differences with fuzz bytes written over them (CRCs kept right so the
// records reach the table), and fuzz bytes over an OXM and an SQZE base:
// every application stays within its inputs and ends in true or false.
#include <cstdint>
#include <cstdlib>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "difffixtures.h"
#include "unpack/basediff.h"
#include "unpackfixtures.h"

namespace {

class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    int lines = 0;
};

constexpr uint32_t kCap = 1u << 22;

void check(const VXUPD::Bytes& oldFile, const VXUPD::Bytes& difference) {
    CountingLog log;
    VXUPD::Bytes out;
    const bool ok = VXUPD::applyBinaryDifference(oldFile, difference, out, &log, kCap);
    if (!ok && !out.empty()) std::abort();  // nothing is appended unless all went well
}

void scatter(VXUPD::Bytes& target, size_t from, const uint8_t* data, size_t size) {
    if (target.size() <= from) return;
    for (size_t i = 0; i + 2 < size; i += 3)
        target[from + (data[i] | data[i + 1] << 8) % (target.size() - from)] = data[i + 2];
}

struct Fixtures {
    VXUPD::Bytes raw, rawNext, oxm, oxmPrepared, oxmNext, sqze, sqzu, sqzuNext;
    // Records by their flags, made once.
    VXUPD::Bytes rawRecords[16], oxmRecords[16], sqzeRecords[16];
    Fixtures() {
        raw = updkit::baseLikeBytes(1500, 1);
        rawNext = updkit::baseLikeBytes(1600, 2);
        const updkit::OxmBase base = updkit::sampleOxmBase(3, 4);
        oxm = updkit::oxmBase(base, updkit::OxmForm::Packed);
        oxmPrepared = updkit::oxmBase(base, updkit::OxmForm::Prepared);
        oxmNext = updkit::oxmBase(updkit::changedOxmBase(base, 4), updkit::OxmForm::Prepared);
        sqze = updkit::sqzeData(raw, 24);
        sqzu = updkit::sqzuData(raw, 24);
        sqzuNext = updkit::sqzuData(rawNext, 24);
        for (uint16_t flags = 0; flags < 16; ++flags) {
            rawRecords[flags] = updkit::diffRecord(raw, rawNext, flags & (4 | 8), VXUPD::Bytes(64, 1), 200);
            oxmRecords[flags] = updkit::diffRecord(oxmPrepared, oxmNext, flags | 1 | 2, VXUPD::Bytes(64, 2), 300);
            sqzeRecords[flags] = updkit::diffRecord(sqzu, sqzuNext, flags & 12, VXUPD::Bytes(64, 3), 300);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixtures f;
    const VXUPD::Bytes input(data, data + size);
    check(f.raw, input);

    const uint16_t flags = size ? data[0] & 15 : 0;
    // A record over the raw base, alone and in a container.
    VXUPD::Bytes record = f.rawRecords[flags];
    scatter(record, 8, data, size);
    updkit::refreshDiffCrc(record);
    check(f.raw, record);
    VXUPD::Bytes container = updkit::bdifContainer({f.rawRecords[0], record});
    scatter(container, 8, data, size / 4);
    updkit::refreshBdifCrc(container);
    check(f.raw, container);

    // Records over an OXM and an SQZE base, with the base itself changed too.
    check(f.oxm, f.oxmRecords[flags]);
    VXUPD::Bytes oxm = f.oxm;
    scatter(oxm, 0, data, size);
    check(oxm, f.oxmRecords[flags]);
    VXUPD::Bytes sqze = f.sqze;
    scatter(sqze, 0, data, size);
    const uint32_t crc = VXUPD::standardCrc32(sqze.data() + 24, sqze.size() - 24);
    updkit::putLe32(sqze, 20, crc);
    check(sqze, f.sqzeRecords[flags]);
    return 0;
}
