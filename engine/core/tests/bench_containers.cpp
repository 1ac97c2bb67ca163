// Archive scanning throughput: the kit's clean throughput zip of 1,000
// deflated entries, about 50 MB on disk, scanned with the kit's test bases. The baseline reads the same file once through
// the engine's file cache; the ratio says what extraction and the entries'
// own scans cost over reading the bytes. Throughput is bytes of the archive
// file per second of wall time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "containers_kit_bases.h"
#include "core/base_calls.h"
#include "core/base_work.h"
#include "core/container_steps.h"
#include "core/object_processing.h"
#include "io/filecache.h"
#include "kit_archive_samples.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

constexpr size_t kEntries = 1000;
constexpr size_t kEntrySize = 65536;  // the kit's throughput archive: about 52 MB

struct Scene {
    testsupport::TempDir dir;
    std::string zipPath;
    size_t zipSize = 0;

    Scene() {
        installBaseCalls();
        installObjectProcessing();
        installContainerSteps();
        Engine_Init();
        const std::string set = basekit::writeContainersKitSet(dir.path().string(), LYR_BASEKIT_MODULE_DIR);
        if (Engine_LoadSet(set.c_str()) != 1) throw std::runtime_error("kit bases did not load");
        const std::string bytes = lyrkit::benchmarkZip(kEntries, kEntrySize);
        zipSize = bytes.size();
        zipPath = dir.file("bench.zip");
        testsupport::writeFile(zipPath, bytes);
    }
    ~Scene() { Engine_Done(); }
};

Scene& scene() {
    static Scene s;
    return s;
}

void scanAs(benchmark::State& state, uint32_t options) {
    Scene& s = scene();
    for (auto _ : state) {
        EngineObject object{};
        std::strncpy(object.name, s.zipPath.c_str(), sizeof object.name - 1);
        object.options = options;
        Engine_ProcessObject(&object);
        benchmark::DoNotOptimize(object.resultFlags);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.zipSize));
    state.counters["archive_MB"] = double(s.zipSize) / 1e6;
}

// Every file examined, report only.
constexpr uint32_t kOptions = 2 | 0x1000;

void BM_ReadBaseline(benchmark::State& state) {
    Scene& s = scene();
    std::string block(CACHE_PAGE_SIZE, '\0');
    for (auto _ : state) {
        CachedFile* file = CachedFile::open(s.zipPath.c_str(), lyrio::ACCESS_READ, 0, nullptr,
                                            lyrio::DISP_OPEN_EXISTING, 0, nullptr);
        uint32_t got = 0, total = 0;
        while (CachedFile::read(file, block.data(), uint32_t(block.size()), &got) && got > 0) total += got;
        CachedFile::close(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.zipSize));
}

void BM_ZipOf1000Entries(benchmark::State& state) {
    scanAs(state, kOptions | 0x20000);
}

}  // namespace

BENCHMARK(BM_ReadBaseline)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(testsupport::benchScale(2.0, 0.2))
    ->UseRealTime();
BENCHMARK(BM_ZipOf1000Entries)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(testsupport::benchScale(2.0, 0.2))
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatioLine("bench_containers", "scan of a zip of 1,000 entries / i386 read of the file",
                            "BM_ZipOf1000Entries", "BM_ReadBaseline", "i386");
    benchmark::Shutdown();
    return 0;
}
