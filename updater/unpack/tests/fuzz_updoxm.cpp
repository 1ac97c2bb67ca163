// Arbitrary bytes as an OXM base, and a packed base with fuzz bytes written
// over its header, table and blocks (hashes kept right, so the blocks reach
// the decompressor): unpacking, packing and the delta coding stay within the
// input.
#include <cstdint>
#include <cstdlib>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "difffixtures.h"
#include "unpack/oxm.h"

namespace {

class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    int lines = 0;
};

uint32_t le32(const VXUPD::Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void check(const VXUPD::Bytes& base) {
    CountingLog log;
    constexpr uint32_t kCap = 1u << 22;  // keeps every run fast and bounded
    VXUPD::Bytes unpacked;
    const bool ok = VXUPD::OxmBaseCodec::pack(base, unpacked, 0, &log, kCap);
    if (log.lines > (ok ? 0 : 1)) std::abort();  // one line per failure, none on success
    if (ok) {
        if (unpacked.size() < VXUPD::kOxmHeaderSize) std::abort();
        // Restore undoes prepare only where no table shares bytes with another or
        // with the table of records, which a hostile record (an empty block keeps
        // its offset as it came) may break: both only have to stay within the base.
        VXUPD::Bytes prepared = unpacked;
        if (VXUPD::OxmBaseCodec::prepareForDifference(prepared, 0, &log))
            VXUPD::OxmBaseCodec::prepareForDifference(prepared, 1, &log);
        VXUPD::Bytes repacked;
        VXUPD::OxmBaseCodec::repack(unpacked, repacked, &log, kCap);
    }
    VXUPD::Bytes packed;
    VXUPD::OxmBaseCodec::pack(base, packed, 1, &log, kCap);
    VXUPD::Bytes copy = base;
    VXUPD::OxmBaseCodec::prepareForDifference(copy, 0, &log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(VXUPD::Bytes(data, data + size));

    static const VXUPD::Bytes valid = updkit::oxmBase(updkit::sampleOxmBase(1, 6), updkit::OxmForm::Packed);
    VXUPD::Bytes base = valid;
    for (size_t i = 0; i + 2 < size; i += 3) base[(data[i] | data[i + 1] << 8) % base.size()] = data[i + 2];
    // Keep every block hash right where the record still points inside the file.
    const uint32_t table = le32(base, 144), count = le32(base, 148);
    for (uint64_t b = 0; b < count && table + (b + 1) * 36 <= base.size(); ++b) {
        const size_t record = table + b * 36;
        const uint32_t offset = le32(base, record + 4), stored = le32(base, record + 8);
        if (uint64_t(offset) + stored <= base.size())
            updkit::putLe32(base, record + 24, VXUPD::blockHash(base.data() + offset, stored));
    }
    check(base);
    return 0;
}
