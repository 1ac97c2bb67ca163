/*
 * Checks which files and folders a recording scanner offers, counts and reports for different
 * starts: a folder, a mask, a device, a missing path or a list file. A new tree is built for each
 * test, and its five files add up to 150 bytes. The tests adjust settings first, pass them on
 * through setCountingConfig and then start the walk. Files, errors and counts pile up in a
 * scanner, so a walk under other settings gets a scanner of its own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "recording_scanner.h"
#include "testsupport/tempdir.h"

namespace {

// A tree: root/{a.exe, b.txt, sub/{c.exe, deeper/d.exe}, x.exe/e.exe}.
class WalkTest : public ::testing::Test {
protected:
    // The stop flag is global and outlives a test, so it is cleared before each one. x.exe is a
    // folder with a file's name, which lets the mask test tell folders that match from those that
    // do not.
    void SetUp() override {
        scanStopRequested = 0;
        root = dir.path().string();
        put("a.exe", 10);
        put("b.txt", 20);
        std::filesystem::create_directories(root + "/sub/deeper");
        put("sub/c.exe", 30);
        put("sub/deeper/d.exe", 40);
        std::filesystem::create_directory(root + "/x.exe");
        put("x.exe/e.exe", 50);
        settings.recursion = true;
        settings.followSymlinks = true;
    }
    // Creates no parent folders, so the folder in name has to exist already.
    void put(const std::string& name, std::size_t size) { testsupport::writeFile(root + "/" + name, std::string(size, 'x')); }
    std::vector<std::string> sortedFiles() {
        std::vector<std::string> files = scanner.files;
        std::sort(files.begin(), files.end());
        return files;
    }
    void count() { scanner.setCountingConfig(settings); }

    testsupport::TempDir dir;
    std::string root;
    ScanSettings settings;
    RecordingScanner scanner;
};

TEST_F(WalkTest, TheWholeTreeIsCounted) {
    count();
    EXPECT_TRUE(scanner.scanPath(root.c_str()));
    EXPECT_EQ(scanner.statistics().files, 5);
    EXPECT_EQ(scanner.statistics().folders, 3);  // the argument itself is not counted
    EXPECT_EQ(scanner.statistics().totalBytes, 150u);
    EXPECT_TRUE(scanner.errors.empty());
    scanner.finishStatistics();
    EXPECT_EQ(scanner.statistics().scanTime, 1);
    EXPECT_EQ(scanner.statistics().speed, 150.0);

    RecordingScanner flat;
    // Without recursion only a.exe and b.txt remain, and the subfolders are not even counted.
    settings.recursion = false;
    flat.setCountingConfig(settings);
    flat.scanPath(root.c_str());
    EXPECT_EQ(flat.statistics().files, 2);
    EXPECT_EQ(flat.statistics().folders, 0);
}

TEST_F(WalkTest, AMaskArgumentFiltersFilesAndSubfolders) {
    count();
    EXPECT_TRUE(scanner.scanPath((root + "/*.exe").c_str()));
    // sub/c.exe fits the mask too but is missing: the mask is also applied to folders, and sub
    // does not match, so nothing below it is seen. sub and x.exe are both counted, which gives the
    // 2 folders below.
    EXPECT_EQ(sortedFiles(), (std::vector<std::string>{root + "/a.exe", root + "/x.exe/e.exe"}));
    EXPECT_EQ(scanner.folders, std::vector<std::string>{root + "/x.exe"});
    EXPECT_EQ(scanner.statistics().folders, 2);  // counted before the filter
    EXPECT_EQ(scanner.currentSettings()->includeMasks, std::vector<std::string>{"*.exe"});
}

TEST_F(WalkTest, AMaskWithoutFolderWalksTheCurrentFolder) {
    count();
    auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked. The file is still expected under its absolute name.
    std::filesystem::current_path(root);
    EXPECT_TRUE(scanner.scanPath("*.txt"));
    std::filesystem::current_path(previous);
    EXPECT_EQ(scanner.files, std::vector<std::string>{root + "/b.txt"});
}

TEST_F(WalkTest, AQuestionMarkIsNoMask) {
    // Read as a mask, file?.txt would match file1.txt as well, so this second file shows the
    // difference.
    put("file?.txt", 5);
    put("file1.txt", 5);
    count();
    EXPECT_TRUE(scanner.scanPath((root + "/file?.txt").c_str()));
    EXPECT_EQ(scanner.files, std::vector<std::string>{root + "/file?.txt"});
    EXPECT_TRUE(scanner.currentSettings()->includeMasks.empty());
    EXPECT_EQ(scanner.statistics().files, 1);
}

TEST_F(WalkTest, AMissingPathGivesOneReport) {
    count();
    EXPECT_TRUE(scanner.scanPath((root + "/absent").c_str()));
    ASSERT_EQ(scanner.errors.size(), 1u);
    EXPECT_EQ(scanner.errors[0], std::make_pair(root + "/absent", std::string(std::strerror(ENOENT))));
    EXPECT_EQ(scanner.statistics().files, 0);
}

TEST_F(WalkTest, ExcludedFoldersArePlainPrefixes) {
    settings.excludeDirs = {root + "/tmp", ""};
    settings.excludeMasks = {"*.bak", ""};
    count();
    struct Case {
        std::string path;
        bool included;
    } cases[] = {
        {root + "/tmp/x", false}, {root + "/tmpfiles/x", false}, {root + "/other/x", true},
        {root + "/other/x.bak", false}, {root + "/tm", true},
    };
    // The comparison takes no notice of folder borders: /tmp also excludes /tmpfiles/x. /tm is
    // shorter than the prefix and stays included, and x.bak falls to the mask although its folder
    // is allowed.
    for (const Case& c : cases) EXPECT_EQ(scanner.isIncluded(c.path.c_str()), c.included) << c.path;
    // Taken literally, /s* is no prefix of /sub/c.exe; the star has to stand for further
    // characters for this entry to match.
    settings.excludeDirs = {root + "/s*"};
    RecordingScanner masked;
    masked.setCountingConfig(settings);
    EXPECT_FALSE(masked.isIncluded((root + "/sub/c.exe").c_str()));
}

TEST_F(WalkTest, ALinkToAnAncestorIsReportedOnce) {
    ASSERT_EQ(::symlink(root.c_str(), (root + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/sub/deeper").c_str(), (root + "/sub/side").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/a.exe").c_str(), (root + "/sub/file-link").c_str()), 0);
    count();
    EXPECT_TRUE(scanner.scanPath(root.c_str()));
    // Only up is a loop. side leads to deeper, which is walked once whichever way it is reached
    // first, so d.exe does not count twice and no report is made.
    ASSERT_EQ(scanner.errors.size(), 1u);
    EXPECT_EQ(scanner.errors[0], std::make_pair(root, root + "/sub/up recursive directory loop detected"));
    EXPECT_EQ(scanner.statistics().files, 6);  // the link to a file counts once more

    RecordingScanner plain;
    settings.followSymlinks = false;
    plain.setCountingConfig(settings);
    EXPECT_TRUE(plain.scanPath(root.c_str()));
    EXPECT_TRUE(plain.errors.empty());
    EXPECT_EQ(plain.statistics().files, 5);
}

TEST_F(WalkTest, DevicesCountOnlyWhenNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    std::string device = root + "/sub/null";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    count();
    scanner.scanPath(root.c_str());
    EXPECT_EQ(scanner.statistics().files, 5);
    EXPECT_EQ(std::count(scanner.files.begin(), scanner.files.end(), device), 0);

    RecordingScanner named;
    named.setCountingConfig(settings);
    EXPECT_TRUE(named.scanPath(device.c_str()));
    EXPECT_EQ(named.statistics().files, 1);
    std::string list = root + "/list";
    testsupport::writeFile(list, device + "\n");
    named.scanListFile(list.c_str());
    EXPECT_EQ(named.statistics().files, 2);
}

TEST_F(WalkTest, ProcIsNeverWalked) {
    count();
    EXPECT_FALSE(scanner.scanPath("/proc"));
    EXPECT_FALSE(scanner.walkDirectory("/proc/self"));
    EXPECT_EQ(scanner.statistics().files, 0);
    EXPECT_FALSE(scanner.isScannableFileSystem("/proc/self/status"));
    EXPECT_TRUE(scanner.isScannableFileSystem(root.c_str()));
    EXPECT_FALSE(scanner.isScannableFileSystem((root + "/absent").c_str()));
    EXPECT_EQ(scanner.errors.size(), 1u);
}

TEST_F(WalkTest, ListFileLinesAndAnswers) {
    std::string longLine(1500, 'q');
    std::string list = root + "/list";
    testsupport::writeFile(list, root + "/a.exe\r\n\r\n\n" + root + "/sub\r\n" + longLine + "\n" + root +
                                     "/b.txt\n" + root + "/absent\n" + root + "/x.exe/e.exe\n");
    settings.excludeMasks = {"b.txt"};
    count();
    scanner.scanListFile(list.c_str());
    // Line ends of both kinds are cut off and empty lines pass without a report. The line for sub
    // walks the whole folder, while b.txt is dropped by the exclude mask, which is no error.
    std::vector<std::string> expected = {root + "/a.exe", root + "/sub/c.exe", root + "/sub/deeper/d.exe",
                                         root + "/x.exe/e.exe"};
    EXPECT_EQ(sortedFiles(), expected);
    ASSERT_EQ(scanner.errors.size(), 3u);  // two pieces of the long line and the missing file
    // A line is taken in pieces of at most 1023 characters, each treated as a path: 1500 gives
    // 1023 and 477, hence two reports.
    EXPECT_EQ(scanner.errors[0].first, longLine.substr(0, 1023));
    EXPECT_EQ(scanner.errors[1].first, longLine.substr(1023));
    EXPECT_EQ(scanner.errors[2].first, root + "/absent");
    EXPECT_EQ(scanner.statistics().files, 4);

    RecordingScanner stopping;
    stopping.errorAnswer = false;
    stopping.setCountingConfig(settings);
    stopping.scanListFile(list.c_str());
    EXPECT_EQ(stopping.errors.size(), 1u);
    EXPECT_EQ(stopping.statistics().files, 3);  // a.exe and the folder, then the long line ends it

    RecordingScanner missing;
    missing.setCountingConfig(settings);
    missing.scanListFile((root + "/no-list").c_str());
    EXPECT_EQ(missing.errors.size(), 1u);
}

TEST_F(WalkTest, AFalseAnswerEndsTheWalk) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder";
    count();
    // With mode 0 the folder cannot be opened, so the walk reports it and gets the false answer.
    // The mode is given back afterwards so that the folder can be emptied again.
    ASSERT_EQ(::chmod((root + "/sub").c_str(), 0), 0);
    scanner.errorAnswer = false;
    EXPECT_FALSE(scanner.scanPath(root.c_str()));
    ::chmod((root + "/sub").c_str(), 0700);
    EXPECT_EQ(scanner.errors.size(), 1u);
}

TEST_F(WalkTest, AStopRequestEndsTheWalkAtTheNextFolder) {
    count();
    scanStopRequested = 1;
    EXPECT_FALSE(scanner.scanPath(root.c_str()));
    // Only the top folder's own files, a.exe and b.txt, may still be offered; how many of them is
    // left open.
    EXPECT_LE(scanner.statistics().files, 2);
    scanStopRequested = 0;
}

}  // namespace
