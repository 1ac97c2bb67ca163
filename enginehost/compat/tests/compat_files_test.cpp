/*
 * Exercises the layer's file calls on real files in the folder `dir` that the fixture supplies,
 * and checks the results against what stat and std::filesystem report. Calls are judged by their
 * return value and often by the last error too, which has to be read before another layer call
 * replaces it. The tests cover opening, the handle table, reading and seeking, copying, searching
 * and temporary names. Several change process-wide state, such as the umask, current folder or
 * user id, and put it back or set a usual value before going on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "compat_fixture.h"

namespace {

class CompatFiles : public CompatTest {};

// The default access allows both reading and writing, which ReadWriteSeekAndSize relies on.
HANDLE openFile(const std::string& path, DWORD disposition, DWORD access = 0xC0000000u, DWORD flags = 0) {
    return Compat_CreateFile(path.c_str(), access, 0, nullptr, disposition, flags, nullptr);
}

std::uint64_t timeValue(const FILETIME& time) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST_F(CompatFiles, DispositionsOnMissingAndExistingFiles) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD lastError;
        // Existing files start as "hello", so 5 means the contents were kept and 0 that they were
        // cut or the file is new.
        std::size_t sizeAfter;
    } cases[] = {
        {COMPAT_CREATE_NEW, false, true, 0, 0},          {COMPAT_CREATE_NEW, true, false, 80, 5},
        {COMPAT_CREATE_ALWAYS, false, true, 0, 0},       {COMPAT_CREATE_ALWAYS, true, true, 183, 0},
        {COMPAT_OPEN_EXISTING, false, false, 2, 0},      {COMPAT_OPEN_EXISTING, true, true, 183, 5},
        {COMPAT_OPEN_ALWAYS, false, true, 0, 0},         {COMPAT_OPEN_ALWAYS, true, true, 183, 5},
        {COMPAT_TRUNCATE_EXISTING, false, false, 2, 0},  {COMPAT_TRUNCATE_EXISTING, true, true, 183, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        // A fresh name per case keeps files made by earlier cases out of the way.
        std::string path = dir.file("f" + std::to_string(n++));
        if (c.exists) testsupport::writeFile(path, "hello");
        HANDLE file = openFile(path, c.disposition);
        // Read before closing, because Compat_CloseHandle resets the last error. Opening an
        // existing file succeeds and still reports 183.
        EXPECT_EQ(Compat_GetLastError(), c.lastError);
        EXPECT_EQ(file != COMPAT_INVALID_HANDLE_VALUE, c.opens);
        if (file != COMPAT_INVALID_HANDLE_VALUE) {
            EXPECT_EQ(Compat_CloseHandle(file), 1);
        }
        // A missing file that was not opened has no size, and file_size would throw.
        if (c.opens || c.exists) {
            EXPECT_EQ(std::filesystem::file_size(path), c.sizeAfter);
        }
    }
}

TEST_F(CompatFiles, RefusesTemplatesAndDirectoriesWithoutBackupSemantics) {
    std::string path = dir.file("x");
    // A template handle is refused whatever its value; this one points nowhere and is not a real
    // handle.
    EXPECT_EQ(Compat_CreateFile(path.c_str(), COMPAT_GENERIC_READ, 0, nullptr, COMPAT_CREATE_ALWAYS, 0,
                                reinterpret_cast<HANDLE>(1)),
              COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Compat_GetLastError(), 50u);
    // The refusal must not leave a new file behind, even with the create-always disposition.
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_EQ(openFile(dir.path().string(), COMPAT_OPEN_EXISTING, COMPAT_GENERIC_READ), COMPAT_INVALID_HANDLE_VALUE);
    // The same folder opens once the backup flag is given, so the flag is what made the call above
    // fail.
    HANDLE folder = openFile(dir.path().string(), COMPAT_OPEN_EXISTING, COMPAT_GENERIC_READ,
                             COMPAT_FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Compat_CloseHandle(folder), 1);
}

TEST_F(CompatFiles, CreatedModesFollowTheReadOnlyAttribute) {
    ::umask(0);
    // With the umask cleared the requested mode reaches the disk whole; under 022 a mode of 0660
    // would show up as 0640. The mask is set again before the first ASSERT, which could leave the
    // test early.
    HANDLE plain = openFile(dir.file("rw"), COMPAT_CREATE_NEW);
    HANDLE readOnly = openFile(dir.file("ro"), COMPAT_CREATE_NEW, 0xC0000000u, COMPAT_FILE_ATTRIBUTE_READONLY);
    ::umask(022);
    ASSERT_NE(plain, COMPAT_INVALID_HANDLE_VALUE);
    ASSERT_NE(readOnly, COMPAT_INVALID_HANDLE_VALUE);
    struct stat status;
    ASSERT_EQ(::stat(dir.file("rw").c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(dir.file("ro").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0440u);
    Compat_CloseHandle(plain);
    Compat_CloseHandle(readOnly);
}

// Expects an empty handle table at the start, since it fills the slots to the last one.
TEST_F(CompatFiles, HandleTableHoldsAThousandAndReusesTheLowestSlot) {
    std::string path = dir.file("many");
    testsupport::writeFile(path, "x");
    std::vector<HANDLE> open;
    for (std::size_t i = 0; i < COMPAT_HANDLE_SLOTS; ++i) {
        HANDLE file = openFile(path, COMPAT_OPEN_EXISTING, COMPAT_GENERIC_READ);
        ASSERT_NE(file, COMPAT_INVALID_HANDLE_VALUE) << i;
        open.push_back(file);
    }
    EXPECT_EQ(openFile(path, COMPAT_OPEN_EXISTING, COMPAT_GENERIC_READ), COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Compat_GetLastError(), 8u);
    // Mappings draw on the same table as files, so a full table refuses them too.
    EXPECT_EQ(Compat_CreateFileMapping(COMPAT_INVALID_HANDLE_VALUE, nullptr, 4, 0, 4096, nullptr), nullptr);
    EXPECT_EQ(Compat_GetLastError(), 8u);

    EXPECT_EQ(Compat_CloseHandle(open[500]), 1);
    HANDLE again = openFile(path, COMPAT_OPEN_EXISTING, COMPAT_GENERIC_READ);
    // Slot 500 is the only free one, so the new handle must equal the old one. The closing loop
    // below therefore releases it through open[500], and `again` needs no close of its own.
    EXPECT_EQ(again, open[500]);
    for (HANDLE file : open) EXPECT_EQ(Compat_CloseHandle(file), 1);
    // A closed slot is null, so closing it twice fails with error 6 and does not touch the freed
    // record.
    EXPECT_EQ(Compat_CloseHandle(open[0]), 0);
    EXPECT_EQ(Compat_GetLastError(), 6u);
    // An address outside the table must be refused as well.
    EXPECT_EQ(Compat_CloseHandle(reinterpret_cast<HANDLE>(&open)), 0);
}

TEST_F(CompatFiles, ReadWriteSeekAndSize) {
    HANDLE file = openFile(dir.file("data"), COMPAT_CREATE_ALWAYS);
    ASSERT_NE(file, COMPAT_INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_EQ(Compat_WriteFile(file, "abcdefgh", 8, &done, nullptr), 1);
    EXPECT_EQ(done, 8u);
    // The count pointer may be null. The file now holds "abcdefghij", 10 bytes.
    EXPECT_EQ(Compat_WriteFile(file, "ij", 2, nullptr, nullptr), 1);
    int overlapped = 0;
    // An overlapped write is refused before it adds anything; the seek to 6 from the end below
    // proves the size is still 10.
    EXPECT_EQ(Compat_WriteFile(file, "x", 1, &done, &overlapped), 0);
    EXPECT_EQ(Compat_GetLastError(), 50u);

    // The last argument picks the origin: 0 is the start, 1 the current position, 2 the end. The
    // steps give 2, then 2 + 1 = 3; reading "def" moves to 6, and 10 - 4 is 6 again.
    EXPECT_EQ(Compat_SetFilePointer(file, 2, nullptr, 0), 2u);
    EXPECT_EQ(Compat_SetFilePointer(file, 1, nullptr, 1), 3u);
    char buffer[16] = {0};
    EXPECT_EQ(Compat_ReadFile(file, buffer, 3, &done, nullptr), 1);
    EXPECT_EQ(std::string(buffer, done), "def");
    EXPECT_EQ(Compat_SetFilePointer(file, -4, nullptr, 2), 6u);
    // A bad origin must leave the position at 6, because the next call cuts the file there.
    EXPECT_EQ(Compat_SetFilePointer(file, 0, nullptr, 3), COMPAT_INVALID_SET_FILE_POINTER);
    EXPECT_EQ(Compat_SetEndOfFile(file), 1);
    DWORD high = 77;
    EXPECT_EQ(Compat_GetFileSize(file, &high), 6u);
    EXPECT_EQ(high, 77u);  // untouched while zero
    EXPECT_EQ(Compat_SetFilePointer(file, 0, nullptr, 2), 6u);
    // Reading at the end of the file succeeds with a count of zero; it is not an error.
    EXPECT_EQ(Compat_ReadFile(file, buffer, 3, &done, nullptr), 1);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Compat_FlushFileBuffers(file), 1);

    // The high half goes in and comes back through `far`, so this seeks to 4294967296 + 5. Seeking
    // alone does not grow the file, as the size of 6 below shows.
    LONG far = 1;
    EXPECT_EQ(Compat_SetFilePointer(file, 5, &far, 0), 5u);
    EXPECT_EQ(far, 1);

    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_EQ(Compat_GetFileInformationByHandle(file, &info), 1);
    EXPECT_EQ(info.nFileSizeLow, 6u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.nFileIndexLow, 0u);  // the first slot
    FILETIME created, accessed, written;
    EXPECT_EQ(Compat_GetFileTime(file, &created, &accessed, &written), 1);
    struct stat status;
    ASSERT_EQ(::stat(dir.file("data").c_str(), &status), 0);
    // The layer's time value is the Unix time in seconds multiplied by 10000, with no shift to
    // another epoch.
    EXPECT_EQ(timeValue(written), static_cast<std::uint64_t>(status.st_mtime) * 10000u);
    EXPECT_EQ(Compat_CloseHandle(file), 1);

    // Calls on a handle of another kind.
    HANDLE mapping = Compat_CreateFileMapping(COMPAT_INVALID_HANDLE_VALUE, nullptr, 4, 0, 4096, nullptr);
    // The handle is valid but of the wrong kind, and that gives the same error 6 as an unknown
    // handle.
    EXPECT_EQ(Compat_ReadFile(mapping, buffer, 1, &done, nullptr), 0);
    EXPECT_EQ(Compat_GetLastError(), 6u);
    EXPECT_EQ(Compat_FlushFileBuffers(mapping), 0);
    EXPECT_EQ(Compat_GetLastError(), 6u);
    Compat_CloseHandle(mapping);
}

TEST_F(CompatFiles, CopyMoveDeleteAndAttributes) {
    std::string source = dir.file("source");
    testsupport::writeFile(source, std::string(10000, 'q'));
    ::chmod(source.c_str(), 0640);
    std::string copy = dir.file("copy");
    // A last argument of 1 forbids overwriting: the first copy succeeds, and the same call
    // repeated fails with 80.
    EXPECT_EQ(Compat_CopyFile(source.c_str(), copy.c_str(), 1), 1);
    EXPECT_EQ(testsupport::readFile(copy), std::string(10000, 'q'));
    EXPECT_EQ(std::filesystem::status(copy).permissions(), std::filesystem::status(source).permissions());
    EXPECT_EQ(Compat_CopyFile(source.c_str(), copy.c_str(), 1), 0);
    EXPECT_EQ(Compat_GetLastError(), 80u);
    EXPECT_EQ(Compat_CopyFile(dir.file("none").c_str(), copy.c_str(), 0), 0);
    EXPECT_EQ(Compat_GetLastError(), 2u);

    std::string moved = dir.file("moved");
    EXPECT_EQ(Compat_MoveFile(copy.c_str(), moved.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(Compat_DeleteFile(moved.c_str()), 1);
    EXPECT_EQ(Compat_DeleteFile(moved.c_str()), 0);
    EXPECT_EQ(Compat_GetLastError(), 2u);

    EXPECT_EQ(Compat_GetFileAttributes(source.c_str()), 0x80u);
    EXPECT_EQ(Compat_SetFileAttributes(source.c_str(), 0x01), 1);
    // Setting the read-only attribute replaces the whole mode, so 0640 becomes 0400 and the group
    // loses its read access.
    EXPECT_EQ(std::filesystem::status(source).permissions(), std::filesystem::perms::owner_read);
    EXPECT_EQ(Compat_GetFileAttributes(source.c_str()), 0x01u);
    EXPECT_EQ(Compat_SetFileAttributes(source.c_str(), 0x80), 1);
    EXPECT_EQ(Compat_GetFileAttributes(source.c_str()), 0x80u);
    EXPECT_EQ(Compat_GetFileAttributes(dir.path().c_str()), 0x10u);
    EXPECT_EQ(Compat_GetFileAttributes(dir.file("none").c_str()), COMPAT_INVALID_FILE_ATTRIBUTES);

    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_EQ(Compat_GetFileAttributesEx(source.c_str(), 0, &data), 1);
    EXPECT_EQ(data.nFileSizeLow, 10000u);
    // Level 0 is accepted and level 1 is refused.
    EXPECT_EQ(Compat_GetFileAttributesEx(source.c_str(), 1, &data), 0);

    char cwd[COMPAT_MAX_PATH];
    DWORD length = Compat_GetCurrentDirectory(sizeof cwd, cwd);
    // The returned length leaves out the terminator, so it can serve as the string's size.
    EXPECT_EQ(std::string(cwd, length), std::filesystem::current_path().string());
}

TEST_F(CompatFiles, OverwritingCopyReplacesTheDestinationOnlyWhenComplete) {
    std::string source = dir.file("source");
    testsupport::writeFile(source, std::string(9000, 's'));
    ::chmod(source.c_str(), 0640);
    std::string target = dir.file("target");
    testsupport::writeFile(target, "the old contents");

    // A source that cannot be read (a folder) fails the copy part way.
    EXPECT_EQ(Compat_CopyFile(dir.path().c_str(), target.c_str(), 0), 0);
    // The failed copy must leave the old contents whole, which rules out emptying the target
    // before the source has been read.
    EXPECT_EQ(testsupport::readFile(target), "the old contents");

    EXPECT_EQ(Compat_CopyFile(source.c_str(), target.c_str(), 0), 1);
    EXPECT_EQ(testsupport::readFile(target), std::string(9000, 's'));
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::status(source).permissions());
    // Looks for helper files left next to the target. The target itself has no dot after its name,
    // so it does not match the prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("target.", 0), 0u) << "left beside: " << entry.path();
}

TEST_F(CompatFiles, SearchesReportAttributesTimesAndTheEnd) {
    WIN32_FIND_DATA data;
    std::filesystem::create_directory(dir.file("empty"));
    // A folder without a match and a folder that does not exist both give error 2.
    EXPECT_EQ(Compat_FindFirstFile((dir.file("empty") + "/SFDB*.tmp").c_str(), &data), COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Compat_GetLastError(), 2u);
    EXPECT_EQ(Compat_FindFirstFile(dir.file("missing/*").c_str(), &data), COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_EQ(Compat_GetLastError(), 2u);

    // The attributes are bits: a leading dot adds 0x02 to either 0x80 or 0x01, giving 0x82 and
    // 0x03. Mode 0420 shows that a write bit for the group alone is enough to not count as
    // read-only.
    struct Entry {
        const char* name;
        bool folder;
        mode_t mode;
        DWORD attributes;
    } entries[] = {
        {"t_folder", true, 0755, 0x10}, {"t_plain", false, 0644, 0x80},  {"t_readonly", false, 0444, 0x01},
        {".t_hidden", false, 0600, 0x82}, {".t_hiddenro", false, 0400, 0x03}, {"t_groupw", false, 0420, 0x80},
    };
    std::string tree = dir.file("tree");
    std::filesystem::create_directory(tree);
    std::map<std::string, DWORD> expected;
    for (const Entry& e : entries) {
        std::string path = tree + "/" + e.name;
        if (e.folder) std::filesystem::create_directory(path);
        else testsupport::writeFile(path, "12345");
        // Set after the contents are written, since writing would change the modification time.
        // The chmod that follows leaves both times alone.
        struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        ::chmod(path.c_str(), e.mode);
        expected[e.name] = e.attributes;
    }
    // Has no "t_" in its name, so the search must skip it.
    testsupport::writeFile(tree + "/other.dat", "");

    std::map<std::string, DWORD> found;
    // The leading star has to match names that begin with a dot too, as two of the entries do.
    HANDLE search = Compat_FindFirstFile((tree + "/*t_*").c_str(), &data);
    ASSERT_NE(search, COMPAT_INVALID_HANDLE_VALUE);
    do {
        SCOPED_TRACE(data.cFileName);
        found[data.cFileName] = data.dwFileAttributes;
        struct stat status;
        ASSERT_EQ(::stat((tree + "/" + data.cFileName).c_str(), &status), 0);
        EXPECT_EQ(timeValue(data.ftLastAccessTime), 1000000000ull * 10000u);
        EXPECT_EQ(timeValue(data.ftLastWriteTime), 1200000000ull * 10000u);
        // The creation time is taken from st_ctime, the time of the last status change.
        EXPECT_EQ(timeValue(data.ftCreationTime), static_cast<std::uint64_t>(status.st_ctime) * 10000u);
        EXPECT_EQ(data.nFileSizeLow, static_cast<DWORD>(status.st_size));
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        EXPECT_EQ(data.cAlternateFileName[0], '\0');
    } while (Compat_FindNextFile(search, &data));
    // Error 18 marks the normal end of a search, as opposed to a failure part way.
    EXPECT_EQ(Compat_GetLastError(), 18u);
    EXPECT_EQ(Compat_FindClose(search), 1);
    // Comparing whole maps catches missing entries, unexpected ones and wrong attributes at once.
    EXPECT_EQ(found, expected);
}

TEST_F(CompatFiles, PatternWithoutSlashSearchesTheCurrentFolder) {
    testsupport::writeFile(dir.file("SFDB1.tmp"), "");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    WIN32_FIND_DATA data;
    HANDLE search = Compat_FindFirstFile("SFDB*.tmp", &data);
    // The folder is restored before the assertion, so a failure cannot leave the process
    // elsewhere. The next-file call below then runs from a different folder and must still end
    // normally.
    std::filesystem::current_path(previous);
    ASSERT_NE(search, COMPAT_INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "SFDB1.tmp");
    EXPECT_EQ(data.dwFileAttributes, 0x80u);
    EXPECT_EQ(Compat_FindNextFile(search, &data), 0);
    EXPECT_EQ(Compat_GetLastError(), 18u);
    Compat_FindClose(search);
}

TEST_F(CompatFiles, TempDirectoryFollowsTmpThenTempAndEndsInSlash) {
    std::string writable = dir.file("writable");
    std::string locked = dir.file("locked");
    std::filesystem::create_directory(writable);
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(writable.c_str(), 0777);
    // The layer adds its slash without looking for one, so a value that already ends in a slash
    // comes back with two.
    std::string slashed = writable + "/";
    struct Case {
        const char* tmp;
        const char* temp;
        std::string expected;
    } cases[] = {
        {writable.c_str(), nullptr, writable + "/"},
        {slashed.c_str(), nullptr, writable + "//"},
        {locked.c_str(), nullptr, "/tmp/"},
        {locked.c_str(), writable.c_str(), writable + "/"},
        {nullptr, writable.c_str(), writable + "/"},
        {nullptr, nullptr, "/tmp/"},
        {"", nullptr, "/tmp/"},
        {dir.file("absent").c_str(), nullptr, "/tmp/"},
    };
    // access() judges by the real user, and root may write anywhere.
    bool asRoot = ::getuid() == 0;
    // Changes the real user to an unprivileged one, so the folder with mode 0500 counts as not
    // writable. The modes 0711 and 0777 set above let that user reach and write the other folder.
    // The effective user stays root, which allows the switch back after the loop.
    if (asRoot) {
        ASSERT_EQ(::setreuid(65534, 0), 0);
    }
    for (const Case& c : cases) {
        // Restarts the layer for each pair of values, so that no case sees the path chosen for the
        // one before.
        restartLayer(c.tmp, c.temp);
        EXPECT_EQ(layerTempPath(), c.expected) << (c.tmp ? c.tmp : "(unset)") << " " << (c.temp ? c.temp : "(unset)");
    }
    if (asRoot) {
        ASSERT_EQ(::setreuid(0, 0), 0);
    }

    restartLayer(writable.c_str(), nullptr);
    // Room for 4 characters and the terminator: a longer path is cut to fit, and the call returns
    // the 4 characters stored.
    char small[5];
    EXPECT_EQ(Compat_GetTempPath(sizeof small, small), 4u);
    EXPECT_EQ(std::string(small), writable.substr(0, 4));
}

TEST_F(CompatFiles, TempFileNamesAreFreeAndUnique) {
    char first[COMPAT_MAX_PATH], second[COMPAT_MAX_PATH];
    ASSERT_EQ(Compat_GetTempFileName(dir.path().c_str(), "SFDB", 0, first), 1u);
    ASSERT_EQ(Compat_GetTempFileName(dir.path().c_str(), "SFDB", 0, second), 1u);
    // The names must differ although the first call created no file that could mark its name as
    // used.
    EXPECT_STRNE(first, second);
    // The expected start is the folder, a slash, the given prefix and the process id in
    // hexadecimal; a process with id 255 would get "SFDBff".
    std::string prefix = dir.path().string() + "/SFDB" + [] {
        char pid[16];
        std::snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(::getpid()));
        return std::string(pid);
    }();
    EXPECT_EQ(std::string(first).compare(0, prefix.size(), prefix), 0) << first;
    EXPECT_FALSE(std::filesystem::exists(first));
    // A null folder and a missing one both return 0, and the missing one also sets error 2.
    EXPECT_EQ(Compat_GetTempFileName(nullptr, "SFDB", 0, first), 0u);
    EXPECT_EQ(Compat_GetTempFileName(dir.file("absent").c_str(), "SFDB", 0, first), 0u);
    EXPECT_EQ(Compat_GetLastError(), 2u);
}

}  // namespace
