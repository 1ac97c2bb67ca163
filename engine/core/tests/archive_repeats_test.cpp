// The repeat check of archives: a digest is read only when an archive of
// the same checksum, length and first bytes is checked against another,
// and the bytes of an archive in the scanned object's own file are read
// before that file changes or closes, never after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/scan_work.h"
#include "io/filecache.h"
#include "io/lyrio.h"
#include "testsupport/tempdir.h"

namespace {

// Tests check its size to count digests and its contents to see which state of a file was read;
// clear it before the step to be measured.
std::vector<std::string> g_read;  // the bytes each digest was taken of

// Stands in for the SHA-1: the first 20 bytes' sum and the length are
// enough for these files; what it read is logged.
ArchiveDigest countingDigest(CachedFile* file, uint32_t offset) {
    std::string bytes;
    CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
    char buffer[4096];
    uint32_t got = 0;
    while (CachedFile::read(file, buffer, sizeof buffer, &got) && got != 0) bytes.append(buffer, got);
    // Leaves the file at the archive's start, not where the caller had it, so a test that expects
    // an unchanged position relies on the code under test to restore it.
    CachedFile::seek(file, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
    g_read.push_back(bytes);
    ArchiveDigest digest{};
    // Every byte counts, folded into slot i % 20 modulo 256. Two 'h' (104) in one slot give 104,
    // then 104 * 31 + 104 = 3328, which is 0 in a byte. Since 31 is odd, changing a single byte
    // always changes its slot.
    for (size_t i = 0; i < bytes.size(); ++i) digest.bytes[i % 20] = static_cast<uint8_t>(digest.bytes[i % 20] * 31 + bytes[i]);
    return digest;
}

class ArchiveRepeatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cacheInit(), 1);
        startScanWork(1000);
        g_read.clear();
    }
    void TearDown() override {
        // Ends the scan work while the files that remembered archives point to are still open; the
        // closes and cacheDone come after it.
        startScanWork(0);
        for (CachedFile* f : m_open) CachedFile::close(f);
        cacheDone();
    }

    // The fixture closes the returned file in TearDown. A test that wants it closed earlier must
    // go through closeFile.
    CachedFile* file(const std::string& name, const std::string& content, uint32_t access = lyrio::ACCESS_READ) {
        testsupport::writeFile(dir.file(name), content);
        CachedFile* f = CachedFile::open(dir.file(name).c_str(), access, 0, nullptr, lyrio::DISP_OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(f, CachedFile::invalid());
        m_open.push_back(f);
        return f;
    }
    void closeFile(CachedFile* f) {
        CachedFile::close(f);
        // Without this TearDown would close the file a second time. The file must have come from
        // file(), because erasing end() is undefined.
        m_open.erase(std::find(m_open.begin(), m_open.end(), f));
    }

    // Describes the archive that runs from offset to the end of the file, and leaves the file
    // positioned at offset. Callers that care about the position must set it again afterwards.
    static ArchiveBytes at(CachedFile* f, uint32_t offset = 0) {
        // Zeroed first, so a file shorter than the first-bytes field leaves zeros in the rest of
        // it.
        ArchiveBytes a{};
        a.file = f;
        a.offset = offset;
        a.length = CachedFile::size(f) - offset;
        uint32_t got = 0;
        CachedFile::seek(f, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::read(f, a.first, sizeof a.first, &got);
        CachedFile::seek(f, static_cast<int32_t>(offset), nullptr, lyrio::ORIGIN_BEGIN);
        return a;
    }

    testsupport::TempDir dir;

private:
    std::vector<CachedFile*> m_open;
};

// A common start for files that should look alike; the row with other first bytes puts 64 'x' in
// its place.
const std::string kHead(64, 'h');

TEST_F(ArchiveRepeatsTest, DigestsAreReadOnlyForLookAlikes) {
    CachedFile* scanned = file("scanned", kHead + std::string(1000, 'a'));
    ArchiveBytes first = at(scanned);
    rememberArchive(7, first, &countingDigest, true);
    EXPECT_TRUE(g_read.empty()) << "an archive in the scanned file waits for its digest";

    struct Case {
        const char* name;
        int32_t checksum;
        std::string content;
        bool repeat;
        size_t digests;  // taken by the check
    };
    // The order of the rows matters. The fourth is the first look-alike and costs two digests, the
    // scanned file's and its own; the fifth then costs only its own. The second row differs in
    // length alone, 1063 bytes against 1064, and the fourth in the single byte at index 564.
    const Case table[] = {
        {"other checksum", 8, kHead + std::string(1000, 'a'), false, 0},
        {"other length", 7, kHead + std::string(999, 'a'), false, 0},
        {"other first bytes", 7, std::string(64, 'x') + std::string(1000, 'a'), false, 0},
        {"same start, other middle", 7, kHead + std::string(500, 'a') + "b" + std::string(499, 'a'), false, 2},
        {"the same bytes", 7, kHead + std::string(1000, 'a'), true, 1},  // the first one's digest is kept
    };
    for (const Case& row : table) {
        g_read.clear();
        CachedFile* entry = file(std::string("entry ") + row.name, row.content, lyrio::ACCESS_READ_WRITE);
        CachedFile::seek(entry, 5, nullptr, lyrio::ORIGIN_BEGIN);
        ArchiveBytes candidate = at(entry);
        // Building the candidate moved the entry to 0, so the position to be preserved is set
        // again. Positions 5 and 3 differ from 0, where countingDigest would leave both files.
        CachedFile::seek(entry, 5, nullptr, lyrio::ORIGIN_BEGIN);
        CachedFile::seek(scanned, 3, nullptr, lyrio::ORIGIN_BEGIN);
        EXPECT_EQ(archiveExamined(row.checksum, candidate, &countingDigest), row.repeat) << row.name;
        EXPECT_EQ(g_read.size(), row.digests) << row.name;
        // Whoever walks the files finds them where they were.
        EXPECT_EQ(CachedFile::seek(entry, 0, nullptr, lyrio::ORIGIN_CURRENT), 5u) << row.name;
        EXPECT_EQ(CachedFile::seek(scanned, 0, nullptr, lyrio::ORIGIN_CURRENT), 3u) << row.name;
    }
}

TEST_F(ArchiveRepeatsTest, AnEntryIsDigestedAtOnceAndItsDigestServesTheCheck) {
    CachedFile* entry = file("entry", kHead + "inner", lyrio::ACCESS_READ_WRITE);
    ArchiveBytes a = at(entry);
    // With false as the last argument the digest is taken during the call, as the single read
    // below shows.
    rememberArchive(3, a, &countingDigest, false);
    ASSERT_EQ(g_read.size(), 1u);
    // The next entry takes the temporary file's place.
    CachedFile::seek(entry, 0, nullptr, lyrio::ORIGIN_BEGIN);
    // Cuts the file to nothing, so a digest taken from it now could not match; the repeat is found
    // only through the one taken earlier.
    CachedFile::setEnd(entry);
    g_read.clear();
    CachedFile* again = file("again", kHead + "inner");
    ArchiveBytes b = at(again);
    EXPECT_TRUE(archiveExamined(3, b, &countingDigest));
    // The one read is of the new file, not of the emptied entry.
    ASSERT_EQ(g_read.size(), 1u);
    // Remembered in turn, its digest is not read twice.
    rememberArchive(3, b, &countingDigest, false);
    EXPECT_EQ(g_read.size(), 1u);
}

TEST_F(ArchiveRepeatsTest, TheScannedFileIsReadBeforeItChanges) {
    const std::string old = kHead + "old bytes";
    struct Case {
        const char* name;
        void (*change)(CachedFile*);
        bool closes;
    };
    // Each change leaves the 64 head bytes alone and spoils the rest of the 73. The write turns
    // "old bytes" into "old byNEW", and the new end at 66 leaves only "ol" after the head, so a
    // digest taken too late would log different bytes.
    const Case table[] = {
        {"write", [](CachedFile* f) { uint32_t put = 0; CachedFile::seek(f, 70, nullptr, lyrio::ORIGIN_BEGIN);
                                       CachedFile::write(f, "NEW", 3, &put); }, false},
        {"new end", [](CachedFile* f) { CachedFile::seek(f, 66, nullptr, lyrio::ORIGIN_BEGIN); CachedFile::setEnd(f); },
         false},
        {"replaced", [](CachedFile* f) { cachedFileChanging(f); }, false},
        {"closed", nullptr, true},
    };
    for (const Case& row : table) {
        // All rows use checksum 9 and the same bytes, so each starts its own scan work; otherwise
        // an earlier row's archive could answer for this one.
        startScanWork(1000);
        g_read.clear();
        CachedFile* scanned = file(std::string("scanned ") + row.name, old, lyrio::ACCESS_READ_WRITE);
        ArchiveBytes a = at(scanned);
        rememberArchive(9, a, &countingDigest, true);
        EXPECT_TRUE(g_read.empty()) << row.name;
        // Closing goes through the fixture to keep its list of open files right, which a plain
        // function pointer could not do; change is null in that row.
        if (row.closes)
            closeFile(scanned);
        else
            row.change(scanned);
        ASSERT_EQ(g_read.size(), 1u) << row.name;
        EXPECT_EQ(g_read[0], old) << row.name;
        // The old bytes are still known as examined.
        CachedFile* copy = file(std::string("copy ") + row.name, old);
        ArchiveBytes c = at(copy);
        EXPECT_TRUE(archiveExamined(9, c, &countingDigest)) << row.name;
    }
}

TEST_F(ArchiveRepeatsTest, OnlyOneFileWaitsAndNoneAfterTheObjectEnds) {
    CachedFile* scanned = file("scanned", kHead + "one", lyrio::ACCESS_READ_WRITE);
    CachedFile* other = file("other", kHead + "two", lyrio::ACCESS_READ_WRITE);
    ArchiveBytes a = at(scanned), b = at(other);
    // Takes the one waiting place, so nothing is read for it here.
    rememberArchive(1, a, &countingDigest, true);
    rememberArchive(2, b, &countingDigest, true);
    ASSERT_EQ(g_read.size(), 1u) << "a second lasting file is digested at once";
    EXPECT_EQ(g_read[0], kHead + "two");

    // The object's end: nothing is read for its archives, then or later.
    scannedFileDone(scanned);
    uint32_t put = 0;
    CachedFile::write(scanned, "x", 1, &put);
    closeFile(scanned);
    // Still only the read of the other file: neither the write nor the close brought a digest of
    // the scanned one.
    EXPECT_EQ(g_read.size(), 1u);
}

}  // namespace
