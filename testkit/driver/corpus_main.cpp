// lyrkit_corpus [--keyed] FOLDER [FILES [MEGABYTES]]: writes a corpus of clean
// files for measuring scan speed: mixed sizes (mostly small, some large), text
// and program-like files, and every 25th file a zip archive. With --keyed
// every file is a zip archive, a format the checked-file cache keys, so a
// second scan with the cache on skips them all. The same arguments
// always give the same corpus. Prints the number of files and bytes written.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "kit_zip.h"

namespace {

class Random {
public:
    explicit Random(uint64_t seed) : m_State(seed | 1) {}
    uint64_t next() {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 7;
        m_State ^= m_State << 17;
        return m_State;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

private:
    uint64_t m_State;
};

// A pool of text-like and binary bytes that files take their contents from.
struct Pool {
    std::string text;
    std::string binary;
};

Pool makePool(Random& random) {
    static const char* const kWords[] = {"the", "report", "quarterly", "engine", "workstation", "config",
                                         "value", "backup", "network", "letter", "invoice", "meeting",
                                         "schedule", "kernel", "module", "printer", "archive", "user"};
    constexpr size_t kPoolSize = 4u << 20;
    Pool pool;
    pool.text.reserve(kPoolSize);
    while (pool.text.size() < kPoolSize) {
        pool.text += kWords[random.below(sizeof(kWords) / sizeof(kWords[0]))];
        pool.text += random.below(12) == 0 ? '\n' : ' ';
    }
    pool.binary.resize(kPoolSize);
    for (size_t i = 0; i < kPoolSize; i += 8) {
        const uint64_t word = random.next();
        for (size_t b = 0; b < 8 && i + b < kPoolSize; ++b) pool.binary[i + b] = char(word >> (8 * b));
    }
    return pool;
}

std::string slice(const std::string& pool, size_t size, Random& random) {
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const size_t from = random.below(static_cast<uint32_t>(pool.size() / 2));
        const size_t take = std::min(size - out.size(), pool.size() - from);
        out.append(pool, from, take);
    }
    return out;
}

// A file of the given size: text, or a program-like file with an "MZ" head.
std::string fileContents(const Pool& pool, size_t size, size_t index, Random& random) {
    const std::string head = "corpus file " + std::to_string(index) + "\n";
    if (index % 3 == 1) {
        std::string program = "MZ" + std::string(58, '\0') + std::string("\x40\0\0\0", 4) + head;
        if (program.size() < size) program += slice(pool.binary, size - program.size(), random);
        program.resize(size);
        return program;
    }
    std::string text = head;
    if (text.size() < size) text += slice(pool.text, size - text.size(), random);
    text.resize(size);
    return text;
}

std::string zipContents(const Pool& pool, size_t size, size_t index, Random& random) {
    lyrkit::ZipWriter zip;
    const size_t entries = 3 + random.below(4);
    for (size_t e = 0; e < entries; ++e) {
        const size_t part = std::max<size_t>(size / entries, 16);
        // Small text entries deflated, the rest stored.
        const bool small = part < 16384 && e % 2 == 0;
        zip.add("part" + std::to_string(e) + (small ? ".txt" : ".dat"),
                fileContents(pool, part, index * 10 + e + (small ? 0 : 1), random),
                small ? lyrkit::ZipMethod::Deflated : lyrkit::ZipMethod::Stored);
    }
    return zip.finish();
}

}  // namespace

int main(int argc, char** argv) {
    const bool keyed = argc > 1 && std::string(argv[1]) == "--keyed";
    if (keyed) {
        --argc;
        ++argv;
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: lyrkit_corpus [--keyed] FOLDER [FILES [MEGABYTES]]\n");
        return 2;
    }
    const size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    const size_t megabytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
    if (files == 0 || files > 1000000 || megabytes == 0 || megabytes > 100000) {
        std::fprintf(stderr, "lyrkit_corpus: FILES must be 1 to 1000000, MEGABYTES 1 to 100000\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "lyrkit_corpus: cannot create %s\n", folder.c_str());
        return 1;
    }
    try {
        Random random(0x4C79724B6974ull);
        const Pool pool = makePool(random);
        // Mostly small files, some medium, a few large; scaled to the total.
        std::vector<double> weights(files);
        double sum = 0;
        for (size_t i = 0; i < files; ++i) {
            const uint32_t kind = random.below(10);
            const double kb = kind < 6 ? 1 + random.below(32) : kind < 9 ? 32 + random.below(256) : 256 + random.below(2048);
            weights[i] = kb;
            sum += kb;
        }
        const double total = double(megabytes) * 1024 * 1024;
        uint64_t written = 0;
        for (size_t i = 0; i < files; ++i) {
            const size_t size = std::max<size_t>(64, size_t(weights[i] / sum * total));
            const bool zip = keyed || i % 25 == 0;
            const std::string name = folder + "/" + std::to_string(i / 100) + "_" + std::to_string(i) + (zip ? ".zip" : i % 3 == 1 ? ".exe" : ".txt");
            const std::string data = zip ? zipContents(pool, size, i, random) : fileContents(pool, size, i, random);
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            out.write(data.data(), std::streamsize(data.size()));
            if (!out.flush()) throw std::runtime_error("cannot write " + name);
            written += data.size();
        }
        std::printf("%zu files, %llu bytes\n", files, static_cast<unsigned long long>(written));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lyrkit_corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
