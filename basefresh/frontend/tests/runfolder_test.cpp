// The run's temporary folder: unique names, owner-only mode, and a removal
// that never follows a link out of the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "frontend/textutils.h"
#include "frontend/updaterconfiguration.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::UpdaterConfiguration;

// Sixty characters, so a number from 0 to 59 becomes one character of a folder name: 10 gives A,
// 36 gives a, 59 gives x.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";

// lstat looks at the path itself, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// tempFolder ends in a slash, and with that slash a system call would resolve a link standing
// there. Without it the tests see the entry itself.
std::string withoutSlash(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

TEST(RunFolder, NamesWithinOneSecondDifferInTheCounter) {
    UpdaterConfiguration config;
    std::string first, second;
    time_t before, after;
    // The name encodes the second, so a clock tick between the two calls would change more than
    // the counter.
    do {  // two names from the same second
        before = ::time(nullptr);
        first = config.uniqueFolderName();
        second = config.uniqueFolderName();
        after = ::time(nullptr);
    } while (before != after);
    const std::string pid = VXUPD::formatString("%.5d", int(::getpid()));
    // Seven characters for time and process, three counter digits, then the pid padded to at least
    // five digits: pid 1234 ends the name in 01234.
    ASSERT_EQ(first.size(), 10 + pid.size());
    EXPECT_EQ(first.substr(0, 7), second.substr(0, 7));
    EXPECT_EQ(std::stoi(second.substr(7, 3)), std::stoi(first.substr(7, 3)) + 1);
    EXPECT_EQ(first.substr(10), pid);
    struct tm parts {};
    ::localtime_r(&before, &parts);
    // Each index must stay within 0 to 59. For 2025 tm_year is 125, and 125 % 60 = 5 gives the
    // character 5; a leap second, 60, counts as 59.
    const int index[] = {parts.tm_year % 60, parts.tm_mon, parts.tm_mday, parts.tm_hour, parts.tm_min,
                         parts.tm_sec > 59 ? 59 : parts.tm_sec, int(::getpid() % 60)};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(first[size_t(i)], kAlphabet[index[i]]) << i;
}

TEST(RunFolder, IsMadeForTheOwnerAloneAndReplacedByASecondCall) {
    testsupport::TempDir dir;
    UpdaterConfiguration config;
    // With a umask of 0 the mode checked below comes from the code that makes the folder. The old
    // mask is restored before the ASSERT, which may leave the test early.
    const mode_t saved = ::umask(0);
    const bool made = config.createTempFolder(dir.path().string());
    ::umask(saved);
    ASSERT_TRUE(made) << config.errorText;
    const std::string first = config.tempFolder;
    EXPECT_EQ(first.compare(0, dir.path().string().size() + 1, dir.path().string() + "/"), 0);
    EXPECT_EQ(first.back(), '/');
    EXPECT_EQ(first.find("//"), std::string::npos);
    EXPECT_EQ(modeOf(withoutSlash(first)), mode_t(0700));
    testsupport::writeFile(first + "inside", "x");

    ASSERT_TRUE(config.createTempFolder(dir.path().string())) << config.errorText;
    EXPECT_NE(config.tempFolder, first);
    EXPECT_FALSE(exists(withoutSlash(first)));
    EXPECT_TRUE(exists(withoutSlash(config.tempFolder)));

}

TEST(RunFolder, GoesWithItsRecord) {
    testsupport::TempDir dir;
    std::string made;
    {
        UpdaterConfiguration config;
        ASSERT_TRUE(config.createTempFolder(dir.path().string())) << config.errorText;
        made = withoutSlash(config.tempFolder);
        testsupport::writeFile(made + "/inside", "x");
    }
    EXPECT_FALSE(exists(made));
}

TEST(RunFolder, AnUnusableBaseIsReported) {
    UpdaterConfiguration config;
    EXPECT_FALSE(config.createTempFolder("/nonexistent/base"));
    EXPECT_EQ(config.errorText, "Access failed to temp dir, /nonexistent/base");
}

TEST(RunFolder, RemovalTakesLinksAwayAndNeverFollowsThem) {
    testsupport::TempDir dir;
    // The links below lead out of the run folder to here; changed modes or contents would show
    // that removal followed one.
    const std::string outside = dir.file("outside");
    ::mkdir(outside.c_str(), 0755);
    testsupport::writeFile(outside + "/keep", "keep");
    testsupport::writeFile(dir.file("readonly"), "ro");
    ::chmod(dir.file("readonly").c_str(), 0444);
    ::mkdir(dir.file("base").c_str(), 0755);

    UpdaterConfiguration config;
    ASSERT_TRUE(config.createTempFolder(dir.file("base"))) << config.errorText;
    const std::string run = withoutSlash(config.tempFolder);
    ::mkdir((run + "/a").c_str(), 0755);
    ::mkdir((run + "/a/b").c_str(), 0755);
    testsupport::writeFile(run + "/a/file", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (run + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("readonly").c_str(), (run + "/a/filelink").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (run + "/a/b/deeplink").c_str()), 0);
    // A plain open of a fifo for reading waits for a writer, so removal has to unlink it without
    // such an open.
    ASSERT_EQ(::mkfifo((run + "/a/fifo").c_str(), 0600), 0);

    config.removeTempFolder();
    EXPECT_FALSE(exists(run));
    EXPECT_EQ(testsupport::readFile(outside + "/keep"), "keep");
    EXPECT_EQ(modeOf(outside), mode_t(0755));
    EXPECT_EQ(modeOf(dir.file("readonly")), mode_t(0444));
    EXPECT_EQ(testsupport::readFile(dir.file("readonly")), "ro");

    // The run folder itself swapped for a link: the link goes, its target stays.
    ASSERT_TRUE(config.createTempFolder(dir.file("base"))) << config.errorText;
    const std::string swapped = withoutSlash(config.tempFolder);
    // rmdir succeeds because the new run folder is still empty; the link then takes over exactly
    // the path that config remembers.
    ASSERT_EQ(::rmdir(swapped.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), swapped.c_str()), 0);
    config.removeTempFolder();
    EXPECT_FALSE(exists(swapped));
    EXPECT_EQ(testsupport::readFile(outside + "/keep"), "keep");

    // Emptying alone leaves the folder.
    config.removeFolderRecursively(outside);
    EXPECT_TRUE(exists(outside));
    EXPECT_FALSE(exists(outside + "/keep"));
}

// A run folder's name for a pid, as uniqueFolderName makes it.
std::string runFolderName(pid_t pid) {
    // For pid 1234, 1234 % 60 = 34 picks Y, and the name is AAAAAAY00001234.
    return std::string("AAAAAA") + kAlphabet[pid % 60] + "000" + VXUPD::formatString("%.5d", int(pid));
}

// Gives the pid of a child that has ended and been reaped; until it is reaped, an ended child
// still counts as an existing process.
pid_t goneProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    testsupport::reapWithin(child, 10000);
    return child;
}

TEST(RunFolder, FoldersOfKilledRunsOfThisUserAreRemovedAndNothingElse) {
    testsupport::TempDir dir;
    const std::string base = dir.path().string();
    const pid_t gone = goneProcess();
    const std::string abandoned = base + "/" + runFolderName(gone);
    const std::string living = base + "/" + runFolderName(::getppid());
    const std::string notOurs = base + "/" + runFolderName(gone).replace(0, 1, "B");
    const std::string aFile = base + "/" + runFolderName(gone).replace(0, 1, "C");
    // The seventh character must match the pid's remainder by 60. The replacement is 0, or 1 when
    // the remainder is 0 and the character 0 would be right.
    const std::string wrongSeventh = base + "/" + runFolderName(gone).replace(6, 1, gone % 60 == 0 ? "1" : "0");
    const std::string otherName = base + "/keep-" + std::to_string(gone);
    for (const std::string& folder : {abandoned, living, notOurs, wrongSeventh, otherName})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    testsupport::writeFile(abandoned + "/left.avc", "half a download");
    ASSERT_EQ(::mkdir((abandoned + "/update").c_str(), 0700), 0);
    testsupport::writeFile(aFile, "a file");
    // Only root can give a folder away. For other users notOurs stays their own, so it counts as
    // abandoned and is expected to be removed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(notOurs.c_str(), 65534, 65534), 0);
    }

    UpdaterConfiguration config;
    ASSERT_TRUE(config.createTempFolder(base)) << config.errorText;
    EXPECT_FALSE(exists(abandoned));
    EXPECT_TRUE(exists(living)) << "its process runs";
    EXPECT_EQ(exists(notOurs), ::geteuid() == 0) << "another user's folder stays";
    EXPECT_TRUE(exists(aFile));
    EXPECT_TRUE(exists(wrongSeventh)) << "not a name this program makes";
    EXPECT_TRUE(exists(otherName));
    EXPECT_TRUE(exists(withoutSlash(config.tempFolder)));
}

// Run by a user that the base's mode binds (root passes every check).
std::string createAs(const std::string& base) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Groups go first and the user id last, since after setuid the process may no longer
        // change its groups.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        UpdaterConfiguration config;
        const std::string result = config.createTempFolder(base) ? "made " + config.tempFolder : config.errorText;
        if (::write(pipeFds[1], result.data(), result.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char chunk[512];
    // read reports the end only once every write end is closed, which is why the parent closes its
    // own copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) result.append(chunk, size_t(n));
    ::close(pipeFds[0]);
    EXPECT_EQ(testsupport::reapWithin(child, 60000), 0);
    return result;
}

TEST(RunFolder, ABaseThatCannotBeSearchedEndsTheSearch) {
    testsupport::TempDir dir;
    ::chmod(dir.path().string().c_str(), 0711);
    const std::string base = dir.file("listable");
    ::mkdir(base.c_str(), 0700);
    // The folder goes to the user the child turns into, so that the owner bits of 0600 apply to
    // it.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    }
    ::chmod(base.c_str(), 0600);  // readable and writable, not searchable
    const std::string result = createAs(base);
    // The fixed text is 23 characters long and 1 more covers the slash; the generated name after
    // it is left out of the comparison.
    EXPECT_EQ(result.compare(0, 23 + base.size() + 1, "Can't create temp path " + base + "/"), 0) << result;
}

}  // namespace
