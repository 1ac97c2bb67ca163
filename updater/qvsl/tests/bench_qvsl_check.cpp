// The object check at scale: a set of 20 typed registries of 10,000 hashes
// each (one base, 19 additional), then checks of 1 MB files, the last one
// listed in the last registry, in memory and read as a file through the I/O
// interface; sha256sum of the same 1 MB file is the baseline, per check.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "qvsl.h"
#include "qvsl_core.h"
#include "qvsl_fileio.h"
#include "qvsl_signer.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"

namespace {

using qvslkit::Bytes;
const size_t kFileSize = 1u << 20;
const int kRegistries = 20;
const int kHashesPerRegistry = 10000;

// Repeatable filler: the seed is fixed, so the bytes hashed into the last registry and the bytes
// bigFile writes to disk are the same. The top byte of the state is taken because the low bits of
// such a generator repeat after short periods.
Bytes fileContent() {
    Bytes b(kFileSize);
    uint32_t x = 99;
    for (uint8_t& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

// A prepared library with its registry list and the memory behind both. There is no destructor, so
// whoever builds a temporary one must delete the list and the library, as BM_QvslPrepare20x10000
// does.
struct Set {
    DT_Node* library = nullptr;
    DT_Node* registries = nullptr;
    // The registries are added by address and size, so the images are kept as long as the set.
    std::list<Bytes> images;
    Bytes file = fileContent();
    bool ready = false;

    Set() {
        // Static, so one I/O object serves all sets and is not destroyed with the set whose
        // library uses it.
        static qvslkit::FileIo io;
        library = QVSL_InitLibrary(std::malloc, std::free, io.interface(), 1);
        Bytes rootKeys = qvslkit::rootKeyRegistry();
        // This call takes no library: the root keys are set for the process, and they must be in
        // place before the preparation below.
        QVSL_SetRootKeyRegistry(rootKeys.data(), uint32_t(rootKeys.size()));
        QVSL_ParList_Create(&registries);
        // The name goes into the hash, so the checks have to set the same "big.bin" property or
        // the hash is not found.
        Bytes listed = qvslkit::objectHash(file, {qvslkit::nameProperty("big.bin")});
        qvslkit::Chain chain = qvslkit::makeChain({listed});
        // The chain's own typed registry is left out; the loop below supplies the base registry (r
        // is 0) and the 19 additional ones.
        images.push_back(chain.root);
        images.push_back(chain.keys);
        for (int r = 0; r < kRegistries; ++r) {
            std::vector<qvslkit::RegistryEntry> entries;
            for (int i = 0; i < kHashesPerRegistry; ++i) {
                Bytes h(32);
                // Filler that depends on registry, entry and byte position, cut to eight bits: r
                // 0, i 8, k 0 gives 248 ^ 1 = 249.
                for (int k = 0; k < 32; ++k) h[size_t(k)] = uint8_t((r * 7919 + i * 31 + k * 131) ^ (i >> 3));
                entries.push_back({h, 0});
            }
            // Replacing the last entry keeps the count at 10,000 and puts the match at the very
            // end of the set.
            if (r == kRegistries - 1) entries.back().value = listed;
            images.push_back(qvslkit::signedRegistry("level2", qvslkit::kTestObjectType, r != 0, entries));
        }
        for (Bytes& image : images)
            QVSL_ParList_AddRegistry(registries, 0, image.data(), uint32_t(image.size()), nullptr, nullptr);
        ready = QVSL_PrepareRegsSet(library, registries, 0) == QVSL_SUCCESS;
    }
};

// Built on the first call and shared by both check benchmarks, which call it ahead of their timed
// loops.
Set& set() {
    static Set s;
    return s;
}

void BM_QvslCheck1MB(benchmark::State& state) {
    Set& s = set();
    if (!s.ready) {
        state.SkipWithError("preparation failed");
        return;
    }
    Bytes name = qvslkit::nameProperty("big.bin");
    for (auto _ : state) {
        // The object list is made and deleted inside the loop, so its cost is part of the measured
        // check and no result carries over to the next round.
        DT_Node* objects = nullptr;
        QVSL_ParList_Create(&objects);
        DT_Node* o = QVSL_ParList_AddBufferedObject(objects, 0, s.file.data(), uint32_t(s.file.size()), nullptr, nullptr);
        QVSL_ParList_SetObjectProp(objects, o, name.data(), uint32_t(name.size()));
        if (QVSL_CheckObjectsUsingRegsSet(s.library, objects, 0) != QVSL_SUCCESS) state.SkipWithError("check failed");
        QVSL_ParList_Delete(objects);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

const std::string& bigFile() {
    static testsupport::TempDir dir;
    // The lambda runs once, so later calls return the path of the file already written.
    static std::string path = [] {
        std::string p = dir.file("big.bin");
        Bytes b = fileContent();
        testsupport::writeFile(p, std::string(b.begin(), b.end()));
        return p;
    }();
    return path;
}

void BM_QvslCheckFile1MB(benchmark::State& state) {
    Set& s = set();
    if (!s.ready) {
        state.SkipWithError("preparation failed");
        return;
    }
    Bytes name = qvslkit::nameProperty("big.bin");
    for (auto _ : state) {
        DT_Node* objects = nullptr;
        QVSL_ParList_Create(&objects);
        DT_Node* o = QVSL_ParList_AddFileObject(objects, 0, bigFile().c_str());
        QVSL_ParList_SetObjectProp(objects, o, name.data(), uint32_t(name.size()));
        if (QVSL_CheckObjectsUsingRegsSet(s.library, objects, 0) != QVSL_SUCCESS) state.SkipWithError("check failed");
        QVSL_ParList_Delete(objects);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_Sha256sum1MB(benchmark::State& state) {
    const std::string& path = bigFile();
    std::string command = "sha256sum '" + path + "' > /dev/null";
    for (auto _ : state) {
        // The work happens in a child process, so wall time is taken by hand; it includes starting
        // the shell and sha256sum. UseManualTime at the registration makes the library use this
        // figure.
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_QvslPrepare20x10000(benchmark::State& state) {
    for (auto _ : state) {
        // A new set per round, since a library that has already prepared these registries would
        // recognise them by their hashes. Generating and signing the images is inside the timed
        // loop too.
        Set fresh;
        if (!fresh.ready) state.SkipWithError("preparation failed");
        QVSL_ParList_Delete(fresh.registries);
        QVSL_DeInitLibrary(fresh.library, 0);
    }
}

BENCHMARK(BM_QvslPrepare20x10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QvslCheck1MB)->Unit(benchmark::kMillisecond)->Iterations(testsupport::benchScale(1000, 20));
BENCHMARK(BM_QvslCheckFile1MB)->Unit(benchmark::kMillisecond)->Iterations(testsupport::benchScale(100, 10));
BENCHMARK(BM_Sha256sum1MB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(testsupport::benchScale(50, 5))
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios are looked up by benchmark name after the run, so these strings must follow any
    // renaming of the functions.
    reporter.printRatio("BM_QvslCheck1MB", "BM_Sha256sum1MB");
    reporter.printRatio("BM_QvslCheckFile1MB", "BM_Sha256sum1MB");
    reporter.printRatioLine("bench_qvsl_check", "object check of 1 MB in memory, 20 registries / sha256sum",
                            "BM_QvslCheck1MB", "BM_Sha256sum1MB", "native:sha256sum");
    reporter.printRatioLine("bench_qvsl_check", "object check of a 1 MB file, 20 registries / sha256sum",
                            "BM_QvslCheckFile1MB", "BM_Sha256sum1MB", "native:sha256sum");
    benchmark::Shutdown();
    return 0;
}
