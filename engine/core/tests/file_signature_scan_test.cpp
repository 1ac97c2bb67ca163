/*
 * Drives scanForSignatures over files held in memory and checks where it reports a hit and which
 * candidate it names. A test builds signatures from the sample text, files them in the bucket of
 * their first two bytes, plants the text in a filler file and scans that through MemorySource. A
 * hit hands back the same key and rest pointers that were added, so a Signature has to outlive the
 * scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/calc_sum.h"
#include "core/file_signature_scan.h"
#include "core/ptr_array.h"
#include "core/signature_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file in memory, read in order.
class MemorySource : public ScanSource {
public:
    explicit MemorySource(const Bytes& data) : m_data(data) {}
    uint32_t read(uint8_t* buffer, uint32_t count) override {
        // Capped at what is left, so the last read comes back short and further reads return 0.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, m_data.size() - m_position));
        std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        return n;
    }
    // Counts before comparing, so a limit of 1 stops at the first step; the default lies far
    // beyond the few steps a 100 KiB file needs.
    bool stepDone() override { return ++steps >= stopAfterSteps; }
    bool cancelled() override { return false; }

    int steps = 0;
    int stopAfterSteps = 1000000;

private:
    // Held by reference: the bytes must outlive the source.
    const Bytes& m_data;
    size_t m_position = 0;
};

// A signature of the given bytes: key (kind, offset 1, value) and rest. The
// second check covers `second` bytes starting `delta` bytes after the first.
struct Signature {
    Bytes key = Bytes(sig::file::kKeySize, 0);
    Bytes rest = Bytes(sig::file::kRestSize, 0);

    // The kind doubles as the length of the first check. With offset 1 at 100, delta 4 and second
    // 12, offset 2 becomes 104 and the second sum covers text bytes 4 to 15; delta + second must
    // stay within the text.
    Signature(const Bytes& text, uint8_t kind, int delta, uint8_t second, uint16_t offset1 = 100) {
        key[sig::kKind] = kind;
        writeU16(&key[sig::kOffset1], offset1);
        writeU16(&key[sig::kValue], readU16(text.data()));
        writeU32(&rest[sig::file::kSum1], CalcSum(text.data(), kind));
        rest[sig::file::kLength2] = second;
        writeU16(&rest[sig::file::kOffset2], static_cast<uint16_t>(offset1 + delta));
        writeU32(&rest[sig::file::kSum2], CalcSum(text.data() + delta, second));
        writeU16(&rest[sig::file::kModule], sig::kNoModule);
    }
};

class FileScan : public testing::Test {
protected:
    FileScan() : buckets(new PtrArray[kScanBucketCount]), window(kScanWindowSize, 0) {}

    // ASSERT_TRUE needs a void function and leaves only this one, so the test itself goes on after
    // a failed add.
    void add(const Signature& s) {
        ASSERT_TRUE(addScanCandidate(buckets[scanBucketOf(readU16(&s.key[sig::kValue]))], s.key.data(),
                                     s.rest.data()));
    }
    // The filler depends on the position alone, which keeps runs repeatable. The text must fit: at
    // + text.size() may not exceed size.
    static Bytes fileWith(size_t size, const Bytes& text, size_t at) {
        Bytes file(size);
        for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>((i * 131) >> 3);
        std::copy(text.begin(), text.end(), file.begin() + static_cast<long>(at));
        return file;
    }

    std::unique_ptr<PtrArray[]> buckets;
    Bytes window;
    const Bytes text{'X', '5', 'O', '!', 'P', '%', '@', 'A', 'P', '[', '4', '\\', 'P', 'Z', 'X', '5', '4'};
};

TEST_F(FileScan, FindsASignatureLyingAcrossAWindowStep) {
    Signature s(text, 8, 4, 12);
    add(s);
    // The first three places put the text across multiples of 0x4000, with 5, 9 and 1 bytes before
    // the border. The last one ends exactly with the file: 102400 - 17 + 17.
    for (size_t at : {size_t(0x4000 - 5), size_t(0x8000 - 9), size_t(0x10000 - 1), size_t(100 * 1024 - 17)}) {
        Bytes file = fileWith(100 * 1024, text, at);
        MemorySource source(file);
        ScanHit hit{};
        ASSERT_TRUE(scanForSignatures(buckets.get(), window.data(), static_cast<uint32_t>(file.size()), source, &hit))
            << "at " << at;
        EXPECT_EQ(hit.position, at);
        EXPECT_EQ(hit.key, s.key.data());
        EXPECT_EQ(hit.rest, s.rest.data());
    }
}

TEST_F(FileScan, ASecondRangeBeforeThePositionIsChecked) {
    // First check on bytes 8.. of the text, second on the text's start.
    Bytes tail(text.begin() + 8, text.end());
    Signature s(tail, 8, 0, 8);
    // Offset 2 minus offset 1 is -8, so for the tail at 0x400B the second range starts at 0x4003,
    // where the text begins.
    writeU16(&s.rest[sig::file::kOffset2], 92);  // 8 bytes before offset 1
    writeU32(&s.rest[sig::file::kSum2], CalcSum(text.data(), 8));
    add(s);
    Bytes file = fileWith(50000, text, 0x4000 + 3);  // its tail 11 bytes into the next window
    MemorySource source(file);
    ScanHit hit{};
    ASSERT_TRUE(scanForSignatures(buckets.get(), window.data(), static_cast<uint32_t>(file.size()), source, &hit));
    EXPECT_EQ(hit.position, 0x4000u + 3 + 8);
}

TEST_F(FileScan, ChecksReachingOutsideTheFileOrWindowNeverMatch) {
    // The second range would start before the window.
    Signature before(text, 8, 0, 8);
    // Puts the second range 100 bytes before the first. The text lies at position 0, so the first
    // check passes and only the range can reject the candidate.
    writeU16(&before.rest[sig::file::kOffset2], 0);
    add(before);
    // A signature cut off by the end of the file.
    Bytes file = fileWith(3000, text, 0);
    file.resize(3000 - 0);
    Bytes shortFile(file.begin(), file.begin() + 12);  // only 12 of the 17 bytes
    // Needs text bytes 4 to 16 for its second check, while the first needs just 8 of the 12
    // present.
    Signature cut(text, 8, 4, 13);
    add(cut);
    MemorySource source(shortFile);
    ScanHit hit{};
    EXPECT_FALSE(scanForSignatures(buckets.get(), window.data(), static_cast<uint32_t>(shortFile.size()), source, &hit));
    // A stated length beyond what the file delivers stops at the file's end.
    MemorySource again(shortFile);
    EXPECT_FALSE(scanForSignatures(buckets.get(), window.data(), 200000, again, &hit));
}

// Both signatures share their first two bytes, hence the bucket, and both fit at position 10. Only
// the order of trying decides which one is reported.
TEST_F(FileScan, TheLastAddedCandidateIsTriedFirst) {
    Signature first(text, 8, 4, 12);
    Signature second(text, 9, 4, 12);
    add(first);
    add(second);
    Bytes file = fileWith(4096, text, 10);
    MemorySource source(file);
    ScanHit hit{};
    ASSERT_TRUE(scanForSignatures(buckets.get(), window.data(), static_cast<uint32_t>(file.size()), source, &hit));
    EXPECT_EQ(hit.key, second.key.data());
}

TEST_F(FileScan, AStepThatAsksToStopEndsTheSearch) {
    Signature s(text, 8, 4, 12);
    add(s);
    // Lies past the first step, so the text would be found only if the search went on.
    Bytes file = fileWith(100 * 1024, text, 0x8000 + 40);
    MemorySource source(file);
    source.stopAfterSteps = 1;  // the first step, at 0x4000, stops
    ScanHit hit{};
    EXPECT_FALSE(scanForSignatures(buckets.get(), window.data(), static_cast<uint32_t>(file.size()), source, &hit));
    EXPECT_EQ(source.steps, 1);
}

}  // namespace
