// Arbitrary bytes as a difference table over a fixed old image, and a valid
// table with fuzz bytes written over it: false with one line, or true with
// exactly the new size the header names.
#include <cstdint>
#include <cstdlib>

#include "base/hostinterfaces.h"
#include "unpack/difftable.h"
#include "unpackfixtures.h"

namespace {

class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    int lines = 0;
};

void check(const VXUPD::Bytes& oldImage, const VXUPD::Bytes& table) {
    CountingLog log;
    VXUPD::Bytes out;
    const bool ok = VXUPD::applyDifferenceTable(oldImage, table, out, &log, VXUPD::kAnyResultSize, 1u << 20);
    if (ok ? log.lines != 0 : log.lines != 1) std::abort();
    if (ok && out.size() != (uint32_t(table[4]) << 24 | uint32_t(table[5]) << 16 | uint32_t(table[6]) << 8 | table[7]))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const VXUPD::Bytes oldImage = updkit::baseLikeBytes(2000, 1);
    static const VXUPD::Bytes valid = updkit::buildDifferenceTable(oldImage, updkit::baseLikeBytes(2500, 2), 300);
    check(oldImage, VXUPD::Bytes(data, data + size));
    VXUPD::Bytes table = valid;
    for (size_t i = 0; i + 2 < size; i += 3) table[(data[i] | data[i + 1] << 8) % table.size()] = data[i + 2];
    check(oldImage, table);
    return 0;
}
