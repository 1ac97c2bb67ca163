// A shared object for the module tests: counts its entries.
#include <cstdint>

namespace {
int entries = 0;
}

extern "C" int DllMain(void*, std::uint32_t reason, void*) {
    if (reason == 1) ++entries;
    return 1;
}

extern "C" int compatTestEntryCalls() { return entries; }
