// The configuration reader over arbitrary file contents: it either reads the
// file or fails with a runtime error, and its rewrite reads back the same
// monitor options.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "config/appsetup.h"
#include "middlewareconfig.h"

namespace {

struct Files {
    Files() {
        char pattern[] = "/tmp/lyrfuzz.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        std::ofstream(dir + "/setup") << "[52]\nDEFAULTCONFIG=" << dir << "/conf\n";
        LyrConfig::AppSetup::setPath(dir + "/setup");
    }
    ~Files() {
        ::unlink((dir + "/conf").c_str());
        ::unlink((dir + "/setup").c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Files files;
    {
        std::ofstream out(files.dir + "/conf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        MiddlewareConfig config;
        const std::string text = writeMonitorOptions(config);
        std::ofstream(files.dir + "/conf", std::ios::binary | std::ios::trunc) << text;
        MiddlewareConfig again;
        if (writeMonitorOptions(again) != text) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
