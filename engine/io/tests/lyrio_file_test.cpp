/*
 * Runs the file calls of lyrio against real files in a test folder and checks both their answers
 * and what is left on disk. The plain tests open a handle, act through it, close it and then read
 * the file back by other means. The attribute tests build files with exact modes and ask about
 * them as an unprivileged real user, because root would find everything writable. Names from
 * tempName() appear as well, since several calls answer differently for a name the temporary-file
 * manager knows than for one that is merely missing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "real_uid.h"
#include "temp_fixture.h"

namespace {

using lyrio::FileHandle;

// DISP_CREATE does not insist on a new file: an existing one opens with its content kept. An
// unknown disposition such as 77 also opens an existing file untouched.
TEST_F(TempFileTest, DispositionsOnDiskFiles) {
    struct Case {
        std::uint32_t disposition;
        bool exists;
        bool opens;
        std::string contentAfter;  // of a file that held "old"
    };
    const Case cases[] = {
        {lyrio::DISP_CREATE, false, true, ""},
        {lyrio::DISP_CREATE, true, true, "old"},
        {lyrio::DISP_CREATE_ALWAYS, true, true, ""},
        {lyrio::DISP_OPEN_EXISTING, false, false, ""},
        {lyrio::DISP_OPEN_EXISTING, true, true, "old"},
        {lyrio::DISP_OPEN_ALWAYS, false, true, ""},
        {lyrio::DISP_OPEN_ALWAYS, true, true, "old"},
        {lyrio::DISP_TRUNCATE_EXISTING, false, false, ""},
        {lyrio::DISP_TRUNCATE_EXISTING, true, true, ""},
        {77, true, true, "old"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file name, so no case sees what an earlier one left behind.
        std::string path = dir.file("file" + std::to_string(n++));
        if (c.exists) testsupport::writeFile(path, "old");
        FileHandle file = openRW(path, c.disposition);
        EXPECT_EQ(file != lyrio::invalid_handle(), c.opens) << c.disposition << " " << c.exists;
        // Cases that are meant not to open stop here, so their contentAfter is never compared.
        if (file == lyrio::invalid_handle()) continue;
        EXPECT_EQ(lyrio::close_file(file), 1);
        EXPECT_EQ(testsupport::readFile(path), c.contentAfter) << c.disposition;
    }
}

// The access given at opening limits the handle, not the file: the same path refuses a write
// through one handle and accepts it through the next.
TEST_F(TempFileTest, AccessDecidesWhatTheHandleMayDo) {
    std::string path = dir.file("data");
    testsupport::writeFile(path, "0123456789");
    FileHandle reader = lyrio::create_file(path.c_str(), lyrio::ACCESS_READ, 0, nullptr, lyrio::DISP_OPEN_EXISTING);
    ASSERT_NE(reader, lyrio::invalid_handle());
    // The 5 is there to be overwritten: a refused write must still report zero bytes.
    std::uint32_t done = 5;
    EXPECT_EQ(lyrio::write_file(reader, "x", 1, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(readAll(reader, 100), "0123456789");
    lyrio::close_file(reader);

    FileHandle writer = lyrio::create_file(path.c_str(), lyrio::ACCESS_WRITE, 0, nullptr, lyrio::DISP_OPEN_EXISTING);
    ASSERT_NE(writer, lyrio::invalid_handle());
    char c;
    EXPECT_EQ(lyrio::read_file(writer, &c, 1, &done), 0);
    writeAll(writer, "ab");
    lyrio::close_file(writer);
    // DISP_OPEN_EXISTING does not truncate and the refused read did not move the position, so "ab"
    // replaces only the first two of the ten bytes.
    EXPECT_EQ(testsupport::readFile(path), "ab23456789");
}

// The seeks build on one another. Writing ten bytes leaves the position at 10, so -3 gives 7. From
// there -20 would land at -13 and fails.
TEST_F(TempFileTest, DiskFileSeekSizeAndEnd) {
    std::string path = dir.file("data");
    FileHandle file = openRW(path);
    writeAll(file, "0123456789");
    std::uint32_t high = 9;
    EXPECT_EQ(lyrio::file_size(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(lyrio::seek_file(file, -3, nullptr, lyrio::ORIGIN_CURRENT), 7u);
    EXPECT_EQ(lyrio::seek_file(file, -20, nullptr, lyrio::ORIGIN_CURRENT), lyrio::SEEK_FAILED);
    EXPECT_EQ(lyrio::seek_file(file, -2, nullptr, lyrio::ORIGIN_END), 8u);
    // 3 is no known origin. A disk file answers with SEEK_FAILED here, while a memory file answers
    // 0.
    EXPECT_EQ(lyrio::seek_file(file, 0, nullptr, 3), lyrio::SEEK_FAILED);
    // From the start the offset is unsigned: beyond 2 GiB is a place.
    EXPECT_EQ(lyrio::seek_file(file, static_cast<std::int32_t>(0x80000000u), nullptr, lyrio::ORIGIN_BEGIN),
              0x80000000u);
    EXPECT_EQ(lyrio::seek_file(file, 4, nullptr, lyrio::ORIGIN_BEGIN), 4u);
    // The file ends at the current position, so the seek to 4 just before is what cuts it to
    // "0123".
    EXPECT_EQ(lyrio::set_end_of_file(file), 1);
    EXPECT_EQ(lyrio::file_size(file, nullptr), 4u);
    EXPECT_EQ(lyrio::seek_file(file, 6, nullptr, lyrio::ORIGIN_BEGIN), 6u);
    EXPECT_EQ(lyrio::set_end_of_file(file), 1);
    lyrio::close_file(file);
    // Moving the end from 4 to 6 added two zero bytes. The explicit length 6 is needed because a
    // string built from the literal alone would stop at the first zero.
    EXPECT_EQ(testsupport::readFile(path), std::string("0123\0\0", 6));
}

// An invalid handle must be harmless in every call. Note that seek_file answers 0 here and not
// SEEK_FAILED, so a caller can't tell this from a seek to the start.
TEST(InvalidHandleTest, EveryCallAnswersZero) {
    const FileHandle invalid = lyrio::invalid_handle();
    char buffer[4];
    std::uint32_t count = 7;
    EXPECT_EQ(lyrio::read_file(invalid, buffer, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(lyrio::write_file(invalid, buffer, 4, &count), 0);
    EXPECT_EQ(lyrio::close_file(invalid), 0);
    EXPECT_EQ(lyrio::seek_file(invalid, 4, nullptr, 0), 0u);
    EXPECT_EQ(lyrio::set_end_of_file(invalid), 0);
    EXPECT_EQ(lyrio::file_size(invalid, nullptr), 0u);
    EXPECT_EQ(lyrio::create_file(nullptr, lyrio::ACCESS_READ, 0, nullptr, 3), invalid);
}

// A plain name can be deleted once, and the second try fails. A name from tempName() is known to
// the manager, so deleting it succeeds without a disk file and makes the manager forget it.
TEST_F(TempFileTest, DeletingPlainAndRegisteredNames) {
    std::string path = dir.file("plain");
    testsupport::writeFile(path, "x");
    EXPECT_EQ(lyrio::delete_file(path.c_str()), 1);
    EXPECT_EQ(lyrio::delete_file(path.c_str()), 0);
    std::string memory = tempName();
    EXPECT_EQ(lyrio::delete_file(memory.c_str()), 1);  // nothing on disk, still deleted
    EXPECT_EQ(lyrio::tempFileManager().find(memory.c_str()), nullptr);
}

// Makes files and directories that an unprivileged real user can reach and owns, so that the mode
// bits alone decide whether they are writable.
class AttributesTest : public TempFileTest {
protected:
    void SetUp() override {
        TempFileTest::SetUp();
        openToEveryone(dir.path());
    }
    // The mode is set again with chmod because mkdir filters it through the umask and writeFile
    // takes no mode. Changing the owner matters for a mode like 0644, where only the owner may
    // write.
    std::string make(const std::string& name, bool directory, mode_t mode) {
        std::string path = dir.file(name);
        if (directory) {
            ::mkdir(path.c_str(), mode);
        } else {
            testsupport::writeFile(path, "x");
        }
        ::chmod(path.c_str(), mode);
        giveToUnprivileged(path);
        return path;
    }
};

TEST_F(AttributesTest, AttributesOfFilesDirectoriesAndTemporaryNames) {
    struct Case {
        const char* name;
        bool directory;
        mode_t mode;
        std::uint32_t attributes;
    };
    const Case cases[] = {
        {"rw", false, 0644, 0},
        {"ro", false, 0444, lyrio::ATTR_READ_ONLY},
        {"dir", true, 0755, lyrio::ATTR_DIRECTORY},
        {"rodir", true, 0555, lyrio::ATTR_DIRECTORY | lyrio::ATTR_READ_ONLY},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(make(c.name, c.directory, c.mode));
    // All paths must exist before this point: giveToUnprivileged() changes owners only while the
    // real user is root, which ends here.
    UnprivilegedRealUser user;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(lyrio::file_attributes(paths[i].c_str()), cases[i].attributes) << cases[i].name;
    }
    // A missing file gives 0, the same answer as an ordinary writable file, so 0 does not prove
    // that a file exists.
    EXPECT_EQ(lyrio::file_attributes(dir.file("missing").c_str()), 0u);
    EXPECT_EQ(lyrio::file_attributes(tempName().c_str()), 0u);
}

// Setting read-only clears the write bits of owner, group and others: 0764 becomes 0544. Clearing
// it gives back only the owner's bit, so the result is 0744 and the group's write permission stays
// lost.
TEST_F(AttributesTest, SetReadOnlyTogglesWritePermissions) {
    std::string file = make("file", false, 0764);
    std::string directory = make("dir", true, 0775);
    struct stat info {};
    ASSERT_EQ(lyrio::set_read_only(file.c_str(), lyrio::ATTR_READ_ONLY), 1);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0544u);
    ASSERT_EQ(lyrio::set_read_only(file.c_str(), 0), 1);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0744u);

    ASSERT_EQ(lyrio::set_read_only(directory.c_str(), lyrio::ATTR_READ_ONLY), 1);
    {
        // The inner scope limits the change of user to the query; its end restores the real root
        // user before the next set_read_only.
        UnprivilegedRealUser user;
        EXPECT_EQ(lyrio::file_attributes(directory.c_str()), lyrio::ATTR_DIRECTORY | lyrio::ATTR_READ_ONLY);
    }
    ASSERT_EQ(lyrio::set_read_only(directory.c_str(), 0), 1);
    {
        UnprivilegedRealUser user;
        EXPECT_EQ(lyrio::file_attributes(directory.c_str()), lyrio::ATTR_DIRECTORY);
    }

    // A temporary name is accepted although no disk file stands behind it, unlike a missing
    // ordinary name.
    EXPECT_EQ(lyrio::set_read_only(tempName().c_str(), lyrio::ATTR_READ_ONLY), 1);
    EXPECT_EQ(lyrio::set_read_only(dir.file("missing").c_str(), 0), 0);
}

// The call must fail for a link in both directions, setting and clearing, instead of following it.
TEST_F(AttributesTest, SetReadOnlyNeverChangesTheTargetOfALink) {
    std::string target = make("target", false, 0600);
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(lyrio::set_read_only(link.c_str(), lyrio::ATTR_READ_ONLY), 0);
    EXPECT_EQ(lyrio::set_read_only(link.c_str(), 0), 0);
    struct stat info {};
    // stat follows the link's target path directly here, so an unchanged 0600 shows that neither
    // call reached the target.
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
