/*
 * Exercises temporary files that live in memory and move to disk when the shared memory limit
 * leaves no room. The limit comes from a setting or from the size of physical memory, and the
 * tests lower it to force a spill at a chosen write. Reads, seeks and end-of-file changes are then
 * checked in both states, since a caller holding a handle must not notice the move. The manager is
 * one object for the whole process, so its limit and its inUse count are state that all these
 * tests share through the fixture.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "temp_fixture.h"

namespace {

using lyrio::TTempFileManager;

// The setting counts kilobytes, so "33" gives 33 * 1024 = 33792. Zero, text and negative values
// leave the default in place, and values too large for a signed 32-bit byte count stop at INT_MAX.
TEST(MemoryLimitTest, SettingInKilobytes) {
    struct Case {
        const char* value;
        std::int32_t limit;
    };
    const Case cases[] = {
        {"32", lyrio::DEFAULT_MEMORY_LIMIT},  // 32768 is not above the minimum
        {"33", 33792},
        {"100", 102400},
        {"0", lyrio::DEFAULT_MEMORY_LIMIT},
        {"many", lyrio::DEFAULT_MEMORY_LIMIT},
        {"-64", lyrio::DEFAULT_MEMORY_LIMIT},
        {"2097151", 2097151 * 1024},
        {"2097152", INT_MAX},                // 2 GiB would wrap to a negative number
        {"99999999999", INT_MAX},
    };
    for (const Case& c : cases) {
        TTempFileManager manager;
        std::int32_t bytes = lyrio::memoryLimitFrom(c.value, 1 << 20, 4096);
        // An answer of zero or less means there is no usable setting, and the manager keeps the
        // limit it was built with.
        if (bytes > 0) manager.setLimit(bytes);
        EXPECT_EQ(manager.limit, c.limit) << c.value;
    }
}

TEST(MemoryLimitTest, DefaultIsAQuarterOfPhysicalMemoryUpTo256MiB) {
    // A 32-bit process cannot give 2 GiB to temporary files: the default
    // leaves room for everything else; a setting still goes beyond it.
    const long page = 4096;
    // Pages per MiB, 256 for this page size, because the function takes memory as a page count.
    const long mib = (1L << 20) / page;
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 512 * mib, page), 128 << 20);
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 1024 * mib, page), 256 << 20);
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 4096 * mib, page), 256 << 20);
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 24 * 1024 * mib, page), 256 << 20);  // 24 GiB
    // The setting is 1048576 KiB, or 1 GiB, and is not held to the 256 MiB that caps the default.
    EXPECT_EQ(lyrio::memoryLimitFrom("1048576", 24 * 1024 * mib, page), 1 << 30);
    // These pages still add up to 3 GiB, yet a page size of 512 gives 0, the answer for no usable
    // figure.
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 24 * 1024 * mib, 512), 0);
    EXPECT_EQ(lyrio::memoryLimitFrom(nullptr, 0, page), 0);
}

TEST_F(TempFileTest, InitMemoryLimitReadsTheEnvironment) {
    ::setenv("LYRMAXMEMFILES", "100", 1);
    EXPECT_EQ(lyrio::initMemoryLimit(), 1);
    ::unsetenv("LYRMAXMEMFILES");
    EXPECT_EQ(lyrio::tempFileManager().limit, 102400);
}

// The limit is 102400 bytes. With 94300 in use 8100 remain and the file starts on disk; with 94000
// in use 8400 remain and it starts in memory.
TEST_F(TempFileTest, NewFileStartsInMemoryOnlyWithRoomLeft) {
    TTempFileManager& manager = lyrio::tempFileManager();
    manager.setLimit(100 << 10);
    struct Case {
        std::size_t inUse;
        bool memory;
    };
    for (const Case& c : {Case{94300, false}, Case{94000, true}}) {
        void* held = manager.allocate(c.inUse, nullptr);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(inMemory(tempName()), c.memory) << c.inUse;
        manager.release(held, c.inUse);
    }
    // Nothing is in use now, so exactly 8192 bytes are free, and that is still too little. Other
    // tests use this limit to make files start on disk.
    manager.limit = 8192;
    EXPECT_FALSE(inMemory(tempName()));
}

// The open handle must survive the move: its position, length and data carry over, and the memory
// is given back.
TEST_F(TempFileTest, SpillMakesAnExactDiskFileAtTheSamePosition) {
    std::string name = tempName();
    lyrio::FileHandle file = openRW(name);
    ASSERT_TRUE(inMemory(name));
    std::string data = pattern(5000);
    writeAll(file, data);
    ASSERT_EQ(lyrio::seek_file(file, 1234, nullptr, lyrio::ORIGIN_BEGIN), 1234u);
    EXPECT_NE(::access(name.c_str(), F_OK), 0) << "a memory file has no disk file";

    ASSERT_EQ(lyrio::spill(file), 1);
    EXPECT_FALSE(inMemory(name));
    EXPECT_EQ(testsupport::readFile(name), data);
    // A seek by 0 only reports the position, here that of the real descriptor, which later reads
    // and writes depend on.
    EXPECT_EQ(::lseek(file->descriptor, 0, SEEK_CUR), 1234);
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(lyrio::file_size(file, nullptr), 5000u);
    EXPECT_EQ(lyrio::tempFileManager().inUse, 0);
    lyrio::close_file(file);
}

// The two full files take 12288 bytes each and the third 8192, together 32768, which fits the
// limit.
TEST_F(TempFileTest, OfEqualLengthsTheOlderSpills) {
    // Each 8192-byte file holds a page table (4096) and two pages.
    lyrio::tempFileManager().limit = 40000;
    std::string older = tempName();
    std::string newer = tempName();
    std::string third = tempName();
    lyrio::FileHandle a = openRW(older);
    lyrio::FileHandle b = openRW(newer);
    lyrio::FileHandle c = openRW(third);
    writeAll(a, pattern(8192, 1));
    writeAll(b, pattern(8192, 2));
    writeAll(c, pattern(4096, 3));
    ASSERT_TRUE(inMemory(older) && inMemory(newer) && inMemory(third));

    // Two more pages would bring the total to 40960, above 40000, so one file must go. The first
    // two are equally long and longer than the third, which leaves age to decide.
    writeAll(c, pattern(8192, 4));
    EXPECT_FALSE(inMemory(older));
    EXPECT_TRUE(inMemory(newer));
    EXPECT_TRUE(inMemory(third));
    EXPECT_EQ(testsupport::readFile(older), pattern(8192, 1));
    // The second write went on at position 4096, so the third file holds both patterns.
    EXPECT_EQ(readAll(c, 20000), pattern(4096, 3) + pattern(8192, 4));
    for (lyrio::FileHandle h : {a, b, c}) lyrio::close_file(h);
}

// After the first write the small file takes 8192 bytes and the big one 24576. The rest needs
// eight more pages, 32768 bytes. The big file is the longest, so it spills itself in the middle of
// its own writing, and the tiny one stays.
TEST_F(TempFileTest, LargestFileItselfFallsBackToDisk) {
    lyrio::tempFileManager().limit = 40000;
    std::string small = tempName();
    std::string big = tempName();
    lyrio::FileHandle s = openRW(small);
    lyrio::FileHandle g = openRW(big);
    writeAll(s, "tiny");
    std::string data = pattern(50000, 9);
    writeAll(g, data.substr(0, 20000));
    writeAll(g, data.substr(20000));
    EXPECT_TRUE(inMemory(small));
    EXPECT_FALSE(inMemory(big));
    EXPECT_EQ(readAll(g, 60000), data);
    EXPECT_EQ(readAll(s, 100), "tiny");
    lyrio::close_file(s);
    lyrio::close_file(g);
}

// Reading at or beyond the end succeeds with a count of 0; it is not an error. A read that crosses
// the end is cut short: from 4000 of 4050 bytes, 100 asked give 50.
TEST_F(TempFileTest, ReadsAtAndPastTheEnd) {
    lyrio::FileHandle file = openRW(tempName());
    writeAll(file, pattern(4050));
    char buffer[100];
    std::uint32_t got = 99;
    ASSERT_EQ(lyrio::seek_file(file, 4000, nullptr, lyrio::ORIGIN_BEGIN), 4000u);
    EXPECT_EQ(lyrio::read_file(file, buffer, 100, &got), 1);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(std::string(buffer, 50), pattern(4050).substr(4000));
    EXPECT_EQ(lyrio::seek_file(file, 0, nullptr, lyrio::ORIGIN_CURRENT), 4050u);
    EXPECT_EQ(lyrio::read_file(file, buffer, 100, &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lyrio::seek_file(file, 100000, nullptr, lyrio::ORIGIN_BEGIN), 100000u);
    EXPECT_EQ(lyrio::read_file(file, buffer, 100, &got), 1);
    EXPECT_EQ(got, 0u);
    lyrio::close_file(file);
}

TEST_F(TempFileTest, GapsReadBackAsZeros) {
    lyrio::FileHandle file = openRW(tempName());
    // Filling with 0xFF makes stale bytes visible: whatever is left in a page after the cut would
    // show up in the gap.
    writeAll(file, std::string(9000, '\xFF'));
    // Cut back inside a page, then write far beyond the end.
    ASSERT_EQ(lyrio::seek_file(file, 100, nullptr, lyrio::ORIGIN_BEGIN), 100u);
    ASSERT_EQ(lyrio::set_end_of_file(file), 1);
    EXPECT_EQ(lyrio::file_size(file, nullptr), 100u);
    ASSERT_EQ(lyrio::seek_file(file, 10000, nullptr, lyrio::ORIGIN_BEGIN), 10000u);
    writeAll(file, "xyz");
    // The gap runs from 100 to 9999, which is 9900 zeros.
    std::string expected = std::string(100, '\xFF') + std::string(9900, '\0') + "xyz";
    EXPECT_EQ(readAll(file, 20000), expected);
    // Writing nothing beyond the end leaves the end where it is.
    ASSERT_EQ(lyrio::seek_file(file, 11000, nullptr, lyrio::ORIGIN_BEGIN), 11000u);
    writeAll(file, "");
    EXPECT_EQ(lyrio::file_size(file, nullptr), 10003u);

    // Setting the end beyond the length extends with zeros, as on disk.
    ASSERT_EQ(lyrio::seek_file(file, 12000, nullptr, lyrio::ORIGIN_BEGIN), 12000u);
    ASSERT_EQ(lyrio::set_end_of_file(file), 1);
    // From 10003 to 12000 are 1997 more zeros.
    EXPECT_EQ(readAll(file, 20000), expected + std::string(1997, '\0'));
    lyrio::close_file(file);
}

// Closing keeps the entry and its data, and opening the name again gives the same handle at
// position 0. Unlike on disk, DISP_CREATE_ALWAYS does not empty a memory file. Only delete_file
// drops the data and returns the memory.
TEST_F(TempFileTest, MemoryFileSurvivesCloseAndCreateAlways) {
    std::string name = tempName();
    lyrio::FileHandle file = openRW(name);
    writeAll(file, "kept");
    EXPECT_EQ(lyrio::close_file(file), 1);
    lyrio::FileHandle again = openRW(name, lyrio::DISP_CREATE_ALWAYS);
    EXPECT_EQ(again, file);
    EXPECT_EQ(lyrio::seek_file(again, 0, nullptr, lyrio::ORIGIN_CURRENT), 0u);
    EXPECT_EQ(readAll(again, 10), "kept");
    lyrio::close_file(again);

    EXPECT_EQ(lyrio::delete_file(name.c_str()), 1);
    EXPECT_EQ(lyrio::create_file(name.c_str(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING),
              lyrio::invalid_handle());
    EXPECT_EQ(lyrio::tempFileManager().inUse, 0);
}

// Each case starts where the one before ended. A failed seek leaves the position alone: from 5, -6
// fails and 5 remains.
TEST_F(TempFileTest, SeekInMemory) {
    lyrio::FileHandle file = openRW(tempName());
    writeAll(file, pattern(300));
    struct Case {
        std::int32_t offset;
        std::uint32_t origin;
        std::uint32_t result;
        std::uint32_t position;
    };
    const Case cases[] = {
        {10, lyrio::ORIGIN_BEGIN, 10, 10},
        {-5, lyrio::ORIGIN_CURRENT, 5, 5},
        {-6, lyrio::ORIGIN_CURRENT, lyrio::SEEK_FAILED, 5},
        {0, lyrio::ORIGIN_END, 300, 300},
        {-1, lyrio::ORIGIN_BEGIN, 0xFFFFFFFFu, 0xFFFFFFFFu},  // origin 0 counts unsigned
        {7, 9, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lyrio::seek_file(file, c.offset, nullptr, c.origin), c.result) << c.offset << "/" << c.origin;
        EXPECT_EQ(file->memStore->position, c.position);
    }
    // A write that would pass 4 GiB is refused.
    ASSERT_EQ(lyrio::seek_file(file, -2, nullptr, lyrio::ORIGIN_BEGIN), 0xFFFFFFFEu);
    std::uint32_t done = 9;
    EXPECT_EQ(lyrio::write_file(file, "abcd", 4, &done), 0);
    lyrio::close_file(file);
}

// Covers both kinds of leftover: a closed file that had spilled loses its disk file, and a closed
// memory file loses its entry and its memory.
TEST_F(TempFileTest, CleanupRemovesSpilledFilesAndForgetsMemoryFiles) {
    std::string disk = tempName();
    std::string memory = tempName();
    lyrio::FileHandle d = openRW(disk);
    writeAll(d, "on disk");
    ASSERT_EQ(lyrio::spill(d), 1);
    lyrio::close_file(d);
    lyrio::FileHandle m = openRW(memory);
    writeAll(m, "in memory");
    lyrio::close_file(m);
    ASSERT_EQ(::access(disk.c_str(), F_OK), 0);

    lyrio::temp_files_cleanup();
    EXPECT_NE(::access(disk.c_str(), F_OK), 0);
    EXPECT_EQ(lyrio::tempFileManager().find(memory.c_str()), nullptr);
    EXPECT_EQ(lyrio::tempFileManager().inUse, 0);
}

// Only temporary files are held back when the disk runs low; the plain file must accept the same
// writes with the same figures.
TEST_F(TempFileTest, GuardKeepsThreeMegabytesFreeForTemporaryFilesOnly) {
    lyrio::tempFileManager().limit = 8192;  // temporary files start on disk
    std::string name = tempName();
    lyrio::FileHandle temp = openRW(name);
    ASSERT_NE(temp, lyrio::invalid_handle());
    lyrio::FileHandle plain = openRW(dir.file("plain"));
    ASSERT_NE(plain, lyrio::invalid_handle());

    lyrio::DiskSpaceRecord& record = lyrio::diskSpaceRecord();
    struct Case {
        std::uint64_t available;
        std::uint32_t size;
        int temporary;
    };
    const Case cases[] = {
        {0x300000 + 150, 100, 1},  // 3 MiB + 50 stay free
        {0x300000 + 50, 100, 0},   // less would stay
        {0x300000 + 50, 0, 1},
    };
    std::string data(100, 'd');
    for (const Case& c : cases) {
        // Puts made-up figures into the shared record. The nonzero total marks them as known, so
        // the guard judges by them and not by the real disk.
        record.space = DiskFreeSpace{1, c.available};
        record.asked = 0;
        std::uint32_t done = 0;
        EXPECT_EQ(lyrio::write_file(temp, data.data(), c.size, &done), c.temporary) << c.available;
        EXPECT_EQ(lyrio::write_file(plain, data.data(), c.size, &done), 1);
    }

    // Nothing known yet: the record is filled from the file system.
    record = lyrio::DiskSpaceRecord{};
    std::uint32_t done = 0;
    EXPECT_EQ(lyrio::write_file(temp, "x", 1, &done), 1);
    EXPECT_GT(record.space.total, 0u);
    EXPECT_EQ(record.asked, 0u);
    lyrio::close_file(temp);
    lyrio::close_file(plain);
}

}  // namespace
