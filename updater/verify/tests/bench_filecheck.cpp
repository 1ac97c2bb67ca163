// checkFileSignature on a 50 MB file by each proof: the signature 5 text and
// appended signature, the MD5, signature 6 by a registry entry, signature 6
// by an inside signature; md5sum of the same file is the baseline.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/digests.h"
#include "filechecks.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::Bytes;
// 50 MiB, 52,428,800 bytes. It sizes the generated content and is also the byte count reported per
// iteration, so the few bytes a signature adds to a file are not part of the throughput.
const size_t kFileSize = 50u << 20;

// The check needs a callbacks object; this one only hands out default settings.
struct NoHosts : VXUPD::CallbackInterface {
    VXUPD::UpdaterSettings settings;
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
};

// The seed is fixed, so every run measures the same bytes. The state wraps at 32 bits, and its top
// byte is taken because the low bits of such a generator repeat after short periods. The first
// step gives 7 * 1664525 + 1013904223 = 1025555898, whose top byte is 61.
Bytes content() {
    Bytes b(kFileSize);
    uint32_t x = 7;
    for (uint8_t& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

// One content in three forms, plus the proofs for them: with signature 5 appended, plain, and with
// an inside signature. The single checker holds the keys for both signature 6 benchmarks.
struct Files {
    testsupport::TempDir dir;
    std::string signed5, plain, inside;
    std::string fileSign;
    Bytes md5 = Bytes(16);
    qvslkit::Chain chain;
    VXUPD::SignatureChecker checker{nullptr};

    Files() {
        const qvslkit::Bytes root = qvslkit::rootKeyRegistry();
        // The kit's root must be in place before the checker is used, because the chain made below
        // is signed under that root.
        QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));
        const Bytes data = content();
        const Bytes withSignature = lyrkit::signData(data, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
        // The signature text starts 60 bytes before the end and takes up to 58 characters. The
        // next line cuts it at the first zero byte; when there is none, find returns npos and all
        // 58 stay.
        fileSign = std::string(reinterpret_cast<const char*>(withSignature.data()) + withSignature.size() - 60, 58);
        fileSign = fileSign.substr(0, fileSign.find('\0'));
        signed5 = write("signed.bin", withSignature);
        plain = write("big.bin", data);
        inside = write("index.xml", qvslkit::signContent("level2", data, {qvslkit::nameProperty("index.xml")}));
        VXUPD::calculateBufferMd5(data.data(), data.size(), md5.data());
        // The registry lists the plain data under the name big.bin, so the registry benchmark has
        // to check that content under that name.
        chain = qvslkit::makeChain({qvslkit::objectHash(data, {qvslkit::nameProperty("big.bin")})});
        for (const Bytes* body : {&chain.root, &chain.keys, &chain.typed}) checker.keySet().add(*body);
    }
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        testsupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
};

// Built on first use. The benchmarks call this before their timing loop starts, so generating and
// signing the content is not measured.
Files& files() {
    static Files f;
    return f;
}

// Checks one file under one entry per iteration. The error text starts empty each time because
// reasons are appended to it, while the checker and its keys carry over between iterations.
void runCheck(benchmark::State& state, const std::string& path, const VXUPD::FileInfo& entry, int mode) {
    Files& f = files();
    NoHosts callbacks;
    for (auto _ : state) {
        VXUPD::STRING error;
        if (!VXUPD::checkFileSignature(VXUPD::STRING(path), entry, f.checker, error, &mode, callbacks, nullptr))
            state.SkipWithError(("check failed: " + error.str()).c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_FileSign50MB(benchmark::State& state) {
    VXUPD::FileInfo entry("signed.bin");
    // With the right text in the entry, the check is settled by signature 5 and never gets to
    // signature 6.
    entry.signature5 = VXUPD::STRING(files().fileSign);
    runCheck(state, files().signed5, entry, 0);
}

void BM_Md5_50MB(benchmark::State& state) {
    VXUPD::FileInfo entry("big.bin");
    entry.md5 = files().md5;
    runCheck(state, files().plain, entry, 0);
}

// The entry has neither a FileSign nor an MD5, which leaves the decision to signature 6.
void BM_Registry50MB(benchmark::State& state) { runCheck(state, files().plain, VXUPD::FileInfo("big.bin"), 0); }

void BM_Inside50MB(benchmark::State& state) {
    // An inside signature passes only for an index entry and is refused in mode 0, hence the index
    // type and mode 1.
    runCheck(state, files().inside, VXUPD::FileInfo("index.xml", "/", VXUPD::TYPE_INDEX), 1);
}

void BM_Md5sum50MB(benchmark::State& state) {
    const std::string command = "md5sum '" + files().plain + "' > /dev/null";
    for (auto _ : state) {
        // The time is taken by hand around the whole command, so starting the shell and md5sum
        // counts towards the baseline.
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

// Must stay above the registrations: they read it during static initialization, which runs from
// top to bottom in this source.
const int kRuns = testsupport::benchScale(3, 1);
BENCHMARK(BM_Md5sum50MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(testsupport::benchScale(5, 2))
    ->UseManualTime();
BENCHMARK(BM_FileSign50MB)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Md5_50MB)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Registry50MB)->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_Inside50MB)->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace

// A main of its own is needed to print the ratios, which can be worked out only after all the
// benchmarks have reported.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string baseline = "BM_Md5sum50MB";
    for (const char* name : {"BM_FileSign50MB", "BM_Md5_50MB", "BM_Registry50MB", "BM_Inside50MB"})
        reporter.printRatio(name, baseline);
    // Pairs each benchmark with the wording used for its proof in the ratio line.
    const struct {
        const char* run;
        const char* proof;
    } proofs[] = {{"BM_FileSign50MB", "signature 5"},
                  {"BM_Md5_50MB", "the MD5"},
                  {"BM_Registry50MB", "signature 6 by a registry entry"},
                  {"BM_Inside50MB", "signature 6 inside"}};
    for (const auto& proof : proofs)
        reporter.printRatioLine("bench_filecheck",
                                std::string("check of a 50 MB file by ") + proof.proof + " / md5sum",
                                proof.run, baseline, "native:md5sum");
    benchmark::Shutdown();
    return 0;
}
