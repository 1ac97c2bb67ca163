// Loads arbitrary bytes as a monitor configuration file: every outcome must be
// a loaded object or a configuration error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/monitorconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char pattern[] = "/tmp/lyrfuzz_monitorconfig.XXXXXX";
        int fd = ::mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(path.c_str()); });
        return std::string(pattern);
    }();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    for (bool strict : {true, false}) {
        try {
            MonitorConfig config(LyrConfig::STORAGE_INI, path, strict);
            config.load();
        } catch (const LyrConfig::ConfigError&) {
        }
    }
    return 0;
}
