// Writes a mixed set of files for the digest benchmark, or keys files.
//
//   lyrhost_digest_tool generate DIR    small and large PE, irregular PE, ZIP, ELF, OLE2
//   lyrhost_digest_tool key FILE...     keys each file; exit 1 when one fails
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "digest_fixtures.h"
#include "vet/content_digest.h"

namespace {

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Writes 750 files into a folder that must already exist. One seed counter runs through all
// groups, so no two noise blocks share a seed; adding a block or moving a group changes the seeds
// of the noise after it.
int generate(const std::string& dir) {
    using namespace fixtures;
    uint32_t seed = 1;
    auto name = [&](const char* stem, int i, const char* ext) {
        return dir + "/" + stem + std::to_string(i) + ext;
    };
    for (int i = 0; i < 300; ++i) {
        PeSpec spec;
        spec.code = noise(0x200, seed++);
        spec.overlay = noise(4000 + 100 * i, seed++);
        writeFile(name("small", i, ".exe"), pe(spec));
    }
    // The code size starts at 2 MiB and grows by 4 KiB a file, but only the first 4 KiB of code is
    // given as noise. The overlay is 1 MiB.
    for (int i = 0; i < 20; ++i) {
        PeSpec spec;
        spec.codeSize = 0x200000 + 0x1000 * i;
        spec.code = noise(0x1000, seed++);
        spec.overlay = noise(0x100000, seed++);
        writeFile(name("large", i, ".exe"), pe(spec));
    }
    for (int i = 0; i < 30; ++i) {
        PeSpec spec;
        // The top bit of a PE section's flags marks it writable. The other flags stay as the spec
        // sets them.
        spec.firstSectionFlags |= 0x80000000u;
        spec.overlay = noise(500000 + 10000 * i, seed++);
        writeFile(name("irregular", i, ".exe"), pe(spec));
    }
    for (int i = 0; i < 100; ++i) {
        std::vector<ZipEntry> entries;
        // Entry sizes climb within an archive: the first archive runs from 5000 bytes to 47000.
        for (int e = 0; e < 8; ++e)
            entries.push_back(
                {"dir/entry" + std::to_string(e) + ".bin", noise(5000 + 6000 * e + 100 * i, seed++), 8});
        writeFile(name("archive", i, ".zip"), zip(entries));
    }
    for (int i = 0; i < 200; ++i) {
        ElfSpec spec;
        spec.code = noise(10000 + 1000 * i, seed++);
        writeFile(name("program", i, ""), elf(spec));
    }
    for (int i = 0; i < 100; ++i) {
        Ole2Spec spec;
        spec.dataSectors = 40 + 4 * i;
        writeFile(name("document", i, ".doc"), ole2(spec));
    }
    return 0;
}

// Goes on after a failure, so one bad file does not hide the others. With no paths it returns 0.
int keyFiles(int count, char** paths) {
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        int fd = ::open(paths[i], O_RDONLY | O_CLOEXEC);
        DigestFile file;
        // The descriptor is tested first, so attach is not called with a failed one; if attach
        // itself fails, the descriptor is still closed below.
        if (fd < 0 || !file.attach(fd)) {
            std::fprintf(stderr, "%s: cannot open\n", paths[i]);
            ++failed;
            if (fd >= 0) ::close(fd);
            continue;
        }
        file.setName(paths[i]);
        unsigned char key[8];
        // The key is not printed: only whether one could be made reaches the exit code.
        int rc = ContentDigest::computeKey(file, key, 8, nullptr, 0, 0);
        ::close(fd);
        if (rc != 0) {
            std::fprintf(stderr, "%s: no key (%#x)\n", paths[i], unsigned(rc));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

// A wrong command line gives 2, which keeps it apart from the 1 of a file that failed.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "key") == 0) return keyFiles(argc - 2, argv + 2);
    std::fprintf(stderr, "usage: %s generate DIR | key FILE...\n", argv[0]);
    return 2;
}
