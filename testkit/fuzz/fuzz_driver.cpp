// Stand-alone driver for fuzz targets that define LLVMFuzzerTestOneInput.
//
// Feeds the target with seeds from corpus files or folders, then with
// inputs mutated from them (bit flips, byte changes, insertions, cuts,
// splices) and with plain random bytes, from a fixed seed so that a failure
// can be replayed. Stops after --runs inputs or --seconds of work.
//
//   fuzz_target [--runs N] [--seconds S] [--seed X] [--max-len N] [CORPUS...]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Defined by the target this driver is linked with. It must accept a size of 0, since seeds and
// mutated inputs can be empty; its return value is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty seed, not an error.
void loadFile(const std::filesystem::path& path, std::vector<Bytes>& corpus) {
    std::ifstream in(path, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder is read with its subfolders; a path that is neither a folder nor a regular file ends
// the program with status 2.
void loadCorpus(const std::string& arg, std::vector<Bytes>& corpus) {
    std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path)) {
        // In name order: the directory's own order differs between machines,
        // and a seed must give the same inputs everywhere to replay a failure.
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) loadFile(file, corpus);
    } else if (std::filesystem::is_regular_file(path)) {
        loadFile(path, corpus);
    } else {
        std::fprintf(stderr, "fuzz: no such corpus %s\n", arg.c_str());
        std::exit(2);
    }
}

// Copies a random seed and makes 1 to 8 random changes to it, or returns plain random bytes. The
// result is at most maxLen bytes long.
Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937& rng, size_t maxLen) {
    // Gives an index from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    Bytes b = corpus.empty() ? Bytes() : corpus[pick(corpus.size())];
    // Without a usable seed, and otherwise one time in eight, the input is random with a length
    // from 0 to maxLen.
    if (b.empty() || rng() % 8 == 0) {
        b.resize(pick(maxLen + 1));
        for (auto& c : b) c = uint8_t(rng());
        return b;
    }
    unsigned steps = 1 + rng() % 8;
    for (unsigned i = 0; i < steps; ++i) {
        switch (rng() % 7) {
        case 0:
            if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            if (!b.empty()) b[pick(b.size())] = uint8_t(rng());
            break;
        case 2:
            // Positions run from 0 to the size itself, so a byte can also be added at the end.
            if (b.size() < maxLen) b.insert(b.begin() + pick(b.size() + 1), uint8_t(rng()));
            break;
        case 3:
            // Keeps 0 to size - 1 bytes, so at least one is cut. The input can become empty here,
            // which is why the other cases test for that.
            if (!b.empty()) b.resize(pick(b.size()));
            break;
        case 4: {
            static const uint8_t interesting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe};
            if (!b.empty()) b[pick(b.size())] = interesting[rng() % sizeof interesting];
            break;
        }
        // Joins the start of this input to the tail of another seed. With at = 4, from = 2 and a
        // seed of 6 bytes, the result has 4 + 4 = 8 bytes. It may grow past maxLen until the cut
        // at the end.
        case 5:
            if (!corpus.empty()) {
                const Bytes& other = corpus[pick(corpus.size())];
                size_t at = pick(b.size() + 1);
                size_t from = pick(other.size() + 1);
                b.resize(at);
                b.insert(b.end(), other.begin() + from, other.end());
            }
            break;
        case 6:
            if (b.size() >= 4) {
                // The last start is size - 4, so the four bytes fit: a size of 4 leaves only
                // position 0. memcpy is used because the position need not be aligned for a
                // uint32_t.
                size_t at = pick(b.size() - 3);
                uint32_t v = rng() % 2 ? 0xffffffffu : uint32_t(rng() % 65536);
                std::memcpy(&b[at], &v, 4);
            }
            break;
        }
    }
    // Needed for splices and for seeds that were longer than maxLen from the start.
    if (b.size() > maxLen) b.resize(maxLen);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long runs = 0;
    double seconds = 0;
    unsigned long seed = 12345;
    size_t maxLen = 4096;
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Returns the value after the current option and moves i onto it, so that the loop does
        // not take it for another argument.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fuzz: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") runs = std::strtoul(next(), nullptr, 10);
        else if (a == "--seconds") seconds = std::atof(next());
        else if (a == "--seed") seed = std::strtoul(next(), nullptr, 10);
        else if (a == "--max-len") maxLen = std::strtoul(next(), nullptr, 10);
        else loadCorpus(a, corpus);
    }
    // Without either limit the loop below would not end.
    if (runs == 0 && seconds <= 0) runs = 10000;

    // Seeds run unchanged first, even those above maxLen, and are not counted in the total.
    for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

    // Only mutate draws from this generator, so the time checks do not shift the sequence of
    // inputs.
    std::mt19937 rng(seed);
    auto start = std::chrono::steady_clock::now();
    unsigned long done = 0;
    for (;; ++done) {
        if (runs && done >= runs) break;
        // The clock is read before every 64th input, so up to 63 more may run after the time is
        // up.
        if (seconds > 0 && done % 64 == 0) {
            std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() >= seconds) break;
        }
        Bytes input = mutate(corpus, rng, maxLen);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Reached only when no input made the target end the process.
    std::printf("fuzz: %lu inputs, seed %lu, no failure\n", done, seed);
    return 0;
}
