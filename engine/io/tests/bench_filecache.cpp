// 4 KB reads through the file cache against plain read(2) of the same
// 256 MB file, sequential and at random offsets; prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/filecache.h"
#include "testsupport/ratio_reporter.h"

namespace {

// Compares two ways of reading one scratch file in 4096-byte blocks, each in file order and in a
// scattered order. main creates the file before any benchmark runs, and all four find it through
// g_Path. The cached variants set the cache up before opening and shut it down after closing,
// outside the timed loop. The reporter then relates the timings by benchmark name.
constexpr std::uint32_t FILE_BYTES = 256u << 20;
constexpr std::uint32_t BLOCK = 4096;
constexpr std::uint32_t BLOCKS = FILE_BYTES / BLOCK;

std::string g_Path;

void makeFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/lyrbench.XXXXXX";
    // mkstemp replaces the X characters in place, so it needs the string's own writable storage,
    // and the finished name is copied to g_Path afterwards.
    int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) std::abort();
    g_Path = pattern;
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    // The chunk is 1 MiB and divides the file size evenly, so 256 full writes reach it exactly; a
    // short write ends the program.
    for (std::uint32_t done = 0; done < FILE_BYTES; done += chunk.size()) {
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
}

std::vector<std::uint32_t> randomBlocks() {
    // The fixed seed gives both random benchmarks the same offsets in the same order, so their
    // ratio compares like with like.
    std::mt19937 random(12345);
    std::vector<std::uint32_t> blocks(1 << 16);
    for (auto& b : blocks) b = random() % BLOCKS;
    return blocks;
}

void PlainSequential(benchmark::State& state) {
    int fd = ::open(g_Path.c_str(), O_RDONLY);
    alignas(4096) static char buffer[BLOCK];
    for (auto _ : state) {
        ssize_t got = ::read(fd, buffer, BLOCK);
        // The file holds 65536 blocks and the loop may run longer, so at the end it rewinds and
        // reads again. That iteration still delivers a full block, as the byte count below
        // assumes.
        if (got <= 0) {
            ::lseek(fd, 0, SEEK_SET);
            got = ::read(fd, buffer, BLOCK);
        }
        benchmark::DoNotOptimize(got);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

void CacheSequential(benchmark::State& state) {
    cacheInit();
    CachedFile* file = CachedFile::open(g_Path.c_str(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0,
                                        nullptr);
    alignas(4096) static char buffer[BLOCK];
    std::uint32_t got = 0;
    for (auto _ : state) {
        CachedFile::read(file, buffer, BLOCK, &got);
        // A count of 0 marks the end of the file, and the rewind matches the one in
        // PlainSequential.
        if (got == 0) {
            CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN);
            CachedFile::read(file, buffer, BLOCK, &got);
        }
        benchmark::DoNotOptimize(got);
    }
    CachedFile::close(file);
    cacheDone();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

// Each iteration pays for a seek and a read, as in CacheRandom. The list of 65536 offsets is
// reused from its start when it runs out.
void PlainRandom(benchmark::State& state) {
    const std::vector<std::uint32_t> blocks = randomBlocks();
    int fd = ::open(g_Path.c_str(), O_RDONLY);
    alignas(4096) static char buffer[BLOCK];
    std::size_t i = 0;
    for (auto _ : state) {
        ::lseek(fd, static_cast<off_t>(blocks[i++ % blocks.size()]) * BLOCK, SEEK_SET);
        benchmark::DoNotOptimize(::read(fd, buffer, BLOCK));
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

void CacheRandom(benchmark::State& state) {
    const std::vector<std::uint32_t> blocks = randomBlocks();
    cacheInit();
    CachedFile* file = CachedFile::open(g_Path.c_str(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0,
                                        nullptr);
    alignas(4096) static char buffer[BLOCK];
    std::uint32_t got = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // The largest offset is 65535 * 4096 = 268431360, so the cast to a signed 32-bit value
        // loses nothing.
        CachedFile::seek(file, static_cast<std::int32_t>(blocks[i++ % blocks.size()] * BLOCK), nullptr, 0);
        CachedFile::read(file, buffer, BLOCK, &got);
        benchmark::DoNotOptimize(got);
    }
    CachedFile::close(file);
    cacheDone();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    makeFile();
    // The names given here must match those passed to the ratio calls below.
    benchmark::RegisterBenchmark("PlainSequential", PlainSequential);
    benchmark::RegisterBenchmark("CacheSequential", CacheSequential);
    benchmark::RegisterBenchmark("PlainRandom", PlainRandom);
    benchmark::RegisterBenchmark("CacheRandom", CacheRandom);
    testsupport::RatioReporter reporter;
    // The file is needed until all the runs are over; the ratios come from the reporter, so it can
    // be deleted before they are printed.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ::unlink(g_Path.c_str());
    reporter.printRatio("CacheSequential", "PlainSequential");
    reporter.printRatio("CacheRandom", "PlainRandom");
    reporter.printRatioLine("bench_filecache", "sequential 4 KB reads through the file cache / read(2)",
                            "CacheSequential", "PlainSequential", "i386");
    reporter.printRatioLine("bench_filecache", "random 4 KB reads through the file cache / read(2)",
                            "CacheRandom", "PlainRandom", "i386");
    return 0;
}
