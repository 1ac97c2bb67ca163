// Packer layer throughput over 64 MB of mixed data (text, repeats, zero runs
// and noise), packing in 64 KB writes and unpacking in 64 KB reads, with the
// system's gzip -1 over the same data in the same run as the baseline. Each
// benchmark reports its compression ratio (packed / original) as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stream_mixed_data.h"
#include "testsupport/ratio_reporter.h"
#include "testsupport/tempdir.h"
#include "tree/stream_wrapper.h"

namespace {

using Bytes = std::vector<uint8_t>;
const size_t kSize = 64u << 20;
const int32_t kPiece = 65536;

// Generated on first use and kept, so the packer and gzip work on the same bytes. The benchmarks
// fetch it before their timed loops.
const Bytes& data() {
    static Bytes d = streamdata::mixedData(kSize, 2026);
    return d;
}

int toBytes(void* data, int32_t length, int32_t* count, SW_Context* context) {
    Bytes* out = static_cast<Bytes*>(context->end);
    *count = 0;
    // The end notification arrives as null data with length -1 and must not reach the insert
    // below.
    if (data == nullptr) return 1;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    out->insert(out->end(), in, in + length);
    *count = length;
    return 1;
}

// Borrows the bytes; the vector must outlive the chain that reads from it.
struct Source {
    const Bytes* bytes;
    size_t pos;
};

// At the end of the input it still returns 1, with a count of 0; that is how a reader tells the
// end from a failure.
int fromBytes(void* data, int32_t length, int32_t* count, SW_Context* context) {
    Source* source = static_cast<Source*>(context->end);
    size_t take = std::min(source->bytes->size() - source->pos, size_t(length));
    if (take > 0) std::memcpy(data, source->bytes->data() + source->pos, take);
    source->pos += take;
    *count = int32_t(take);
    return 1;
}

// Builds and releases a manager and a chain on each call, so that cost is part of the measured
// time. Clearing keeps the vector's capacity, so later iterations can reuse the first one's
// memory.
bool pack(const Bytes& in, Bytes& out) {
    out.clear();
    out.reserve(in.size());
    SW_Manager* manager = SW_CreateManager();
    SW_RegisterPackerWriter(manager);
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenWriteChain(manager, toBytes, &entry);
    SW_Context context{chain, &out};
    bool ok = chain != nullptr;
    int32_t count = 0;
    // 64 MB in 64 KB pieces makes 1024 writes; the min covers sizes that do not divide evenly.
    for (size_t at = 0; ok && at < in.size(); at += kPiece) {
        int32_t piece = int32_t(std::min(in.size() - at, size_t(kPiece)));
        ok = entry(const_cast<uint8_t*>(in.data() + at), piece, &count, &context) == 1;
    }
    // The end notification lets the packer finish its output with the end item; it is sent only if
    // every write succeeded.
    ok = ok && entry(nullptr, -1, &count, &context) == 1;
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
    return ok;
}

bool unpack(const Bytes& in, Bytes& out) {
    // One piece more than the data, so that after all 64 MB have arrived the loop still has room
    // for the read that returns 0 and ends it. The zero fill is timed with each unpack.
    out.assign(kSize + kPiece, 0);
    SW_Manager* manager = SW_CreateManager();
    SW_RegisterPackerReader(manager);
    SW_Operation entry = nullptr;
    SW_Manager* chain = SW_OpenReadChain(manager, fromBytes, &entry);
    Source source{&in, 0};
    SW_Context context{chain, &source};
    size_t total = 0;
    bool ok = chain != nullptr;
    // The count starts at 1 only to enter the loop. Each read lands behind the bytes so far, and
    // the room check keeps a full piece inside the buffer.
    for (int32_t count = 1; ok && count > 0 && total + kPiece <= out.size(); total += size_t(count))
        ok = entry(out.data() + total, kPiece, &count, &context) == 1;
    out.resize(total);
    SW_ReleaseManager(chain);
    SW_ReleaseManager(manager);
    return ok;
}

// Packed once and shared, which keeps packing out of the timed unpack loop.
const Bytes& packedData() {
    static Bytes packed = [] {
        Bytes p;
        pack(data(), p);
        return p;
    }();
    return packed;
}

void BM_PackerPack(benchmark::State& state) {
    // Must come before any manager is created, as allocations fail without hooks. Repeating it in
    // the other benchmark is accepted because the pair is the same.
    SW_SetMemoryFunctions(std::malloc, std::free);
    const Bytes& in = data();
    Bytes out;
    for (auto _ : state) {
        if (!pack(in, out)) state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["ratio"] = double(out.size()) / double(kSize);
}

void BM_PackerUnpack(benchmark::State& state) {
    SW_SetMemoryFunctions(std::malloc, std::free);
    const Bytes& packed = packedData();
    Bytes out;
    for (auto _ : state) {
        if (!unpack(packed, out)) state.SkipWithError("unpack failed");
    }
    // Compared after the loop to keep it out of the timing; it checks the last iteration's output.
    if (out != data()) state.SkipWithError("unpacked data differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    state.counters["ratio"] = double(packed.size()) / double(kSize);
}

// Baseline: gzip -1 and gunzip over the same data, from files in the page
// cache; the command's own time is measured.
struct GzipFiles {
    // Declared ahead of the two paths, because members are initialised in declaration order and
    // both derive from it.
    testsupport::TempDir dir;
    std::string plain = dir.file("data");
    std::string packed = dir.file("data.gz");
    GzipFiles() {
        const Bytes& d = data();
        testsupport::writeFile(plain, std::string(d.begin(), d.end()));
    }
};

GzipFiles& gzipFiles() {
    static GzipFiles files;
    return files;
}

// Reports wall time by hand, since the work happens in a child process whose CPU time the library
// would not count. Benchmarks using it need UseManualTime when registered.
void runTimed(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Counts plain bytes for packing and unpacking alike, so the speeds compare directly with the
    // packer's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_GzipFast(benchmark::State& state) {
    GzipFiles& f = gzipFiles();
    runTimed(state, "gzip -1 -c '" + f.plain + "' > '" + f.packed + "'");
    state.counters["ratio"] = double(testsupport::readFile(f.packed).size()) / double(kSize);
}

void BM_GzipUnpack(benchmark::State& state) {
    GzipFiles& f = gzipFiles();
    // Makes its own packed file before timing, so it also works when BM_GzipFast is filtered out.
    if (std::system(("gzip -1 -c '" + f.plain + "' > '" + f.packed + "'").c_str()) != 0)
        state.SkipWithError("gzip failed");
    runTimed(state, "gzip -d -c '" + f.packed + "' > /dev/null");
    state.counters["ratio"] = double(testsupport::readFile(f.packed).size()) / double(kSize);
}

// Stays above the registrations, which read it during static initialisation in the order of this
// file.
const int kIterations = testsupport::benchScale(3, 1);
BENCHMARK(BM_PackerPack)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_GzipFast)->Unit(benchmark::kMillisecond)->Iterations(kIterations)->UseManualTime();
BENCHMARK(BM_PackerUnpack)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(BM_GzipUnpack)->Unit(benchmark::kMillisecond)->Iterations(kIterations)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings repeat the benchmark functions' names, so renaming a function means changing
    // them here too.
    reporter.printRatioLine("bench_stream_packer", "packing 64 MB of mixed data / gzip -1", "BM_PackerPack",
                            "BM_GzipFast", "native:gzip");
    reporter.printRatioLine("bench_stream_packer", "unpacking the same / gzip -d", "BM_PackerUnpack",
                            "BM_GzipUnpack", "native:gzip");
    benchmark::Shutdown();
    return 0;
}
