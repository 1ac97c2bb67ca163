// lyrkit_bases FOLDER: writes the kit's complete signed bases directory.
#include <cstdio>
#include <exception>
#include <string>

#include "kit_bases_dir.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lyrkit_bases FOLDER\n");
        return 2;
    }
    try {
        basekit::writeKitBasesDirectory(argv[1], basekit::kitModuleDir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrkit_bases: %s\n", e.what());
        return 1;
    }
    return 0;
}
