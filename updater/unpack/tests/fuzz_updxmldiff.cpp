// Arbitrary bytes as an XML difference set over a fixed index, and a valid set
// of a full and two incremental records with fuzz bytes written over it:
// every application stays within the set and the old index, and a true
// answer of a VXD2 set carries the digest of what it gave.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "difffixtures.h"
#include "unpack/xmldiff.h"

namespace {

class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    int lines = 0;
};

void check(const VXUPD::Bytes& oldIndex, const VXUPD::Bytes& set) {
    CountingLog log;
    VXUPD::Bytes out;
    const bool ok = VXUPD::applyXmlDifferenceSet(oldIndex, set, out, &log);
    if (ok != (log.lines == 0)) std::abort();
    if (ok && set.size() >= 8 && std::memcmp(set.data(), "VXD2", 4) == 0 &&
        VXUPD::indexVersion(oldIndex) != uint32_t(set[4] | set[5] << 8 | set[6] << 16 | uint32_t(set[7]) << 24)) {
        const VXUPD::Bytes digest = updkit::md5Of(out);
        if (std::search(set.begin(), set.end(), digest.begin(), digest.end()) == set.end()) std::abort();
    }
}

struct Fixtures {
    VXUPD::Bytes first, second, third, target, set;
    Fixtures() {
        first = updkit::indexText("01122026 0400", 1500, 1);
        second = updkit::indexText("07122026 0400", 1500, 2);
        third = updkit::indexText("15122026 2206", 1500, 3);
        target = updkit::indexText("18122026 0101", 1600, 4);
        const VXUPD::Bytes s1 = updkit::scriptBetween(first, target), s2 = updkit::scriptBetween(second, target),
                           s3 = updkit::scriptBetween(third, target);
        const VXUPD::Bytes digest = updkit::md5Of(target);
        set = updkit::vxdSet(VXUPD::indexVersion(target),
                             {{VXUPD::indexVersion(first), VXUPD::indexVersion(first), false, s1},
                              {VXUPD::indexVersion(second), VXUPD::indexVersion(second), true,
                               updkit::scriptBetween(s1, s2)},
                              {VXUPD::indexVersion(third), VXUPD::indexVersion(third), true, updkit::scriptBetween(s2, s3)}},
                             &digest);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fixtures f;
    check(f.third, VXUPD::Bytes(data, data + size));
    VXUPD::Bytes set = f.set;
    for (size_t i = 0; i + 2 < size; i += 3) set[(data[i] | data[i + 1] << 8) % set.size()] = data[i + 2];
    check(f.third, set);
    check(f.second, set);
    return 0;
}
