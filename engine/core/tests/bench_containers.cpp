// Archive scanning throughput: a zip of 1,000 entries, about 50 MB on disk
// (every other entry deflated text, the rest stored random bytes), scanned
// with the kit's test bases. The baseline reads the same file once through
// the engine's file cache; the ratio says what extraction and the entries'
// own scans cost over reading the bytes. Throughput is bytes of the archive
// file per second of wall time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "containers_kit_bases.h"
#include "core/base_calls.h"
#include "core/base_work.h"
#include "core/container_steps.h"
#include "core/object_processing.h"
#include "io/filecache.h"
#include "kit_zip.h"
#include "testsupport/tempdir.h"

int engineMessageCallback(unsigned int, void*) {
    return 0;
}

namespace {

constexpr int kEntries = 1000;
constexpr size_t kTextSize = 50 * 1024;      // deflates to about a sixth
constexpr size_t kStoredSize = 92 * 1024;    // brings the archive to about 50 MB

// Text of words drawn at random: compressible like ordinary documents.
std::string entryText(std::mt19937& random) {
    static const char* const kWords[] = {"engine ", "archive ", "entry ", "volume ", "scan ", "base ",
                                         "module ", "signature ", "packed ", "clean ", "file ", "name "};
    std::string text;
    while (text.size() < kTextSize) text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
    text.resize(kTextSize);
    return text;
}

std::string randomBytes(std::mt19937& random) {
    std::string bytes(kStoredSize, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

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
        std::mt19937 random(7);
        lyrkit::ZipWriter zip;
        for (int i = 0; i < kEntries; ++i) {
            const bool deflated = i % 2 == 0;
            zip.add("entry" + std::to_string(i) + (deflated ? ".txt" : ".bin"),
                    deflated ? entryText(random) : randomBytes(random),
                    deflated ? lyrkit::ZipMethod::Deflated : lyrkit::ZipMethod::Stored);
        }
        const std::string bytes = zip.finish();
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

BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ZipOf1000Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
