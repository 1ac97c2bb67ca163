// The streaming form: input in small reads, output through the ring,
// limits and failing callbacks.
#include <gtest/gtest.h>

#include "deflate_fixtures.h"
#include "kit_inflate.h"

namespace inflatetest {
namespace {

// Serves as the context of both callbacks, so one Pipe carries the input, the failure switches and
// the collected output of a single decoding. run does not reset readPos, writes or output, so each
// decoding needs a fresh Pipe.
struct Pipe {
    Bytes input;
    size_t readPos = 0;
    size_t chunk = 4096;
    bool failRead = false;
    size_t failReadAt = size_t(-1);  // fails once this much input has been delivered
    bool overRead = false;  // claims more bytes than asked for
    // Negative means no write is refused; otherwise this many writes succeed and the next one is
    // turned down.
    int refuseWriteAfter = -1;
    int writes = 0;
    Bytes output;

    static int read(void* self, unsigned char* buf, unsigned cap) {
        Pipe& p = *static_cast<Pipe*>(self);
        // Checked only between reads, so a read may pass failReadAt and it is the following one
        // that fails. The default is the largest size_t, which readPos does not reach.
        if (p.failRead || p.readPos >= p.failReadAt) return -1;
        // Leaves buf untouched: the decoder has to reject the count before it looks at any byte.
        if (p.overRead) return int(cap) + 1;
        // Once the input is used up n is 0, which tells the decoder that the input has ended, as
        // opposed to the -1 of a failure.
        const size_t n = std::min({size_t(cap), p.chunk, p.input.size() - p.readPos});
        std::copy(p.input.begin() + p.readPos, p.input.begin() + p.readPos + n, buf);
        p.readPos += n;
        return int(n);
    }
    static int write(void* self, const unsigned char* data, unsigned len) {
        Pipe& p = *static_cast<Pipe*>(self);
        if (p.refuseWriteAfter >= 0 && p.writes >= p.refuseWriteAfter) return 1;
        ++p.writes;
        p.output.insert(p.output.end(), data, data + len);
        return 0;
    }

    int run(unsigned maxOut, unsigned* used = nullptr, unsigned* total = nullptr) {
        // The buffer is larger than chunk, so chunk and not the buffer's capacity decides how much
        // a read delivers. The window's size is not passed along, so it must be KIT_INFLATE_WINDOW
        // bytes.
        Bytes inBuf(chunk + 16), window(KIT_INFLATE_WINDOW);
        kit_inflate_io io{this, read, write, inBuf.data(), unsigned(inBuf.size()), window.data(), maxOut};
        unsigned u = 0, t = 0;
        const int rc = kit_inflate_stream(&io, &u, &t);
        if (used) *used = u;
        if (total) *total = t;
        return rc;
    }
};

TEST(InflateStream, MatchesInputAcrossRingAndReadBoundaries) {
    const std::vector<Bytes> sets = {textData(200000), zeroData(300000), randomData(150000), textData(0), textData(40)};
    for (const Bytes& data : sets) {
        for (int level : {1, 9}) {
            const Bytes raw = gzipRawDeflate(data, level);
            // With chunk 1 every code or extra-bits field longer than the bits at hand spans two
            // reads; with 65536 a short stream and the bytes behind it arrive in one.
            for (size_t chunk : {size_t(1), size_t(7), size_t(65536)}) {
                SCOPED_TRACE(std::to_string(data.size()) + " level " + std::to_string(level) + " chunk " +
                             std::to_string(chunk));
                Pipe p;
                p.input = raw;
                p.input.insert(p.input.end(), 8, 0xEE);  // what follows the stream, as in a gzip trailer
                p.chunk = chunk;
                unsigned used = 0, total = 0;
                EXPECT_EQ(p.run(0xFFFFFFFFu, &used, &total), KIT_INFLATE_OK);
                // The eight trailing bytes may already sit in the input buffer, yet they must not
                // be counted as used.
                EXPECT_EQ(used, raw.size());
                EXPECT_EQ(total, data.size());
                EXPECT_TRUE(p.output == data);
            }
        }
    }
}

TEST(InflateStream, StopsAtTheOutputLimit) {
    const Bytes data = zeroData(1 << 20);
    // Limit 0 must stop before the first byte; 32768 and 32769 lie at and just past the longest
    // distance DEFLATE can express.
    for (unsigned limit : {0u, 1u, 32768u, 32769u, 100000u}) {
        Pipe p;
        p.input = gzipRawDeflate(data, 9);
        unsigned total = 0;
        EXPECT_EQ(p.run(limit, nullptr, &total), KIT_INFLATE_OUTPUT_FULL) << limit;
        EXPECT_EQ(total, limit);
        EXPECT_EQ(p.output.size(), limit);  // what was decoded was still handed out
    }
    // A limit equal to the data's size is no error, because the limit matters only when another
    // byte is due and the end-of-block code produces none.
    Pipe exact;
    exact.input = gzipRawDeflate(data, 9);
    EXPECT_EQ(exact.run(unsigned(data.size())), KIT_INFLATE_OK);
}

TEST(InflateStream, FailingCallbacksStopTheDecoding) {
    const Bytes raw = gzipRawDeflate(textData(200000), 9);
    Pipe failing;
    failing.input = raw;
    failing.failRead = true;
    EXPECT_EQ(failing.run(0xFFFFFFFFu), KIT_INFLATE_IO_ERROR);

    const Bytes data = textData(200000);
    Pipe failingLater;
    failingLater.input = raw;
    failingLater.chunk = 1000;
    // Reads of 1000 bytes bring readPos to 1000, 2000 and 3000, and the fourth read fails. This
    // needs raw to be longer than 3000 bytes, or the decoding would finish first.
    failingLater.failReadAt = 3000;
    unsigned total = 0;
    EXPECT_EQ(failingLater.run(0xFFFFFFFFu, nullptr, &total), KIT_INFLATE_IO_ERROR);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(failingLater.output.size(), total);  // what was decoded before the failure was handed out
    EXPECT_TRUE(std::equal(failingLater.output.begin(), failingLater.output.end(), data.begin()));

    Pipe lying;
    lying.input = raw;
    lying.overRead = true;
    EXPECT_EQ(lying.run(0xFFFFFFFFu), KIT_INFLATE_IO_ERROR);

    Pipe refusing;
    refusing.input = raw;
    // Two full windows are accepted and the third is refused. A refused write returns before it is
    // counted or stored, so writes stays at 2 and output holds exactly those two windows.
    refusing.refuseWriteAfter = 2;
    EXPECT_EQ(refusing.run(0xFFFFFFFFu), KIT_INFLATE_IO_ERROR);
    EXPECT_EQ(refusing.writes, 2);
    EXPECT_EQ(refusing.output.size(), 2 * KIT_INFLATE_WINDOW);
}

TEST(InflateStream, CutStreamsAreTruncated) {
    const Bytes raw = gzipRawDeflate(textData(5000), 9);
    // Each proper prefix is tried, from no input at all to all but the last byte. That last byte
    // still holds part of the stream, so none of the prefixes can end well.
    for (size_t n = 0; n < raw.size(); ++n) {
        Pipe p;
        p.input.assign(raw.begin(), raw.begin() + n);
        p.chunk = 3;
        EXPECT_EQ(p.run(0xFFFFFFFFu), KIT_INFLATE_TRUNCATED) << n;
    }
}

TEST(InflateStream, IncompleteSetUpIsRefused) {
    Bytes inBuf(16), window(KIT_INFLATE_WINDOW);
    Pipe p;
    // The nonzero start values show that both counts are cleared even when there is no io at all.
    unsigned used = 5, total = 5;
    EXPECT_EQ(kit_inflate_stream(nullptr, &used, &total), KIT_INFLATE_IO_ERROR);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(total, 0u);
    // Each entry lacks exactly one required part, so a dropped check cannot hide behind another
    // one.
    const kit_inflate_io variants[] = {
        {&p, nullptr, Pipe::write, inBuf.data(), 16, window.data(), 100},
        {&p, Pipe::read, nullptr, inBuf.data(), 16, window.data(), 100},
        {&p, Pipe::read, Pipe::write, nullptr, 16, window.data(), 100},
        {&p, Pipe::read, Pipe::write, inBuf.data(), 0, window.data(), 100},
        {&p, Pipe::read, Pipe::write, inBuf.data(), 16, nullptr, 100},
    };
    for (const auto& io : variants) EXPECT_EQ(kit_inflate_stream(&io, &used, &total), KIT_INFLATE_IO_ERROR);
}

}  // namespace
}  // namespace inflatetest
