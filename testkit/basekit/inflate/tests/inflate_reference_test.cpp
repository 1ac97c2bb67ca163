// The table-driven decoder against the bit-by-bit one it replaced: for real
// streams of every kind, their prefixes, damaged copies and short outputs,
// both forms must give the same outcome, the same counts of input used and
// output made, and the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deflate_fixtures.h"
#include "kit_inflate.h"
#include "reference_inflate.h"

namespace inflatetest {
namespace {

struct Outcome {
    int rc = 0;
    unsigned used = 0;
    unsigned made = 0;
    Bytes out;
    // The bytes are compared as well as the counts, so two decoders that stop at the same place
    // with different output still differ.
    bool operator==(const Outcome& o) const { return rc == o.rc && used == o.used && made == o.made && out == o.out; }
};

// Prints no output bytes, so a mismatch in the bytes alone shows two identical lines.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "rc " << o.rc << " used " << o.used << " made " << o.made;
}

using Whole = int (*)(const unsigned char*, unsigned, unsigned char*, unsigned, unsigned*, unsigned*);
using Streaming = int (*)(const kit_inflate_io*, unsigned*, unsigned*);

Outcome whole(Whole decode, const Bytes& in, unsigned cap) {
    Outcome o;
    // The extra byte is a guard: a decoder that writes one past cap changes 0xA5. It also keeps
    // the buffer non-empty when cap is 0.
    Bytes out(cap + 1, 0xA5);
    o.rc = decode(in.data(), unsigned(in.size()), out.data(), cap, &o.used, &o.made);
    // The limit keeps the copy inside the buffer even if a decoder reports more than cap.
    o.out.assign(out.begin(), out.begin() + std::min<size_t>(o.made, cap));
    EXPECT_EQ(out[cap], 0xA5) << "written past the output";
    return o;
}

// Context for both callbacks of one streaming run: it hands out the input in pieces and gathers
// the output. It only points at the input, which must outlive the run.
struct Feed {
    const Bytes* in;
    size_t pos = 0;
    size_t chunk;
    Bytes out;
    static int read(void* self, unsigned char* buf, unsigned cap) {
        Feed& f = *static_cast<Feed*>(self);
        // At the end of the input the last term is 0, and the returned 0 tells the decoder that
        // nothing is left.
        const size_t n = std::min({size_t(cap), f.chunk, f.in->size() - f.pos});
        std::copy(f.in->begin() + f.pos, f.in->begin() + f.pos + n, buf);
        f.pos += n;
        return int(n);
    }
    static int write(void* self, const unsigned char* data, unsigned len) {
        // The data lies in the decoder's window, which later output overwrites, so it is copied at
        // once.
        static_cast<Feed*>(self)->out.insert(static_cast<Feed*>(self)->out.end(), data, data + len);
        return 0;
    }
};

// The input buffer has the size of one chunk, so chunk must be at least 1; a chunk of 0 would look
// like the end of the input.
Outcome streamed(Streaming decode, const Bytes& in, size_t chunk, unsigned maxOut) {
    Feed f{&in, 0, chunk, {}};
    Bytes inBuf(chunk), window(KIT_INFLATE_WINDOW);
    kit_inflate_io io{&f, Feed::read, Feed::write, inBuf.data(), unsigned(inBuf.size()), window.data(), maxOut};
    Outcome o;
    o.rc = decode(&io, &o.used, &o.made);
    o.out = f.out;
    return o;
}

// Compares each form with its own reference, not the two forms with each other. The cap serves as
// buffer size in one and as max_out in the other. Reading one byte at a time puts a refill inside
// nearly every code.
void expectSame(const Bytes& in, unsigned cap, const std::string& what, std::vector<size_t> chunks = {1, 5, 4096}) {
    SCOPED_TRACE(what + ", " + std::to_string(in.size()) + " bytes in, room for " + std::to_string(cap));
    EXPECT_EQ(whole(kit_inflate, in, cap), whole(reference_inflate, in, cap));
    for (size_t chunk : chunks)
        EXPECT_EQ(streamed(kit_inflate_stream, in, chunk, cap), streamed(reference_inflate_stream, in, chunk, cap))
            << "read " << chunk << " at a time";
}

// Real text where the machine has it, else the fixtures' own.
Bytes realText() {
    // The text depends on the machine, so the streams made from it, and the places damaged in
    // them, may differ between machines.
    for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
        std::ifstream in(path, std::ios::binary);
        if (in) return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return textData(35000);
}

std::vector<std::pair<std::string, Bytes>> streams() {
    std::vector<std::pair<std::string, Bytes>> out;
    const std::vector<std::pair<std::string, Bytes>> data = {
        {"real text", realText()}, {"text", textData(70000)}, {"random", randomData(40000)},
        {"zeros", zeroData(100000)}, {"short", textData(30)}};
    for (const auto& d : data)
        for (int level : {1, 6, 9}) out.push_back({d.first + " -" + std::to_string(level), gzipRawDeflate(d.second, level)});
    return out;
}

TEST(InflateReference, RealStreamsDecodeAsBefore) {
    for (const auto& s : streams()) {
        // Whole, with room to spare, with just enough room and with too little.
        Outcome full = whole(reference_inflate, s.second, 1u << 20);
        // Stops the test here, because the smaller capacities below are derived from this result.
        ASSERT_EQ(full.rc, KIT_INFLATE_OK) << s.first;
        expectSame(s.second, 1u << 20, s.first);
        expectSame(s.second, full.made, s.first);
        // One byte too few must stop both decoders at the same point; the check avoids wrapping
        // below zero.
        if (full.made > 0) expectSame(s.second, full.made - 1, s.first);
        expectSame(s.second, full.made / 3, s.first);
        // What follows the stream is not read.
        Bytes trailed = s.second;
        // The used counts must still agree, so a decoder that looked ahead may not count these
        // bytes.
        trailed.insert(trailed.end(), 9, 0xEE);
        expectSame(trailed, 1u << 20, s.first + " with a trailer");
    }
}

TEST(InflateReference, CutAndDamagedStreamsFailAsBefore) {
    // A fixed seed repeats the same damage for the same streams; the arithmetic wraps at 32 bits.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (const auto& s : streams()) {
        const Bytes& raw = s.second;
        // Gives about a dozen cuts per stream: 100 bytes give a step of 8 and cuts at 0, 8 and so
        // on to 96. The minimum of 1 keeps the loop moving for streams under 12 bytes.
        const size_t step = std::max<size_t>(1, raw.size() / 12);
        for (size_t cut = 0; cut < raw.size(); cut += step)
            expectSame(Bytes(raw.begin(), raw.begin() + cut), 1u << 20, s.first + " cut", {7});
        for (int i = 0; i < 16; ++i) {
            Bytes bad = raw;
            // Even rounds hit the first 400 bytes, where the first block's header lies; odd rounds
            // reach the whole stream, as 400 + size is cut back to size.
            const size_t at = next() % std::min<size_t>(bad.size(), 400 + (i % 2) * bad.size());
            bad[at] ^= uint8_t(1u << (next() % 8));
            // Every third round also overwrites a byte, which may happen to keep its old value.
            if (i % 3 == 0) bad[next() % bad.size()] = uint8_t(next());
            expectSame(bad, 1u << 20, s.first + " damaged at " + std::to_string(at), {7});
        }
    }
}

}  // namespace
}  // namespace inflatetest
