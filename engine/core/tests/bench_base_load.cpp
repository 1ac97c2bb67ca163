// Loading a large base: 200,000 table-4 entries and 200,000 names, plain
// and packed. The baseline is reading the same file into memory once; the
// counter `x_read` gives a load's time as a multiple of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base_writer.h"
#include "core/base_file.h"
#include "core/base_work.h"
#include "set_writer.h"
#include "testsupport/ratio_reporter.h"

// Defined outside the anonymous namespace so that the engine can link to it. It answers 0 to every
// message.
int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

constexpr int kEntries = 200000;
constexpr int kNames = 200000;

// Builds the contents in memory: one record with the names, one with the table-4 entries that
// point to them by offset. Every fourth name is written in full and the next three begin with two
// dots, so "Virus.Win32.Bench0" is followed by "..v1", "..v2" and "..v3".
basekit::BaseContents largeBase(bool packed) {
    std::vector<std::string> names;
    names.reserve(kNames);
    for (int i = 0; i < kNames; ++i)
        names.push_back(i % 4 == 0 ? "Virus.Win32.Bench" + std::to_string(i) : "..v" + std::to_string(i));
    std::vector<uint32_t> offsets = basekit::nameOffsets(names);
    std::vector<basekit::Bytes> entries;
    entries.reserve(kEntries);
    for (int e = 0; e < kEntries; ++e) {
        // With equal counts entry e gets name e; the modulo keeps the index in range if the two
        // constants are ever made different.
        basekit::Bytes entry = basekit::plainEntry(4, uint8_t(e * 7), offsets[size_t(e) % offsets.size()]);
        entry[0] = 8;
        // One bit per entry, going round all eight: entry 10 gets 1 << 2 = 4.
        entry[5] = uint8_t(1u << (e % 8));
        entries.push_back(entry);
    }
    basekit::BaseContents contents;
    contents.records.push_back(basekit::namesRecord(names, packed));
    contents.records.push_back(basekit::tableRecord(4, entries, packed));
    return contents;
}

// A temporary directory with the base and a set file that lists it by its bare name. The object
// must live as long as the set is loaded from it, since its destructor deletes both files.
struct BenchSet {
    explicit BenchSet(bool packed) {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/lyrbenchbase.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        directory = pattern;
        basekit::writeFileBytes(directory + "/large.oxm", basekit::writeBase(largeBase(packed)));
        basekit::writeSetFile(directory + "/oxr.set", {"large.oxm"});
    }
    ~BenchSet() {
        std::remove((directory + "/large.oxm").c_str());
        std::remove((directory + "/oxr.set").c_str());
        // Last, as a directory can be removed only when it is empty.
        std::remove(directory.c_str());
    }
    std::string set() const { return directory + "/oxr.set"; }
    std::string directory;
};

double readSeconds(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    FILE* file = std::fopen(path.c_str(), "rb");
    // 0 stands for "no baseline"; loadBenchmark then reports x_read as 0 and does not divide by
    // it.
    if (file == nullptr) return 0;
    std::vector<char> bytes(size_t(1) << 16);
    size_t total = 0;
    while (size_t got = std::fread(bytes.data(), 1, bytes.size(), file)) total += got;
    std::fclose(file);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps its own clock beside the benchmark's, because x_read needs the load time in seconds while
// the run is still in hand.
void loadBenchmark(benchmark::State& state, bool packed) {
    BenchSet bases(packed);
    if (Engine_Init() != 1) {
        state.SkipWithError("no engine core");
        return;
    }
    double baseline = readSeconds(bases.directory + "/large.oxm");
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Engine_LoadSet(bases.set().c_str());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The null call between two loads stays outside both clocks: `total` is already taken, and
        // the benchmark's timer is paused.
        state.PauseTiming();
        Engine_LoadSet(nullptr);
        state.ResumeTiming();
    }
    // The loop ends with a null call, so the set is loaded once more before the counters are read
    // from LPS.
    Engine_LoadSet(bases.set().c_str());
    state.counters["names"] = LPS.names;
    state.counters["entries"] = LPS.tableEntries[4];
    // Mean load time over read time: 10 loads in 2 s against a read of 0.05 s give 0.2 / 0.05 = 4.
    state.counters["x_read"] = baseline > 0 ? total / double(state.iterations()) / baseline : 0;
    Engine_Done();
}

void BM_LoadLargeBase(benchmark::State& state) {
    loadBenchmark(state, false);
}
void BM_LoadLargePackedBase(benchmark::State& state) {
    loadBenchmark(state, true);
}

}  // namespace

BENCHMARK(BM_LoadLargeBase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLargePackedBase)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    testsupport::printRatioLine("bench_base_load", "load of a 200,000-entry base / i386 read of its file",
                                reporter.counter("BM_LoadLargeBase", "x_read"), "i386");
    testsupport::printRatioLine("bench_base_load", "load of the same base packed / i386 read of its file",
                                reporter.counter("BM_LoadLargePackedBase", "x_read"), "i386");
    benchmark::Shutdown();
    return 0;
}
