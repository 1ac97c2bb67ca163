/*
 * Exercises local file operations on a real temporary folder: whole-file reads and writes,
 * removal, moves, copies, folder listing and cleaning, and atomic replacement. Results are
 * compared as numbers, with 0 for success, 3 for a missing path, 2 for denied access and 18 for
 * other failures seen here. Most tests also check the recorded log line and then look at the disk
 * again, so both the report and the effect are covered. Permission cases run in a child process
 * without root rights, because root would pass the checks they depend on.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "base/localfile.h"
#include "recordinghosts.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using VXUPD::Bytes;
using VXUPD::LocalFile;
using VXUPD::STRING;

namespace {

// A fresh folder and recorder for each test. The recorder is declared before the log, which is
// constructed from it.
struct Fixture : ::testing::Test {
    testsupport::TempDir dir;
    updtest::Recorder recorder;
    updtest::RecordingLog log{recorder};
    std::string at(const std::string& name) const { return dir.file(name); }
    Bytes bytes(const std::string& text) const { return Bytes(text.begin(), text.end()); }
};

using UpdLocalFile = Fixture;

// Runs the body in a child that, when the test runs as root, drops to nobody so
// that permissions apply; the child's exit status is the test's answer.
int asUnprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The group must be dropped first, because after setuid the process no longer has the
        // right to change it. _exit ends the child without running the parent's destructors, which
        // would otherwise remove the shared temporary folder. 100 reports that the rights could
        // not be dropped.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status, so 200 stands in and fails the caller's check
    // for 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

}  // namespace

TEST_F(UpdLocalFile, ReadAndWriteWholeFiles) {
    // Filled beforehand so that reading an empty file has to clear it.
    Bytes out{1, 2, 3};
    testsupport::writeFile(at("empty"), "");
    EXPECT_EQ(LocalFile(at("empty"), &log).read(out), 0);
    EXPECT_TRUE(out.empty());

    EXPECT_EQ(LocalFile(at("missing"), &log).read(out), 3);
    EXPECT_EQ(recorder.lines().back(), "log: Read from file failed, because unable to open '" + at("missing") +
                                           "', last error 'No such file or directory(2)'");

    testsupport::writeFile(at("f"), "old content");
    // The new text is shorter than the old one, which shows that writing cuts the file and leaves
    // no tail behind.
    EXPECT_EQ(LocalFile(at("f"), &log).write(bytes("new")), 0);
    EXPECT_EQ(testsupport::readFile(at("f")), "new");
    EXPECT_EQ(LocalFile(at("f"), &log).write(Bytes()), 0);
    EXPECT_EQ(testsupport::readFile(at("f")), "");

    testsupport::writeFile(at("g"), std::string(100, 'x'));
    // The cap is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
    EXPECT_EQ(LocalFile(at("g"), &log).read(out, 100), 0);
    EXPECT_EQ(out.size(), 100u);
    EXPECT_EQ(LocalFile(at("g"), &log).read(out, 99), 18);
    EXPECT_EQ(LocalFile(at("g"), nullptr).size(), 100u);
    // A missing file has size 0 as well, so the return value cannot tell it from an empty one; the
    // log line does.
    EXPECT_EQ(LocalFile(at("missing"), &log).size(), 0u);
    EXPECT_TRUE(recorder.contains("log: Failed get file size '" + at("missing") + "', last error '"));
}

TEST_F(UpdLocalFile, WriteReportsAFullDevice) {
    // This Linux device accepts an open but fails each write with "no space left", which gives a
    // full disk without filling one.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    EXPECT_EQ(LocalFile("/dev/full", &log).write(bytes("data")), 18);
    EXPECT_EQ(recorder.lines().back(),
              "log: Failed to write file content '/dev/full', last error 'No space left on device(28)'");
}

TEST_F(UpdLocalFile, SparseFileAboveTwoGigabytes) {
    const int fd = ::open(at("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length to 3 GiB without writing data, so the file takes almost no space. The cast
    // comes before the shift, since 3 shifted by 30 does not fit a 32-bit int.
    const bool sized = ::ftruncate(fd, off_t(3) << 30) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "the file system refuses a 3 GiB sparse file";
    // A size beyond the supported range is reported as 0 with a log line, not as a wrapped number.
    EXPECT_EQ(LocalFile(at("sparse"), &log).size(), 0u);
    EXPECT_TRUE(recorder.contains("log: Failed get file size '" + at("sparse") + "'"));
    Bytes out;
    // The limit is 64 MiB, and a refused read must leave the output empty.
    EXPECT_EQ(LocalFile(at("sparse"), &log).read(out, 64u << 20), 18);
    EXPECT_TRUE(out.empty());
    // Without a cap the file does not fit this process either.
    EXPECT_EQ(LocalFile(at("sparse"), nullptr).read(out), 18);
}

TEST_F(UpdLocalFile, RemoveFilesFoldersAndLinks) {
    // Removing what does not exist counts as success and writes no log line.
    EXPECT_EQ(LocalFile(at("nothing"), &log).remove(), 0);
    EXPECT_TRUE(recorder.lines().empty());

    fs::create_directories(at("full/inner"));
    // Removal is not recursive: a folder with content is refused, while the empty one inside it
    // goes.
    EXPECT_EQ(LocalFile(at("full"), &log).remove(), 18);
    EXPECT_TRUE(recorder.contains("log: Failed to remove folder '" + at("full") + "', last error '"));
    EXPECT_EQ(LocalFile(at("full/inner"), &log).remove(), 0);
    EXPECT_EQ(recorder.lines().back(), "log: Folder unlinked successfully '" + at("full/inner") + "'");

    // A link goes itself; what it points to stays as it was.
    testsupport::writeFile(at("target"), "t");
    ::chmod(at("target").c_str(), 0444);
    fs::create_symlink(at("target"), at("link"));
    EXPECT_EQ(LocalFile(at("link"), &log).remove(), 0);
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_TRUE(fs::exists(at("target")));
    // chmod follows links, so an unchanged mode shows that removing the link did not first make
    // its target writable.
    EXPECT_EQ(fs::status(at("target")).permissions() & fs::perms::all, fs::perms(0444));
    fs::create_symlink(at("gone"), at("dangling"));
    EXPECT_EQ(LocalFile(at("dangling"), &log).remove(), 0);
    // Checked with is_symlink because exists follows the link and would be false for a dangling
    // one even before removal.
    EXPECT_FALSE(fs::is_symlink(at("dangling")));
}

TEST_F(UpdLocalFile, ReadOnlyFileIsMadeWritableThenRemoved) {
    testsupport::writeFile(at("ro"), "r");
    ::chmod(at("ro").c_str(), 0444);
    ::chmod(dir.path().c_str(), 0777);
    // The file is given to the user the child becomes, since just the owner or root may change its
    // mode. The folder was opened to everyone above, because deleting a file needs write access to
    // its folder.
    const std::string path = at("ro");
    ::chown(path.c_str(), 65534, 65534);
    const int status = asUnprivileged([&] {
        // The child works on its own copy of memory, so lines it records would not reach the
        // parent. It checks them itself and passes the verdict on as its exit status.
        updtest::Recorder childRecorder;
        updtest::RecordingLog childLog(childRecorder);
        const int result = LocalFile(path, &childLog).remove();
        const bool logged = childRecorder.contains("log: File '" + path + "' is read-only, changing file attributes");
        return result == 0 && logged ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(UpdLocalFile, MoveReplacesAFileAndRefusesAFullFolder) {
    testsupport::writeFile(at("a"), "new");
    testsupport::writeFile(at("b"), "old");
    // An existing file at the destination is replaced, and the log names both paths.
    EXPECT_EQ(LocalFile(at("a"), &log).moveTo(LocalFile(at("b"), nullptr)), 0);
    EXPECT_EQ(testsupport::readFile(at("b")), "new");
    EXPECT_EQ(recorder.lines().back(), "log: Successfully moved file '" + at("a") + "' to '" + at("b") + "'");

    fs::create_directories(at("folder/x"));
    // The destination is removed before the move, and a folder with content cannot be removed. The
    // source survives the refusal: the next move still finds "new" in it.
    EXPECT_EQ(LocalFile(at("b"), &log).moveTo(LocalFile(at("folder"), nullptr)), 18);
    EXPECT_EQ(recorder.lines().back(), "log: Failed to moved file '" + at("b") + "' to '" + at("folder") +
                                           "', because failed to unlink destination file, result 'File operation "
                                           "failure'");
    fs::create_directories(at("emptyfolder"));
    // An empty folder can be removed, so a file takes its place under the same name.
    EXPECT_EQ(LocalFile(at("b"), &log).moveTo(LocalFile(at("emptyfolder"), nullptr)), 0);
    EXPECT_EQ(testsupport::readFile(at("emptyfolder")), "new");

    EXPECT_EQ(LocalFile(at("missing"), &log).moveTo(LocalFile(at("c"), nullptr)), 3);
    EXPECT_TRUE(recorder.contains("log: Failed to move file: '" + at("missing") + "' to '" + at("c") + "', last error"));
}

TEST_F(UpdLocalFile, CopyIntoFoldersAndFromMissingSources) {
    fs::create_directories(at("a"));
    fs::create_directories(at("c"));
    testsupport::writeFile(at("a/b.dat"), "bytes");
    // The destination is an existing folder, so the source's own name is appended even without a
    // closing slash.
    EXPECT_EQ(LocalFile(at("a/b.dat"), &log).copyTo(at("c")), 0);
    EXPECT_EQ(testsupport::readFile(at("c/b.dat")), "bytes");
    EXPECT_EQ(recorder.lines().back(), "log: File copied: '" + at("a/b.dat") + "' => '" + at("c/b.dat") + "'");

    // A closing slash marks a folder even when it does not exist. The name is appended, the copy
    // fails with 3, and the folder is not created on the way.
    EXPECT_EQ(LocalFile(at("a/b.dat"), &log).copyTo(at("d/")), 3);
    EXPECT_FALSE(fs::exists(at("d")));
    EXPECT_TRUE(recorder.contains("log: Failed to copy file '" + at("a/b.dat") + "' to '" + at("d/b.dat") +
                                  "', result 'No such file or directory'"));

    EXPECT_EQ(LocalFile(at("a/none"), &log).copyTo(at("c/x")), 3);
    // The source is checked first, so no empty destination file is left behind.
    EXPECT_FALSE(fs::exists(at("c/x")));
    EXPECT_EQ(recorder.lines().back(), "log: Failed to copy file, because source file does not exist '" +
                                           at("a/none") + "' (destination '" + at("c/x") + "')");
}

TEST_F(UpdLocalFile, FoldersAreCreatedAndListedDepthFirst) {
    fs::create_directories(at("x"));
    // Missing levels are created one inside the other, with or without a closing slash, and a path
    // that already exists is a success.
    EXPECT_TRUE(VXUPD::createFolderRecursively(at("x/y/z/"), &log));
    EXPECT_TRUE(fs::is_directory(at("x/y/z")));
    EXPECT_TRUE(VXUPD::createFolderRecursively(at("x/y/z"), &log));

    fs::create_directories(at("tree/s"));
    testsupport::writeFile(at("tree/a"), "a");
    testsupport::writeFile(at("tree/s/t"), "t");
    std::vector<STRING> entries;
    ASSERT_TRUE(VXUPD::enumerateFolder(at("tree/"), entries, &log, true));
    std::vector<std::string> names;
    for (const STRING& e : entries) names.push_back(e.str());
    // Three entries are expected: a, s and s/t. The starting folder itself is not listed.
    ASSERT_EQ(names.size(), 3u);
    const auto s = std::find(names.begin(), names.end(), at("tree/s"));
    const auto st = std::find(names.begin(), names.end(), at("tree/s/t"));
    ASSERT_NE(s, names.end());
    ASSERT_NE(st, names.end());
    // A folder must come before its content. The order of siblings depends on the file system, so
    // the test leaves it open.
    EXPECT_LT(s, st);
    EXPECT_FALSE(VXUPD::enumerateFolder(at("none/"), entries, &log, true));
    EXPECT_FALSE(VXUPD::isFolder(at("tree/a")));
    EXPECT_TRUE(VXUPD::isFolder(at("tree/s")));
    // A closing slash is enough to count as a folder without looking at the disk, and empty text
    // counts as one too.
    EXPECT_TRUE(VXUPD::isFolder(at("nothing/")));
    EXPECT_TRUE(VXUPD::isFolder(""));
    // Closing slashes are dropped before the last part is taken. Slashes alone give "/", and empty
    // text gives ".", as with POSIX basename.
    EXPECT_EQ(VXUPD::pathBaseName("/a/b//").str(), "b");
    EXPECT_EQ(VXUPD::pathBaseName("///").str(), "/");
    EXPECT_EQ(VXUPD::pathBaseName("").str(), ".");
}

TEST_F(UpdLocalFile, CleaningNeverReachesOutsideTheFolder) {
    // These files must survive; they are reachable from the cleaned folder through links alone.
    fs::create_directories(at("outside/deep"));
    testsupport::writeFile(at("outside/keep"), "keep");
    testsupport::writeFile(at("outside/deep/keep"), "keep");
    ::chmod(at("outside/keep").c_str(), 0444);

    fs::create_directories(at("clean/sub/subsub"));
    testsupport::writeFile(at("clean/ro"), "ro");
    ::chmod(at("clean/ro").c_str(), 0444);
    testsupport::writeFile(at("clean/sub/subsub/f"), "f");
    // Links sit at three depths, to folders and to a file, so following one at any level would
    // delete or change something outside.
    fs::create_directory_symlink(at("outside"), at("clean/dirlink"));
    fs::create_symlink(at("outside/keep"), at("clean/sub/filelink"));
    fs::create_directory_symlink(at("outside/deep"), at("clean/sub/subsub/deeplink"));

    // Cleaning removes the folder itself as well as its content, including the read-only file.
    EXPECT_TRUE(VXUPD::cleanFolder(at("clean/"), &log));
    EXPECT_FALSE(fs::exists(at("clean")));
    EXPECT_EQ(testsupport::readFile(at("outside/keep")), "keep");
    EXPECT_EQ(testsupport::readFile(at("outside/deep/keep")), "keep");
    // An intact mode shows that cleaning did not change permissions through the file link either.
    EXPECT_EQ(fs::status(at("outside/keep")).permissions() & fs::perms::all, fs::perms(0444));

    // A folder given as a link: the link goes, the folder it names stays.
    fs::create_directory_symlink(at("outside"), at("alias"));
    // With a closing slash the system would resolve the link to the folder behind it, so the slash
    // has to be handled before the link can be removed as a link.
    EXPECT_TRUE(VXUPD::cleanFolder(at("alias/"), &log));
    EXPECT_FALSE(fs::is_symlink(at("alias")));
    EXPECT_TRUE(fs::exists(at("outside/deep/keep")));

    // A missing folder is already clean and counts as success.
    EXPECT_TRUE(VXUPD::cleanFolder(at("missing/"), &log));
}

TEST_F(UpdLocalFile, WriteAtomicReplacesWholeOrKeepsTheOldFile) {
    testsupport::writeFile(at("result"), "old");
    ::chmod(at("result").c_str(), 0640);
    // The replaced file keeps its earlier mode 0640 instead of taking the default for new files.
    EXPECT_EQ(LocalFile(at("result"), &log).writeAtomic(bytes("new bytes")), 0);
    EXPECT_EQ(testsupport::readFile(at("result")), "new bytes");
    EXPECT_EQ(fs::status(at("result")).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(LocalFile(at("fresh"), &log).writeAtomic(bytes("")), 0);
    EXPECT_TRUE(fs::exists(at("fresh")));

    // The file is writable but its folder is not, so a plain overwrite would succeed while putting
    // a new file beside it cannot. The mode of the outer folder lets the child reach the path, and
    // the write permission is restored at the end so that the temporary folder can be removed.
    fs::create_directories(at("locked"));
    testsupport::writeFile(at("locked/result"), "old");
    ::chmod(at("locked/result").c_str(), 0666);
    ::chmod(at("locked").c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    const std::string path = at("locked/result");
    const int status = asUnprivileged([&] {
        updtest::Recorder childRecorder;
        updtest::RecordingLog childLog(childRecorder);
        const int result = LocalFile(path, &childLog).writeAtomic(Bytes{'n', 'e', 'w'});
        // Expects code 2 with the system's reason in the log, not a fallback to overwriting in
        // place.
        return result == 2 && childRecorder.contains("Permission denied(13)") ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testsupport::readFile(path), "old");
    // One entry means that the failed attempt left no temporary file next to the old one.
    std::vector<STRING> left;
    ASSERT_TRUE(VXUPD::enumerateFolder(at("locked/"), left, nullptr, true));
    EXPECT_EQ(left.size(), 1u);
    ::chmod(at("locked").c_str(), 0755);
}
