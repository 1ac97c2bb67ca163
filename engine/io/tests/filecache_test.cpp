/*
 * Exercises a file cache of eight 64 KB pages shared by the open cached files, checking both what
 * reads return and what has reached the disk. cacheInit must come before opening and cacheDone
 * after closing. Pages sit in a list ordered by last use, and a changed page is written back when
 * it is evicted or its file is closed. The first write to a file opened without CACHED_TEMP_FILE
 * goes to disk at once. Because a page is not cleared when it is reused, several tests check that
 * gaps read as zeros.
 */
#include "io/filecache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/lyrio.h"
#include "testsupport/tempdir.h"

namespace {

std::string pattern(std::size_t size, char seed = 0) {
    std::string data(size, '\0');
    // 31 * 65536 is a multiple of 256, so without i >> 16 all pages would hold the same bytes and
    // a read from the wrong page would go unnoticed.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + (i >> 16));
    return data;
}

// Runs a test between one cacheInit and its cacheDone, so no pages carry over from test to test.
// CacheAreaTest relies on this balance, as it expects no area at its start. The temporary
// directory is a member and so outlives TearDown.
class FileCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cacheInit(), 1); }
    void TearDown() override { cacheDone(); }

    // The last argument stays null, so the cache opens the path itself instead of borrowing a
    // handle. Without flags the first write goes straight to disk.
    static CachedFile* open(const std::string& path, std::uint32_t access = lyrio::ACCESS_READ_WRITE,
                            std::uint32_t disposition = lyrio::DISP_OPEN_EXISTING, std::uint32_t flags = 0) {
        return CachedFile::open(path.c_str(), access, 0, nullptr, disposition, flags, nullptr);
    }

    // Offsets of the pages a file holds, from the most recently used.
    static std::vector<std::uint32_t> pagesOf(const CachedFile* file) {
        std::vector<std::uint32_t> offsets;
        // The list starts with the page used last, so the end of the result is the page to be
        // evicted first.
        for (CachePage* p = CACHE_DATA->head; p != nullptr; p = p->next) {
            if (p->owner == file) offsets.push_back(p->offset);
        }
        return offsets;
    }

    static std::uint64_t sizeOnDisk(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    // Fills all eight page buffers with another file's bytes: a page is not
    // cleared when it is taken, so stale bytes show wherever zeros are missing.
    void fillPagesWithAnotherFile() {
        const std::string big = dir.file("big");
        testsupport::writeFile(big, std::string(8 * CACHE_PAGE_SIZE, 'x'));
        CachedFile* other = open(big, lyrio::ACCESS_READ);
        std::vector<char> page(CACHE_PAGE_SIZE);
        std::uint32_t done = 0;
        for (int i = 0; i < 8; ++i) ASSERT_EQ(CachedFile::read(other, page.data(), CACHE_PAGE_SIZE, &done), 1);
        // Closing frees the pages but leaves the x bytes in their buffers for the next file to
        // meet.
        EXPECT_EQ(CachedFile::close(other), 1);
    }

    testsupport::TempDir dir;
};

TEST_F(FileCacheTest, ReadCrossingTwoPages) {
    const std::string path = dir.file("data");
    const std::string data = pattern(0x20004);
    testsupport::writeFile(path, data);
    CachedFile* file = open(path, lyrio::ACCESS_READ);
    ASSERT_NE(file, CachedFile::invalid());
    EXPECT_EQ(CachedFile::size(file), 0x20004u);

    // The 10 bytes from 0x1FFFA are the last 6 of page 0x10000 and the 4 that page 0x20000 holds.
    ASSERT_EQ(CachedFile::seek(file, 0x1FFFA, nullptr, lyrio::ORIGIN_BEGIN), 0x1FFFAu);
    char buffer[10];
    std::uint32_t got = 0;
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer, got), data.substr(0x1FFFA, 10));
    // Page 0x20000 was used last and leads; page 0 was not touched and so was not loaded.
    EXPECT_EQ(pagesOf(file), (std::vector<std::uint32_t>{0x20000, 0x10000}));
    EXPECT_EQ(file->state, CACHE_STATE_CLEAN);

    // At the end only what is left is delivered.
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(CachedFile::close(file), 1);
}

TEST_F(FileCacheTest, FirstWriteFarPastTheEndGoesToDiskAtOnce) {
    const std::string path = dir.file("empty");
    testsupport::writeFile(path, "");
    CachedFile* file = open(path);
    ASSERT_NE(file, CachedFile::invalid());
    ASSERT_EQ(CachedFile::seek(file, 0x30000, nullptr, lyrio::ORIGIN_BEGIN), 0x30000u);
    std::uint32_t done = 0;
    // One byte at 0x30000 of an empty file makes the size 0x30001, on disk as well as in the
    // cache.
    ASSERT_EQ(CachedFile::write(file, "Z", 1, &done), 1);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(CachedFile::size(file), 0x30001u);
    EXPECT_EQ(sizeOnDisk(path), 0x30001u);
    EXPECT_EQ(testsupport::readFile(path).back(), 'Z');
    EXPECT_EQ(file->sizeChanged, 1);

    // Later writes wait for the page to leave the cache.
    ASSERT_EQ(CachedFile::seek(file, 0x40000, nullptr, lyrio::ORIGIN_BEGIN), 0x40000u);
    ASSERT_EQ(CachedFile::write(file, "Y", 1, &done), 1);
    // Y sits in its page, so the size on disk still ends after Z until close writes the page back.
    EXPECT_EQ(sizeOnDisk(path), 0x30001u);
    EXPECT_EQ(CachedFile::close(file), 1);
    EXPECT_EQ(sizeOnDisk(path), 0x40001u);
    const std::string written = testsupport::readFile(path);
    EXPECT_EQ(written[0x30000], 'Z');
    EXPECT_EQ(written[0x40000], 'Y');
    EXPECT_EQ(written.substr(0, 0x30000), std::string(0x30000, '\0'));
}

TEST_F(FileCacheTest, TemporaryFileDefersItsFirstWrite) {
    const std::string path = dir.file("temp");
    CachedFile* file = open(path, lyrio::ACCESS_WRITE, lyrio::DISP_CREATE_ALWAYS, CACHED_TEMP_FILE);
    ASSERT_NE(file, CachedFile::invalid());
    std::uint32_t done = 0;
    ASSERT_EQ(CachedFile::write(file, "abc", 3, &done), 1);
    // With CACHED_TEMP_FILE even the first write stays in its page; close brings it to disk.
    EXPECT_EQ(sizeOnDisk(path), 0u);
    EXPECT_EQ(CachedFile::close(file), 1);
    EXPECT_EQ(testsupport::readFile(path), "abc");
}

TEST_F(FileCacheTest, NinthPageEvictsTheLeastRecentlyUsedWithWriteBack) {
    const std::string path = dir.file("nine");
    testsupport::writeFile(path, std::string(9 * CACHE_PAGE_SIZE, '.'));
    // The flag keeps the first mark in the cache too; otherwise page 0 would reach the disk at
    // once.
    CachedFile* file = open(path, lyrio::ACCESS_READ_WRITE, lyrio::DISP_OPEN_EXISTING, CACHED_TEMP_FILE);
    ASSERT_NE(file, CachedFile::invalid());
    std::uint32_t done = 0;
    // The marks change one page after another, filling the cache with pages 0 to 7, page 0 being
    // the oldest.
    for (std::uint32_t page = 0; page < 8; ++page) {
        ASSERT_EQ(CachedFile::seek(file, static_cast<std::int32_t>(page * CACHE_PAGE_SIZE), nullptr, 0),
                  page * CACHE_PAGE_SIZE);
        const char mark = static_cast<char>('0' + page);
        ASSERT_EQ(CachedFile::write(file, &mark, 1, &done), 1);
    }
    // Page 0 used again: page 1 is now the least recently used.
    char byte = 0;
    ASSERT_EQ(CachedFile::seek(file, 1, nullptr, lyrio::ORIGIN_BEGIN), 1u);
    ASSERT_EQ(CachedFile::read(file, &byte, 1, &done), 1);
    // The '1' is still in the cache alone, so finding it on disk later proves that the eviction
    // wrote it.
    EXPECT_EQ(testsupport::readFile(path)[CACHE_PAGE_SIZE], '.');

    // Page 8 finds no free page, so the one unused for longest, page 1, has to go.
    ASSERT_EQ(CachedFile::seek(file, static_cast<std::int32_t>(8 * CACHE_PAGE_SIZE), nullptr, 0), 8 * CACHE_PAGE_SIZE);
    ASSERT_EQ(CachedFile::read(file, &byte, 1, &done), 1);
    std::vector<std::uint32_t> held = pagesOf(file);
    EXPECT_EQ(held.size(), 8u);
    EXPECT_EQ(held.front(), 8 * CACHE_PAGE_SIZE);
    EXPECT_EQ(std::count(held.begin(), held.end(), CACHE_PAGE_SIZE), 0);
    std::string onDisk = testsupport::readFile(path);
    EXPECT_EQ(onDisk[CACHE_PAGE_SIZE], '1');      // written back on eviction
    EXPECT_EQ(onDisk[2 * CACHE_PAGE_SIZE], '.');  // still only in the cache

    EXPECT_EQ(CachedFile::close(file), 1);
    onDisk = testsupport::readFile(path);
    EXPECT_EQ(onDisk.size(), 9 * CACHE_PAGE_SIZE);
    for (std::uint32_t page = 0; page < 8; ++page) EXPECT_EQ(onDisk[page * CACHE_PAGE_SIZE], '0' + page);
    for (const CachePage& page : CACHE_DATA->pages) EXPECT_EQ(page.owner, nullptr);
}

TEST_F(FileCacheTest, BorrowedHandleGetsItsPositionBack) {
    const std::string path = dir.file("data");
    testsupport::writeFile(path, pattern(1000));
    lyrio::FileHandle handle =
        lyrio::create_file(path.c_str(), lyrio::ACCESS_READ_WRITE, 0, nullptr, lyrio::DISP_OPEN_EXISTING);
    ASSERT_NE(handle, lyrio::invalid_handle());
    // The two starts end differently: close puts back a position of 100, but does not restore one
    // of 0.
    for (std::uint32_t start : {100u, 0u}) {
        ASSERT_EQ(lyrio::seek_file(handle, static_cast<std::int32_t>(start), nullptr, lyrio::ORIGIN_BEGIN), start);
        // A handle is given, so no path is needed. It stays the caller's: closing the cached file
        // leaves it open, and the test closes it at the end.
        CachedFile* file = CachedFile::open(nullptr, 0, 0, nullptr, 0, 0, handle);
        ASSERT_NE(file, CachedFile::invalid());
        // Opening moves the handle to 0, so the cached file reads from the start and not from 100.
        EXPECT_EQ(lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_CURRENT), 0u);
        char buffer[10];
        std::uint32_t got = 0;
        ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
        EXPECT_EQ(std::string(buffer, got), pattern(1000).substr(0, 10));
        EXPECT_EQ(CachedFile::close(file), 1);
        // Taken at 0 it stays where the cache left it: after the page it read.
        EXPECT_EQ(lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_CURRENT), start == 0 ? 1000u : start);
    }
    EXPECT_EQ(lyrio::close_file(handle), 1);
}

TEST_F(FileCacheTest, HandedOutHandleMayBeMovedByItsTaker) {
    const std::string path = dir.file("data");
    const std::string data = pattern(3 * CACHE_PAGE_SIZE);
    testsupport::writeFile(path, data);
    CachedFile* file = open(path, lyrio::ACCESS_READ);
    char buffer[8];
    std::uint32_t got = 0;
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
    lyrio::FileHandle handle = CachedFile::handle(file);
    // The first read left the handle after page 0. Moving it back means that the next page load
    // has to seek first; trusting the old position would deliver the bytes of page 0 again.
    ASSERT_EQ(lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_BEGIN), 0u);
    ASSERT_EQ(CachedFile::seek(file, CACHE_PAGE_SIZE, nullptr, lyrio::ORIGIN_BEGIN), CACHE_PAGE_SIZE);
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(std::string(buffer, got), data.substr(CACHE_PAGE_SIZE, 8));
    EXPECT_EQ(CachedFile::close(file), 1);
}

TEST_F(FileCacheTest, ReadOnlyTargetFailsAtTheFirstWrite) {
    const std::string path = dir.file("data");
    testsupport::writeFile(path, "original");
    CachedFile* file = open(path, lyrio::ACCESS_READ);
    ASSERT_NE(file, CachedFile::invalid());
    std::uint32_t done = 9;
    // The file was opened for reading. As the first write goes to disk at once, the failure shows
    // here and not as late as close.
    EXPECT_EQ(CachedFile::write(file, "XY", 2, &done), 0);
    EXPECT_EQ(done, 0u);
    // The error sticks to the file: the read, the setEnd and the close below all fail because of
    // it.
    EXPECT_EQ(file->error, 1);
    char buffer[8];
    EXPECT_EQ(CachedFile::read(file, buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(CachedFile::setEnd(file), 0);
    EXPECT_EQ(CachedFile::close(file), 0);
    EXPECT_EQ(testsupport::readFile(path), "original");
}

TEST_F(FileCacheTest, SeekRules) {
    const std::string path = dir.file("data");
    testsupport::writeFile(path, pattern(50));
    CachedFile* file = open(path);
    struct Case {
        std::int32_t offset;
        std::uint32_t origin;
        std::uint32_t result;
        std::uint32_t position;
    };
    // The rows build on one another, as a relative seek starts from the position the row before
    // left. With size 50, -10 from the end is 40, while -51 would be -1, which fails and keeps
    // 150. Origin 7 is none of the three known ones.
    const Case cases[] = {
        {3, lyrio::ORIGIN_BEGIN, 3, 3},
        {-5, lyrio::ORIGIN_CURRENT, 0xFFFFFFFFu, 3},
        {-3, lyrio::ORIGIN_CURRENT, 0, 0},
        {-1, lyrio::ORIGIN_BEGIN, 0xFFFFFFFFu, 0},
        {-10, lyrio::ORIGIN_END, 40, 40},
        {100, lyrio::ORIGIN_END, 150, 150},  // beyond the size is allowed
        {-51, lyrio::ORIGIN_END, 0xFFFFFFFFu, 150},
        {0, 7, 0xFFFFFFFFu, 150},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CachedFile::seek(file, c.offset, nullptr, c.origin), c.result) << c.offset << "/" << c.origin;
        EXPECT_EQ(file->position, c.position);
    }
    // The position is 150 in a file of 50 bytes: the read succeeds and delivers nothing.
    char buffer[4];
    std::uint32_t got = 5;
    EXPECT_EQ(CachedFile::read(file, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(got, 0u);
    CachedFile::close(file);
}

TEST_F(FileCacheTest, SetEndCutsAndRegrowsWithZeros) {
    const std::string path = dir.file("data");
    testsupport::writeFile(path, std::string(100000, 'x'));
    CachedFile* file = open(path);
    char buffer[16];
    std::uint32_t done = 0;
    // Loads the page, so the cache holds x bytes beyond the coming cut.
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &done), 1);
    ASSERT_EQ(CachedFile::seek(file, 10, nullptr, lyrio::ORIGIN_BEGIN), 10u);
    // Cuts at the current position, 10, on disk at once. The cached x bytes from there on must not
    // come back when the write at 20 makes the file grow again; bytes 10 to 19 have to be zeros.
    ASSERT_EQ(CachedFile::setEnd(file), 1);
    EXPECT_EQ(sizeOnDisk(path), 10u);
    ASSERT_EQ(CachedFile::seek(file, 20, nullptr, lyrio::ORIGIN_BEGIN), 20u);
    ASSERT_EQ(CachedFile::write(file, "end", 3, &done), 1);
    EXPECT_EQ(CachedFile::close(file), 1);
    EXPECT_EQ(testsupport::readFile(path), std::string(10, 'x') + std::string(10, '\0') + "end");
}

TEST_F(FileCacheTest, GapLeftByAWriteBeyondTheEndReadsAsZeros) {
    const std::string path = dir.file("data");
    testsupport::writeFile(path, "head");
    CachedFile* file = open(path, lyrio::ACCESS_READ_WRITE, lyrio::DISP_OPEN_EXISTING, CACHED_TEMP_FILE);
    char buffer[8];
    std::uint32_t done = 0;
    ASSERT_EQ(CachedFile::read(file, buffer, 4, &done), 1);  // the first page holds 4 bytes
    ASSERT_EQ(CachedFile::seek(file, 3 * CACHE_PAGE_SIZE, nullptr, lyrio::ORIGIN_BEGIN), 3 * CACHE_PAGE_SIZE);
    // The cached size is now 196612 while the disk still has 4 bytes, so pages in the gap find
    // nothing there to load.
    ASSERT_EQ(CachedFile::write(file, "tail", 4, &done), 1);  // not yet on disk
    // Three kinds of gap: the rest of the first page behind its 4 bytes, a page in the middle, and
    // the last 8 bytes before the tail.
    for (std::uint32_t at : {4u, CACHE_PAGE_SIZE + 10, 3 * CACHE_PAGE_SIZE - 8}) {
        ASSERT_EQ(CachedFile::seek(file, static_cast<std::int32_t>(at), nullptr, lyrio::ORIGIN_BEGIN), at);
        ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &done), 1) << at;
        EXPECT_EQ(std::string(buffer, done), std::string(8, '\0')) << at;
    }
    EXPECT_EQ(CachedFile::close(file), 1);
    EXPECT_EQ(sizeOnDisk(path), 3 * CACHE_PAGE_SIZE + 4);
}

TEST_F(FileCacheTest, PagesOnceFullOfAnotherFileGiveZerosPastASmallFilesData) {
    // Only what is delivered must be zeros.
    fillPagesWithAnotherFile();
    std::uint32_t done = 0;

    const std::string path = dir.file("small");
    testsupport::writeFile(path, "head");
    CachedFile* file = open(path);
    char buffer[8];
    // Eight bytes are asked for and four delivered; the stale x bytes behind them in the page must
    // not show.
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(std::string(buffer, done), "head");
    // A write in the same page past the end: the gap reads as zeros, in the
    // cache and on disk.
    ASSERT_EQ(CachedFile::seek(file, 100, nullptr, lyrio::ORIGIN_BEGIN), 100u);
    ASSERT_EQ(CachedFile::write(file, "tail", 4, &done), 1);
    ASSERT_EQ(CachedFile::seek(file, 4, nullptr, lyrio::ORIGIN_BEGIN), 4u);
    // The gap runs from the end of head at 4 to the start of tail at 100.
    std::vector<char> gap(96);
    ASSERT_EQ(CachedFile::read(file, gap.data(), 96, &done), 1);
    EXPECT_EQ(std::string(gap.data(), done), std::string(96, '\0'));
    EXPECT_EQ(CachedFile::close(file), 1);
    EXPECT_EQ(testsupport::readFile(path), "head" + std::string(96, '\0') + "tail");

    // A page only read, then a write past the end in another page: the first
    // page's bytes past the data read as zeros.
    testsupport::writeFile(path, "head");
    file = open(path);
    ASSERT_EQ(CachedFile::read(file, buffer, 4, &done), 1);
    ASSERT_EQ(CachedFile::seek(file, CACHE_PAGE_SIZE + 8, nullptr, lyrio::ORIGIN_BEGIN), CACHE_PAGE_SIZE + 8);
    ASSERT_EQ(CachedFile::write(file, "tail", 4, &done), 1);
    // The last 8 bytes of the first page lie inside the file now, as the tail ends at 65548.
    ASSERT_EQ(CachedFile::seek(file, CACHE_PAGE_SIZE - 8, nullptr, lyrio::ORIGIN_BEGIN), CACHE_PAGE_SIZE - 8);
    ASSERT_EQ(CachedFile::read(file, buffer, sizeof buffer, &done), 1);
    EXPECT_EQ(std::string(buffer, done), std::string(8, '\0'));
    EXPECT_EQ(CachedFile::close(file), 1);
}

TEST_F(FileCacheTest, PageWrittenShortOfItsEndIsWrittenBackWithZerosAfterItsData) {
    // A page taken for a write keeps stale bytes past what was written: they
    // must become zeros when it is written back after the file grew past them.
    fillPagesWithAnotherFile();
    std::uint32_t done = 0;

    const std::string path = dir.file("grown");
    testsupport::writeFile(path, "");
    CachedFile* file = open(path, lyrio::ACCESS_READ_WRITE, lyrio::DISP_OPEN_EXISTING, CACHED_TEMP_FILE);
    ASSERT_EQ(CachedFile::write(file, "head", 4, &done), 1);
    ASSERT_EQ(CachedFile::seek(file, 2 * CACHE_PAGE_SIZE + 8, nullptr, lyrio::ORIGIN_BEGIN), 2 * CACHE_PAGE_SIZE + 8);
    ASSERT_EQ(CachedFile::write(file, "tail", 4, &done), 1);
    EXPECT_EQ(CachedFile::close(file), 1);  // written back without a read in between
    // The zeros run from byte 4 to byte 2 * 65536 + 8, which makes 131076 of them.
    const std::string expected = "head" + std::string(2 * CACHE_PAGE_SIZE + 4, '\0') + "tail";
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 128 KB.
    EXPECT_TRUE(testsupport::readFile(path) == expected);
}

TEST_F(FileCacheTest, MemoryTemporaryFileThroughTheCache) {
    char name[lyrio::NAME_BUFFER_SIZE];
    lyrio::temp_file_name(dir.path().c_str(), "OXR", 0, name);
    CachedFile* file = open(name, lyrio::ACCESS_READ_WRITE, lyrio::DISP_CREATE_ALWAYS, CACHED_TEMP_FILE);
    ASSERT_NE(file, CachedFile::invalid());
    // 200000 bytes are three full pages and 3392 more, so a single call spans four pages, which
    // fit in the cache together.
    const std::string data = pattern(200000, 5);
    std::uint32_t done = 0;
    ASSERT_EQ(CachedFile::write(file, data.data(), static_cast<std::uint32_t>(data.size()), &done), 1);
    ASSERT_EQ(CachedFile::seek(file, 0, nullptr, lyrio::ORIGIN_BEGIN), 0u);
    std::string back(data.size(), '\0');
    ASSERT_EQ(CachedFile::read(file, &back[0], static_cast<std::uint32_t>(back.size()), &done), 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(CachedFile::close(file), 1);

    // The name can still be opened after the cached file is closed and shows the full size; the
    // data lasts until it is deleted by name.
    lyrio::FileHandle handle = lyrio::create_file(name, lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING);
    EXPECT_EQ(lyrio::file_size(handle, nullptr), data.size());
    lyrio::close_file(handle);
    EXPECT_EQ(cachedDeleteFile(name), 1);
}

TEST_F(FileCacheTest, InvalidFilesFailEveryOperation) {
    EXPECT_EQ(open(dir.file("missing")), CachedFile::invalid());
    std::uint32_t done = 3;
    char byte;
    // Both a null pointer and the marker that a failed open returns have to be refused before they
    // are used as a file.
    for (CachedFile* file : {static_cast<CachedFile*>(nullptr), CachedFile::invalid()}) {
        EXPECT_EQ(CachedFile::read(file, &byte, 1, &done), 0);
        EXPECT_EQ(CachedFile::write(file, &byte, 1, &done), 0);
        // 0 is a good position and a good size, so seek and size report failure as 0xFFFFFFFF
        // instead.
        EXPECT_EQ(CachedFile::seek(file, 0, nullptr, 0), 0xFFFFFFFFu);
        EXPECT_EQ(CachedFile::setEnd(file), 0);
        EXPECT_EQ(CachedFile::size(file), 0xFFFFFFFFu);
        EXPECT_EQ(CachedFile::flush(file), 0);
        EXPECT_EQ(CachedFile::handle(file), lyrio::invalid_handle());
        EXPECT_EQ(CachedFile::close(file), 0);
    }
}

TEST(CacheAreaTest, LivesFromFirstInitToLastDone) {
    // This test does without the fixture, so an area left by an unbalanced cacheInit before it
    // would show here.
    ASSERT_EQ(CACHE_DATA, nullptr);
    ASSERT_EQ(cacheInit(), 1);
    CacheArea* area = CACHE_DATA;
    ASSERT_NE(area, nullptr);
    // A second init shares the area and raises the count to 2. The first cacheDone below lowers it
    // to 1 and keeps the area; the second reaches 0 and gives it up.
    ASSERT_EQ(cacheInit(), 1);
    EXPECT_EQ(CACHE_DATA, area);
    EXPECT_EQ(g_nCacheInitCount, 2);
    // Descriptors linked in order, each with its own buffer.
    int i = 0;
    for (CachePage* p = area->head; p != nullptr; p = p->next, ++i) {
        // The list order equals the array order at the start, as no page has been used yet.
        EXPECT_EQ(p, &area->pages[i]);
        EXPECT_EQ(p->buffer, area->buffers[i]);
    }
    EXPECT_EQ(i, CACHE_PAGE_COUNT);
    EXPECT_EQ(area->tail, &area->pages[CACHE_PAGE_COUNT - 1]);
    cacheDone();
    EXPECT_EQ(CACHE_DATA, area);
    cacheDone();
    EXPECT_EQ(CACHE_DATA, nullptr);
    EXPECT_EQ(g_nCacheInitCount, 0);
}

}  // namespace
