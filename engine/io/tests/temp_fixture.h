// A test folder and a fresh process-wide temporary-file manager per test.
#ifndef LYR_ENGINE_IO_TESTS_TEMP_FIXTURE_H
#define LYR_ENGINE_IO_TESTS_TEMP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "io/lyrio.h"
#include "io/tempfiles.h"
#include "testsupport/tempdir.h"

// Base of the tests that use the process-wide manager. Resetting before and after each test keeps
// entries and a lowered limit from leaking into the next one; the later reset runs while dir still
// exists.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        lyrio::TTempFileManager& manager = lyrio::tempFileManager();
        manager.clear();
        manager.limit = lyrio::DEFAULT_MEMORY_LIMIT;
    }

    // The name is known to the manager from here on, but no disk file is made.
    std::string tempName() {
        char name[lyrio::NAME_BUFFER_SIZE];
        lyrio::temp_file_name(dir.path().c_str(), "OXR", 0, name);
        return name;
    }

    static lyrio::FileHandle openRW(const std::string& name, std::uint32_t disposition = lyrio::DISP_CREATE_ALWAYS) {
        return lyrio::create_file(name.c_str(), lyrio::ACCESS_READ_WRITE, 0, nullptr, disposition);
    }

    // False for an unknown name as well as for a file that is on disk.
    static bool inMemory(const std::string& name) {
        lyrio::TFileEntry* entry = lyrio::tempFileManager().find(name.c_str());
        return entry != nullptr && entry->memStore != nullptr;
    }

    // i * 13 alone repeats every 256 bytes and so would look the same in every page. Adding i /
    // 4096 shifts each page by one, so swapped pages are noticed.
    static std::string pattern(std::size_t size, char seed = 0) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13 + i / 4096);
        return data;
    }

    // Moves the handle's position: it reads from the start and stops after what it got.
    static std::string readAll(lyrio::FileHandle handle, std::uint32_t size) {
        std::string data(size, '\0');
        std::uint32_t got = 0;
        EXPECT_EQ(lyrio::seek_file(handle, 0, nullptr, lyrio::ORIGIN_BEGIN), 0u);
        EXPECT_EQ(lyrio::read_file(handle, &data[0], size, &got), 1);
        data.resize(got);
        return data;
    }

    static void writeAll(lyrio::FileHandle handle, const std::string& data) {
        std::uint32_t done = 0;
        ASSERT_EQ(lyrio::write_file(handle, data.data(), static_cast<std::uint32_t>(data.size()), &done), 1);
        ASSERT_EQ(done, data.size());
    }

    testsupport::TempDir dir;
};

#endif
