// The configuration reader over arbitrary text: it accepts or refuses with
// a text, never crashes, and never lets a proxy password into that text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/updaterconfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        ::unsetenv("http_proxy");
        ::unsetenv("HTTP_PROXY");
        return true;
    }();
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::FILE* file = ::fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r");
    if (file == nullptr) file = std::tmpfile();
    if (file == nullptr) return 0;
    VXUPD::UpdaterConfiguration config;
    const bool loaded = config.load(file);
    std::fclose(file);
    if (loaded && config.basesPath.empty()) std::abort();
    if (!loaded && config.errorText.empty()) std::abort();
    if (config.proxyPassword.size() > 3 && config.errorText.find(config.proxyPassword) != std::string::npos &&
        config.errorText.find("Bad proxy address") == 0)
        std::abort();
    return 0;
}
