// The applications setup reader over arbitrary text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/installinfo.h"

// Feeds arbitrary bytes to the setup loader as an open file and aborts when a load succeeds
// without entries or leaves an ID outside -1 to 100000.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::FILE* file = ::fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
    // fmemopen may refuse a size of zero; an empty temporary file then takes its place.
    if (file == nullptr) file = std::tmpfile();
    if (file == nullptr) return 0;
    VXUPD::InstallInfoReader reader;
    const bool loaded = VXUPD::loadInstallInfo(reader, file);
    std::fclose(file);
    if (loaded && reader.entries.empty()) std::abort();
    for (const auto& entry : reader.entries)
        if (entry.id < -1 || entry.id > 100000) std::abort();
    VXUPD::selectProduct(reader);
    return 0;
}
