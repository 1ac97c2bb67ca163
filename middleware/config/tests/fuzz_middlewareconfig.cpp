// The configuration reader over arbitrary file contents: it either reads the
// file or fails with a runtime error, and its rewrite reads back the same
// monitor options.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "configfixture.h"
#include "middlewareconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mwtest::Installation installation;
    {
        std::ofstream out(installation.configPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        MiddlewareConfig config;
        const std::string text = writeMonitorOptions(config);
        installation.writeConfig(text);
        MiddlewareConfig again;
        if (writeMonitorOptions(again) != text) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
