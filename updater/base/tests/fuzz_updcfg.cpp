// Arbitrary bytes through the updater configuration reader: it answers true or
// false, never throws, and reads nothing outside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/configreader.h"

namespace {
class CountingLog : public VXUPD::Log {
public:
    void print(const char*, ...) override { ++lines; }
    size_t lines = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    CountingLog log;
    VXUPD::FileInfo entry(VXUPD::STRING(), VXUPD::STRING(), VXUPD::TYPE_INDEX, true);
    const bool ok = VXUPD::parseUpdaterConfiguration(copy, copy + size, entry, &log);
    // A failure is always traced.
    if (!ok && log.lines == 0) std::abort();
    std::free(copy);
    return 0;
}
