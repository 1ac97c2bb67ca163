/*
 * Compares two ways of reading with plain models of them: reads through the windows with reads of
 * the file, and the buffer left by a range with one filled piece by piece. Both tests write seeded
 * pseudo-random data through a Keyer, open it with OpenDigestFile and compare byte for byte. Sizes
 * and ranges sit around WINDOW_SIZE and READ_SIZE, where an error of one byte would show. The MD5
 * result of a range is not compared here.
 */
#include "vet/digest_read_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "digest_test_support.h"
#include "vet/digest_session.h"

namespace {

using ContentDigest::DigestReadWindows;
using ContentDigest::DigestSession;

constexpr uint32_t WINDOW = DigestReadWindows::WINDOW_SIZE;

// The standard fixes the sequence of mt19937, so a size and seed give the same bytes on every run
// and a failure can be repeated.
std::string patterned(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    return data;
}

// Holds the descriptor open for as long as the attached file is used, and closes it itself. When
// the open fails, the file stays unattached and nothing is reported here.
class OpenDigestFile {
public:
    explicit OpenDigestFile(const std::string& path) : m_Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_Fd >= 0) file.attach(m_Fd);
    }
    ~OpenDigestFile() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    DigestFile file;

private:
    int m_Fd;
};

// Every read through the windows gives what a read of the file itself gives:
// inside, across window ends, at and past the end, at bad offsets, empty and
// large reads, in an order that jumps between two places as the detectors do.
TEST(DigestReadWindows, ReadsAsTheFileItselfDoes) {
    digesttest::Keyer keyer;
    for (size_t size :
         {size_t(0), size_t(1), size_t(4095), size_t(WINDOW), size_t(WINDOW + 1), size_t(3 * WINDOW + 777)}) {
        const std::string data = patterned(size, uint32_t(size));
        OpenDigestFile open(keyer.write(data));
        // One object serves all 3000 reads of a size, so a window wrongly kept from an earlier
        // read shows up in a later one.
        DigestReadWindows windows(open.file);
        std::mt19937 rng(uint32_t(size) + 1);
        // Reaches two windows past the end, and stays above zero for the empty file, where it is
        // used as a modulus.
        const int64_t span = int64_t(size) + 2 * WINDOW;
        // The offset goes by i % 5 and the length by i % 4. As 5 and 4 share no factor, every
        // pairing of the two comes up once in 20 rounds.
        for (int i = 0; i < 3000; ++i) {
            int64_t offset;
            switch (i % 5) {
                case 0:
                    // For files shorter than 64 bytes this can also be negative: size 1 gives 1
                    // down to -62.
                    offset = int64_t(size) - int64_t(rng() % 64);
                    break;  // near the end
                case 1:
                    offset = int64_t(rng() % uint32_t(span));
                    break;
                case 2:
                    offset = (i / 5) * 97 % (int64_t(size) + 1);
                    break;  // forwards
                case 3:
                    // Mostly 2^31, one more than a signed 32-bit offset holds; every 35th round,
                    // first at i = 28, it is -1 to -3 instead.
                    offset = i % 7 == 0 ? -1 - int64_t(rng() % 3) : int64_t(1) << 31;
                    break;
                default:
                    offset = int64_t(rng() % (size + 1));
                    break;
            }
            uint32_t length;
            switch (i % 4) {
                case 0:
                    length = rng() % 64;
                    break;
                case 1:
                    length = 4096;
                    break;
                case 2:
                    length = WINDOW - 1 + rng() % 3;
                    break;  // just under, at and over a window
                default:
                    length = rng() % 9000;
                    break;
            }
            // The spare byte shows a write past the length asked for, and the shared filler makes
            // the untouched tail of a short read comparable. It also keeps the vectors from being
            // empty at length 0.
            std::vector<unsigned char> expected(length + 1, 0xEE), got(length + 1, 0xEE);
            // Equal starting values make the test notice when only one side sets the count on a
            // failed read.
            uint32_t expectedCount = 77, gotCount = 77;
            const int expectedRc = open.file.readAt(expectedCount, offset, expected.data(), length);
            const int gotRc = windows.readAt(gotCount, offset, got.data(), length);
            ASSERT_EQ(gotRc, expectedRc) << "size " << size << " offset " << offset << " length " << length;
            ASSERT_EQ(gotCount, expectedCount)
                << "size " << size << " offset " << offset << " length " << length;
            ASSERT_EQ(got, expected) << "size " << size << " offset " << offset << " length " << length;
        }
    }
}

// A range leaves the buffer as reading it piece by piece into the buffer
// would: the last piece over the one before it, the rest untouched. The
// detectors after the range read their header fields from there.
TEST(DigestReadWindows, RangeLeavesTheBufferAsPieceByPieceReadsWould) {
    digesttest::Keyer keyer;
    const std::string data = patterned(5 * WINDOW + 123, 7);
    OpenDigestFile open(keyer.write(data));
    const uint32_t piece = DigestSession::READ_SIZE;
    struct Range {
        int64_t from;
        int64_t to;
    };
    // With 10 to 10 + piece + 1, the second piece is a single byte: it replaces the first byte of
    // the buffer, and the rest still holds the first piece. The last range begins past the end and
    // must change nothing.
    const Range ranges[] = {{0, 100},
                            {10, 10 + piece},
                            {10, 10 + piece + 1},
                            {5, 5 + 3 * piece + 17},
                            {WINDOW - 3, 3 * WINDOW},
                            {int64_t(data.size()) - 5000, int64_t(data.size()) + 9000},
                            {int64_t(data.size()) + 1, int64_t(data.size()) + 10}};
    for (const Range& range : ranges) {
        alignas(8) unsigned char context[Md5Provider::CONTEXT_SIZE];
        DigestSession session(open.file, md5Provider(), context);
        ASSERT_TRUE(md5Provider().init(context, Md5Provider::CONTEXT_SIZE, Md5Provider::DIGEST_LENGTH, 0));
        ASSERT_GE(session.readStart(), 0);
        // Taken after readStart, so whatever that left in the buffer counts as the content a range
        // must not disturb beyond its pieces.
        std::vector<unsigned char> expected(session.buffer(), session.buffer() + DigestSession::BUFFER_SIZE);
        for (int64_t at = range.from; at < range.to && at < int64_t(data.size());) {
            const int64_t count = std::min<int64_t>({piece, range.to - at, int64_t(data.size()) - at});
            std::copy(data.begin() + at, data.begin() + at + count, expected.begin());
            at += count;
        }
        ASSERT_GE(session.digestRange(0, range.from, range.to), 0);
        EXPECT_EQ(std::vector<unsigned char>(session.buffer(), session.buffer() + DigestSession::BUFFER_SIZE),
                  expected)
            << "range " << range.from << ".." << range.to;
    }
}

}  // namespace
