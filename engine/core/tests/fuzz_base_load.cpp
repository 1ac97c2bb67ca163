// Loads arbitrary bytes as the one base file of a set.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base_work.h"
#include "io/lyrio.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

// Built once per process: the set file names fuzz.oxm, which each input then rewrites.
struct Bases {
    Bases() {
        // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/lyrfuzzbase.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        directory = pattern;
        FILE* set = std::fopen((directory + "/oxr.set").c_str(), "wb");
        if (set == nullptr) std::abort();
        std::fputs("; fuzz\nfuzz.oxm\n", set);
        std::fclose(set);
        if (Engine_Init() != 1) std::abort();
    }
    // The files go before the directory, since only an empty directory can be removed.
    ~Bases() {
        Engine_Done();
        std::remove((directory + "/fuzz.oxm").c_str());
        std::remove((directory + "/oxr.set").c_str());
        std::remove(directory.c_str());
    }
    std::string directory;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bases bases;
    FILE* base = std::fopen((bases.directory + "/fuzz.oxm").c_str(), "wb");
    if (base == nullptr) return 0;
    // An empty input still leaves an empty base file to load.
    if (size != 0) std::fwrite(data, 1, size, base);
    std::fclose(base);
    Engine_LoadSet((bases.directory + "/oxr.set").c_str());
    return 0;
}
