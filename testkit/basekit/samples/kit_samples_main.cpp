// lyrkit_samples FOLDER [NAME...]: writes the kit's test samples (all, or
// the named ones) into the folder and lists what it wrote.
// lyrkit_samples --bench-zip FILE ENTRIES BYTES: writes a clean zip for
// throughput tests.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "kit_archive_samples.h"
#include "kit_sample_set.h"

namespace {

// Takes a decimal count from 1 to limit and leaves value untouched when it refuses. strtoull gives
// its largest value on overflow, which the limit then refuses, and it would wrap "-5" round
// instead of failing, hence the test for a leading minus.
bool parseCount(const char* text, size_t limit, size_t& value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || v == 0 || v > limit) return false;
    value = size_t(v);
    return true;
}

int writeBenchmarkZip(int argc, char** argv) {
    size_t entries = 0, bytes = 0;
    // The product is taken as a double, so it cannot wrap. 65535 entries of 16384 bytes make
    // 1073725440 bytes and pass; with 16385 bytes each they make 1073790975, which is over 1 GiB.
    if (argc != 5 || !parseCount(argv[3], 65535, entries) || !parseCount(argv[4], 64u << 20, bytes) ||
        entries * double(bytes) > 1024.0 * 1024 * 1024) {
        std::fprintf(stderr, "usage: lyrkit_samples --bench-zip FILE ENTRIES(1-65535) BYTES(per entry; 1 GiB in all at most)\n");
        return 2;
    }
    try {
        const std::string file = argv[2];
        const auto slash = file.find_last_of('/');
        // The slash stays with the folder, so "/b.zip" gives "/" and not an empty string;
        // "out/b.zip" gives "out/" and "b.zip".
        const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
        // A path that ends in a slash leaves an empty name.
        if (name.empty() || name == "." || name == "..") {
            std::fprintf(stderr, "lyrkit_samples: %s names no file\n", file.c_str());
            return 2;
        }
        lyrkit::writeSamples(folder, {{name, "throughput zip", lyrkit::benchmarkZip(entries, bytes)}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrkit_samples: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, or the option would be taken for a folder name.
    if (argc >= 2 && std::string(argv[1]) == "--bench-zip") return writeBenchmarkZip(argc, argv);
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
        // The names are resolved before anything is written, so one unknown name leaves the folder
        // untouched. A name given twice is written and listed twice.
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
    // Reached only when every write succeeded; errors and usage go to stderr instead.
    for (const auto& s : chosen) std::printf("%s\n", s.fileName.c_str());
    return 0;
}
