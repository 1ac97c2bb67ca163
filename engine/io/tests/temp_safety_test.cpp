/*
 * Checks that temporary names and files can't be turned against other files of the user. Names
 * come from random data and create nothing, the first creation on disk insists on a new private
 * file, and a name already taken by a link or a foreign file is refused. A refused spill must
 * leave the data in memory and the handle usable. The last tests cover the choice of the temporary
 * directory, which goes from TMP to TEMP to /tmp and is judged by the real user's permissions.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "real_uid.h"
#include "temp_fixture.h"

namespace {

// A name is the folder, the prefix, at least six hex digits and ".tmp". Without a buffer the call
// returns 0, and a buffer too small for the whole name gets an empty string, not a cut one.
TEST_F(TempFileTest, NamesKeepTheirFormatAndCreateNothing) {
    std::string first = tempName();
    std::string second = tempName();
    // The folder's path may contain characters that mean something in a regular expression, so
    // they are escaped first.
    const std::regex format(std::regex_replace(dir.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                            "/OXR[0-9a-f]{6,}\\.tmp");
    EXPECT_TRUE(std::regex_match(first, format)) << first;
    EXPECT_TRUE(std::regex_match(second, format)) << second;
    EXPECT_NE(first, second);
    EXPECT_NE(::access(first.c_str(), F_OK), 0);
    EXPECT_EQ(lyrio::temp_file_name(dir.path().c_str(), "OXR", 0, nullptr), 0u);

    char tiny[8];
    lyrio::temp_file_name(dir.path().c_str(), "OXR", 0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
}

TEST(RandomSourceTest, DrawsDiffer) {
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_TRUE(lyrio::randomBytes(a, sizeof a));
    ASSERT_TRUE(lyrio::randomBytes(b, sizeof b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

// The umask is cleared around the creation so that 0600 must come from the call itself and not
// from the mask.
TEST_F(TempFileTest, FirstDiskCreationMakesANewPrivateFile) {
    lyrio::tempFileManager().limit = 8192;  // no room: the file starts on disk
    std::string name = tempName();
    ASSERT_FALSE(inMemory(name));
    ::umask(0);
    lyrio::FileHandle file = lyrio::create_file(name.c_str(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_CREATE);
    ::umask(022);
    ASSERT_NE(file, lyrio::invalid_handle());
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    lyrio::close_file(file);

    // Reopening its own file is allowed.
    file = openRW(name, lyrio::DISP_OPEN_ALWAYS);
    ASSERT_NE(file, lyrio::invalid_handle());
    writeAll(file, "mine");
    lyrio::close_file(file);
    EXPECT_EQ(testsupport::readFile(name), "mine");
}

// With this limit the names start on disk, so each opening meets the planted link or file. Neither
// creating nor opening an existing file may accept it, whichever of the two was planted.
TEST_F(TempFileTest, PlantedNamesAreNeverOpened) {
    lyrio::tempFileManager().limit = 8192;
    const std::string victim = dir.file("victim");
    testsupport::writeFile(victim, "precious");
    for (bool link : {true, false}) {
        std::string name = tempName();
        if (link) {
            ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
        } else {
            testsupport::writeFile(name, "planted");
        }
        EXPECT_EQ(openRW(name, lyrio::DISP_CREATE_ALWAYS), lyrio::invalid_handle()) << link;
        EXPECT_EQ(openRW(name, lyrio::DISP_OPEN_EXISTING), lyrio::invalid_handle()) << link;
    }
    EXPECT_EQ(testsupport::readFile(victim), "precious");
}

// The file starts in memory, and the link takes its name before anything is written to disk.
TEST_F(TempFileTest, SpillRefusesAPlantedLinkAndKeepsTheMemoryData) {
    const std::string victim = dir.file("victim");
    testsupport::writeFile(victim, "precious");
    std::string name = tempName();
    lyrio::FileHandle file = openRW(name);
    std::string data = pattern(6000);
    writeAll(file, data);
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);

    EXPECT_EQ(lyrio::spill(file), 0);
    EXPECT_TRUE(inMemory(name));
    EXPECT_EQ(readAll(file, 10000), data);
    EXPECT_EQ(testsupport::readFile(victim), "precious");

    // A write that must go to disk fails the same way and loses nothing.
    lyrio::tempFileManager().limit = lyrio::tempFileManager().inUse;
    ASSERT_EQ(lyrio::seek_file(file, 0, nullptr, lyrio::ORIGIN_END), 6000u);
    std::uint32_t done = 7;
    EXPECT_EQ(lyrio::write_file(file, pattern(8192).data(), 8192, &done), 0);
    EXPECT_TRUE(inMemory(name));
    // The length is still 6000: no part of the refused write may stay behind, not even what would
    // have fitted into the second page.
    EXPECT_EQ(readAll(file, 20000), data);
    EXPECT_EQ(testsupport::readFile(victim), "precious");
    lyrio::close_file(file);
}

// Sets up one directory the unprivileged user may write and one it may not. The writable one needs
// chmod because mkdir's mode passes through the umask, and TearDown drops the variables so that no
// later test inherits them.
class TempPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        openToEveryone(dir.path());
        writable = dir.file("writable");
        readOnly = dir.file("readonly");
        ::mkdir(writable.c_str(), 0777);
        ::chmod(writable.c_str(), 0777);
        ::mkdir(readOnly.c_str(), 0555);
        giveToUnprivileged(writable);
    }
    void TearDown() override {
        ::unsetenv("TMP");
        ::unsetenv("TEMP");
    }
    static std::string tempPath(std::uint32_t size = lyrio::NAME_BUFFER_SIZE) {
        char buffer[lyrio::NAME_BUFFER_SIZE];
        std::uint32_t length = lyrio::temp_path(size, buffer);
        // The returned length leaves out the terminator.
        EXPECT_EQ(length, std::strlen(buffer));
        return buffer;
    }
    testsupport::TempDir dir;
    std::string writable;
    std::string readOnly;
};

// A directory that is read-only or missing, or a variable that is empty or unset, passes the
// choice on to the next candidate.
TEST_F(TempPathTest, FallsBackFromTmpToTempToSlashTmp) {
    // While the tests run as root, only a changed real user makes readOnly count as not writable.
    UnprivilegedRealUser user;
    struct Case {
        const char* tmp;
        const char* temp;
        std::string expected;
    };
    const std::string missing = dir.file("missing");
    const Case cases[] = {
        {writable.c_str(), readOnly.c_str(), writable},
        {readOnly.c_str(), writable.c_str(), writable},
        {missing.c_str(), writable.c_str(), writable},
        {readOnly.c_str(), readOnly.c_str(), "/tmp"},
        {nullptr, nullptr, "/tmp"},
        {"", writable.c_str(), writable},
    };
    for (const Case& c : cases) {
        if (c.tmp) ::setenv("TMP", c.tmp, 1); else ::unsetenv("TMP");
        if (c.temp) ::setenv("TEMP", c.temp, 1); else ::unsetenv("TEMP");
        EXPECT_EQ(tempPath(), c.expected) << (c.tmp ? c.tmp : "-") << " / " << (c.temp ? c.temp : "-");
    }
}

TEST_F(TempPathTest, DirectoryLongerThanTheBufferIsPassedOver) {
    ::setenv("TMP", writable.c_str(), 1);
    // A buffer of exactly the path's length has no room for the terminator, so TMP is skipped; one
    // byte more is enough.
    EXPECT_EQ(tempPath(static_cast<std::uint32_t>(writable.size())), "/tmp");
    EXPECT_EQ(tempPath(static_cast<std::uint32_t>(writable.size() + 1)), writable);
    char small[4] = "xyz";
    // Even "/tmp" needs five bytes, so four give length 0 and an empty string.
    EXPECT_EQ(lyrio::temp_path(sizeof small, small), 0u);
    EXPECT_STREQ(small, "");
}

}  // namespace
