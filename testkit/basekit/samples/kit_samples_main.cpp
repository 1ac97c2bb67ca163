// lyrkit_samples FOLDER [NAME...]: writes the kit's test samples (all, or
// the named ones) into the folder and lists what it wrote.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "kit_sample_set.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr, "usage: lyrkit_samples FOLDER [NAME...]\nsamples:\n");
        for (const auto& s : lyrkit::kitSamples())
            std::fprintf(stderr, "  %-20s %s\n", s.fileName.c_str(), s.description.c_str());
        return argc < 2 ? 2 : 0;
    }
    std::vector<lyrkit::Sample> all = lyrkit::kitSamples(), chosen;
    if (argc == 2) {
        chosen = all;
    } else {
        for (int i = 2; i < argc; ++i) {
            bool found = false;
            for (const auto& s : all)
                if (s.fileName == argv[i]) {
                    chosen.push_back(s);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "lyrkit_samples: no sample named %s\n", argv[i]);
                return 2;
            }
        }
    }
    try {
        lyrkit::writeSamples(argv[1], chosen);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrkit_samples: %s\n", e.what());
        return 1;
    }
    for (const auto& s : chosen) std::printf("%s\n", s.fileName.c_str());
    return 0;
}
