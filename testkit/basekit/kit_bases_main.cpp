// lyrkit_bases FOLDER [--extra-entries N]: writes the kit's complete signed
// bases directory, with N never-matching file entries added to the main base.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "kit_bases_dir.h"

int main(int argc, char** argv) {
    basekit::KitBasesOptions options;
    bool usage = argc != 2 && argc != 4;
    if (argc == 4) {
        char* end = nullptr;
        unsigned long extra = std::strtoul(argv[3], &end, 10);
        usage = std::strcmp(argv[2], "--extra-entries") != 0 || end == argv[3] || *end != '\0' || extra > 5000000;
        options.extraFileEntries = static_cast<uint32_t>(extra);
    }
    if (usage) {
        std::fprintf(stderr, "usage: lyrkit_bases FOLDER [--extra-entries N]\n");
        return 2;
    }
    try {
        basekit::writeKitBasesDirectory(argv[1], basekit::kitModuleDir(), options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrkit_bases: %s\n", e.what());
        return 1;
    }
    return 0;
}
