// Decoding speed of the kit's deflate decoder on the kit's own fixed-Huffman
// streams and on stored blocks, against copying the same number of bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kit_deflate.h"
#include "kit_inflate.h"
#include "testsupport/ratio_reporter.h"

namespace {

// 4 << 20 is 4,194,304 bytes. The text, the output buffers and the size a decode must report share
// this value, so the printed ratios compare equal amounts of output.
const size_t kSize = 4 << 20;

// Built on the first call and kept for the life of the program. The number in a line is the length
// so far modulo 7919: the first line says "record 0" and is 31 bytes long, so the second says
// "record 31".
const std::string& text() {
    static const std::string data = [] {
        std::string t;
        while (t.size() < kSize) t += "record " + std::to_string(t.size() % 7919) + " of the benchmark text\n";
        // The loop adds whole lines and can overshoot, so the last line is cut to make the length
        // exactly kSize; the decoders' size checks rely on that.
        t.resize(kSize);
        return t;
    }();
    return data;
}

// The caller hands over a finished stream and the output buffer is allocated before the loop, so
// neither compression nor allocation is timed.
void decode(benchmark::State& state, const std::string& raw) {
    std::vector<unsigned char> out(kSize);
    for (auto _ : state) {
        unsigned used = 0, made = 0;
        const int rc = kit_inflate(reinterpret_cast<const unsigned char*>(raw.data()), unsigned(raw.size()),
                                   out.data(), unsigned(out.size()), &used, &made);
        if (rc != KIT_INFLATE_OK || made != kSize) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decoded bytes, not the bytes of the compressed input, which keeps the rate comparable
    // with the copy baseline.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_CopyBaseline(benchmark::State& state) {
    std::vector<char> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), text().data(), kSize);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_InflateFixedText(benchmark::State& state) { decode(state, lyrkit::deflateFixed(text())); }

struct Feed {
    const std::string* raw;
    size_t pos;
};

// Hands out at most cap bytes a call and returns 0 once the stream is used up. With 100,000 bytes
// left and a cap of 65,536 the calls return 65,536, then 34,464, then 0.
int feedRead(void* context, unsigned char* buf, unsigned cap) {
    Feed& f = *static_cast<Feed*>(context);
    const size_t n = std::min<size_t>(cap, f.raw->size() - f.pos);
    std::memcpy(buf, f.raw->data() + f.pos, n);
    f.pos += n;
    return int(n);
}

// Discards the output, so the stream benchmark can check the decoded length but not the content.
int dropWrite(void*, const unsigned char* data, unsigned) {
    benchmark::DoNotOptimize(data);
    return 0;
}

void BM_InflateStreamFixedText(benchmark::State& state) {
    const std::string raw = lyrkit::deflateFixed(text());
    std::vector<unsigned char> inBuf(65536), window(KIT_INFLATE_WINDOW);
    for (auto _ : state) {
        // A new Feed for each pass starts again at position 0; a reused one would already be at
        // its end.
        Feed feed{&raw, 0};
        kit_inflate_io io{&feed, feedRead, dropWrite, inBuf.data(), unsigned(inBuf.size()), window.data(), 0xFFFFFFFFu};
        unsigned used = 0, total = 0;
        if (kit_inflate_stream(&io, &used, &total) != KIT_INFLATE_OK || total != kSize)
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
void BM_InflateStored(benchmark::State& state) { decode(state, lyrkit::deflateStored(text())); }

}  // namespace

BENCHMARK(BM_CopyBaseline);
BENCHMARK(BM_InflateFixedText);
BENCHMARK(BM_InflateStored);
BENCHMARK(BM_InflateStreamFixedText);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    testsupport::RatioReporter reporter;
    // The runs must come before the ratio lines, which look up results by the names registered
    // with BENCHMARK above. Renaming a benchmark function means changing those strings too.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatioLine("bench_kit_inflate", "kit inflate of 4 MB fixed-Huffman text / memcpy of 4 MB",
                            "BM_InflateFixedText", "BM_CopyBaseline", "i386");
    reporter.printRatioLine("bench_kit_inflate", "kit inflate of 4 MB stored blocks / memcpy of 4 MB",
                            "BM_InflateStored", "BM_CopyBaseline", "i386");
    reporter.printRatioLine("bench_kit_inflate",
                            "kit inflate stream of 4 MB fixed-Huffman text / memcpy of 4 MB",
                            "BM_InflateStreamFixedText", "BM_CopyBaseline", "i386");
    benchmark::Shutdown();
    return 0;
}
