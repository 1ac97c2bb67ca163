// Speed of the kit: GOST R 34.11-94 over 64 MB beside sha256sum and md5sum
// over the same file (page cache warm), and signature verifications per
// second on the production curve.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gost3410.h"
#include "gost3411.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

namespace {

using namespace VXUPD::gost;
// 67108864 bytes, a whole multiple of 65536. The hash benchmark depends on this: it passes full
// 65536-byte pieces, 1024 per pass, with no shorter last one.
const size_t kSize = 64u << 20;

// The generator has a fixed start, so each run hashes the same bytes. The top byte of x is used
// because the low bits of such a generator modulo 2^32 repeat after short periods.
const std::vector<uint8_t>& data() {
    static std::vector<uint8_t> d = [] {
        std::vector<uint8_t> v(kSize);
        uint32_t x = 2026;
        for (uint8_t& b : v) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
        return v;
    }();
    return d;
}

struct DataFile {
    // dir has to be declared before path: members are initialised in declaration order and path is
    // made from dir.
    testsupport::TempDir dir;
    std::string path = dir.file("data");
    DataFile() {
        const std::vector<uint8_t>& d = data();
        testsupport::writeFile(path, std::string(d.begin(), d.end()));
    }
};

DataFile& dataFile() {
    // Static, so the 64 MB file is written once and shared by both command benchmarks.
    static DataFile f;
    return f;
}

void BM_Gost3411_64MB(benchmark::State& state) {
    // Fetched before the loop, so generating the data is not part of the measured time.
    const std::vector<uint8_t>& d = data();
    const ExpandedSbox& sbox = *builtinExpandedSbox(productionParameters());
    uint8_t digest[32];
    for (auto _ : state) {
        Hash3411 hash(sbox);
        for (size_t at = 0; at < d.size(); at += 65536) hash.update(d.data() + at, 65536);
        hash.finish(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void runTimed(benchmark::State& state, const std::string& command) {
    // Creating the file here keeps the write outside the timed section.
    DataFile& f = dataFile();
    std::string full = command + " '" + f.path + "' > /dev/null";
    for (auto _ : state) {
        // The work happens in a child process, so the wall clock is read around std::system and
        // handed over as manual time. The figure includes starting the shell and the tool.
        auto start = std::chrono::steady_clock::now();
        if (std::system(full.c_str()) != 0) state.SkipWithError(("failed: " + full).c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Sha256sum_64MB(benchmark::State& state) { runTimed(state, "sha256sum"); }
void BM_Md5sum_64MB(benchmark::State& state) { runTimed(state, "md5sum"); }

void BM_Verify(benchmark::State& state) {
    Curve curve;
    curve.init(productionParameters().curve);
    uint8_t priv[32], pub[64], digest[32], sig[64];
    // Key, digest and signature are prepared once, outside the loop, so that the loop measures
    // verification alone.
    makeKeyPair(curve, priv, pub);
    randomBytes(digest, sizeof digest);
    sign3410(curve, priv, digest, sig);
    for (auto _ : state) {
        // The status is checked so that an early refusal cannot pass for a fast verification.
        if (verify3410(curve, pub, 64, digest, 32, sig, 64) != VerifyStatus::Valid)
            state.SkipWithError("verification failed");
    }
    // kIsRate divides the count by the elapsed time: 1000 iterations in 2 seconds show as 500.
    state.counters["verifications/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Sign(benchmark::State& state) {
    Curve curve;
    curve.init(productionParameters().curve);
    uint8_t priv[32], pub[64], digest[32], sig[64];
    makeKeyPair(curve, priv, pub);
    randomBytes(digest, sizeof digest);
    for (auto _ : state) sign3410(curve, priv, digest, sig);
    state.counters["signatures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Initialisers in one source file run from top to bottom, so kRounds has its value when the
// registrations below read it.
const int kRounds = testsupport::benchScale(2, 1);
BENCHMARK(BM_Gost3411_64MB)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
// UseManualTime belongs with runTimed, which reports its time through SetIterationTime.
BENCHMARK(BM_Sha256sum_64MB)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_Md5sum_64MB)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseManualTime();
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->MinTime(testsupport::benchScale(2.0, 0.2));
BENCHMARK(BM_Sign)->Unit(benchmark::kMillisecond)->MinTime(testsupport::benchScale(2.0, 0.2));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios are printed after the run because the reporter receives its results during it.
    reporter.printRatio("BM_Gost3411_64MB", "BM_Sha256sum_64MB");
    reporter.printRatio("BM_Gost3411_64MB", "BM_Md5sum_64MB");
    reporter.printRatioLine("bench_gostkit", "GOST R 34.11-94 of 64 MB / sha256sum", "BM_Gost3411_64MB",
                            "BM_Sha256sum_64MB", "native:sha256sum");
    reporter.printRatioLine("bench_gostkit", "GOST R 34.11-94 of 64 MB / md5sum", "BM_Gost3411_64MB",
                            "BM_Md5sum_64MB", "native:md5sum");
    benchmark::Shutdown();
    return 0;
}
