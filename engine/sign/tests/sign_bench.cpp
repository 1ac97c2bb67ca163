// Checks per second of a 1 MB signed file, through the file front end and
// in memory, against the bare SHA-1 of the same megabyte measured in the
// same run (the check can never be faster than its digest).
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "sign/sign.h"
#include "signed_files.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

namespace {

// Built on the first call and shared by the benchmarks, which fetch it before their timed loops.
// One signature block takes 64 bytes, so the pattern is cut by 64 to make the signed whole exactly
// 1 MB.
const signtest::Bytes& signedMegabyte() {
    static const signtest::Bytes data =
        signtest::signedBy(signtest::patternData(1024 * 1024 - 64), {&signtest::builtinKey()});
    return data;
}

void BM_Sha1OfOneMegabyte(benchmark::State& state) {
    const signtest::Bytes& data = signedMegabyte();
    SignSha1 sha;
    for (auto _ : state) {
        Sign_update(&sha, data.data(), int32_t(data.size()));
        // Keeps the optimizer from dropping a digest that nothing else reads.
        benchmark::DoNotOptimize(sha.digest);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// With no key list, the check has to succeed through the built-in key that signed the data. A
// nonzero result marks the run as an error, so a check that gives up early can't pass for a fast
// one.
void BM_CheckBufferOneMegabyte(benchmark::State& state) {
    const signtest::Bytes& data = signedMegabyte();
    for (auto _ : state) {
        int32_t result = Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0);
        if (result != 0) state.SkipWithError("check failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckFileOneMegabyte(benchmark::State& state) {
    // The directory object must outlive the loop, since each iteration checks the file by its
    // path. Writing the file happens before timing starts.
    testsupport::TempDir dir;
    std::string path = dir.file("signed.dat");
    testsupport::writeFile(path, signtest::asString(signedMegabyte()));
    for (auto _ : state) {
        int32_t result = Sign_check_file(path.c_str(), 1, nullptr, 0, 0);
        if (result != 0) state.SkipWithError("check failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Only 100 bytes are signed, so hashing is a small part of the time and the cost of checking the
// signature dominates. That is also why it is reported in microseconds.
void BM_SignatureEquationOnly(benchmark::State& state) {
    signtest::Bytes data = signtest::signedBy(signtest::patternData(100), {&signtest::builtinKey()});
    for (auto _ : state) {
        int32_t result = Sign_check_buffer(data.data(), int32_t(data.size()), nullptr, 1, nullptr, 0, 0);
        if (result != 0) state.SkipWithError("check failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The reporter looks results up by these function names, so renaming one means changing the
// strings in main too.
BENCHMARK(BM_Sha1OfOneMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBufferOneMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFileOneMegabyte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureEquationOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    // The reporter has to see the finished runs before it can print ratios. In each ratio line the
    // check comes first and the SHA-1 it is divided by second.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatioLine("bench_sign_check", "check of a signed 1 MB buffer / its SHA-1",
                            "BM_CheckBufferOneMegabyte", "BM_Sha1OfOneMegabyte", "i386");
    reporter.printRatioLine("bench_sign_check", "check of a signed 1 MB file / SHA-1 of the buffer",
                            "BM_CheckFileOneMegabyte", "BM_Sha1OfOneMegabyte", "i386");
    benchmark::Shutdown();
    return 0;
}
