// MD5 and CRC-32 throughput over 64 MB, with the system's md5sum on the same
// data as the baseline: md5sum is timed once inside the same run and its
// MB/s are reported beside ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "log/crc32.h"
#include "log/hash.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

namespace {

// 64u << 20 is 67108864 bytes, exactly 1024 pieces of 65536. BM_Md5 passes a full 65536 bytes on
// each update, so a size that is not a multiple of that would make its last update read past the
// end.
const size_t kSize = 64u << 20;

const std::vector<char>& data() {
    // Filled on the first call and then shared. The fixed seed gives every run the same bytes, and
    // BM_Md5sumBaseline writes this same vector to its file, so all rates are for equal input.
    static std::vector<char> d = [] {
        std::vector<char> v(kSize);
        std::mt19937 rng(1);
        for (auto& c : v) c = char(rng());
        return v;
    }();
    return d;
}

void BM_Md5(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        Md5_Hash h;
        for (size_t at = 0; at < d.size(); at += 65536) h.update(d.data() + at, 65536);
        h.finish();
        benchmark::DoNotOptimize(h.digest());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Crc32(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        uint32_t crc = 0;
        Crc32Update(&crc, d.data(), int(d.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Baseline: md5sum over the same 64 MB, read from a file in the page cache.
void BM_Md5sumBaseline(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string path = dir.file("data.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(data().data(), 1, kSize, f) == kSize;
    // Buffered bytes may reach the disk only at fclose, so a failure there counts as a failed
    // write too.
    if (f != nullptr && std::fclose(f) != 0) written = false;
    if (!written) {
        state.SkipWithError("cannot write the data for md5sum");
        return;  // allowed once SkipWithError is called
    }
    std::string cmd = "md5sum '" + path + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("md5sum failed");  // warm the cache
    for (auto _ : state) {
        // The wall clock is read by hand because the hashing happens in a child process. The span
        // includes starting the shell and md5sum, and SetIterationTime hands it to the
        // UseManualTime registration.
        auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("md5sum failed");
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sumBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need finished results, so these calls come after the run. The strings repeat the
    // names of the registered functions: renaming a BM_ function means changing them here as well.
    reporter.printRatioLine("bench_digests", "MD5 of 64 MB / md5sum", "BM_Md5", "BM_Md5sumBaseline",
                            "native:md5sum");
    reporter.printRatioLine("bench_digests", "CRC-32 of 64 MB / md5sum", "BM_Crc32", "BM_Md5sumBaseline",
                            "native:md5sum");
    reporter.printRatioLine("bench_digests", "CRC-32 of 64 MB / MD5 of the same", "BM_Crc32", "BM_Md5",
                            "i386");
    benchmark::Shutdown();
    return 0;
}
