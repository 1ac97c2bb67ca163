/*
 * Moves, removes and backs up real files in a temporary tree, then compares the disk and the
 * recorded notices with what each action should have done. The base fixture supplies the tree and
 * a recording actions object; a derived one mounts a tmpfs inside it, so that a move has to copy
 * and delete instead of renaming. Refusals are checked from both sides: the error is thrown, and
 * the files involved are still as they were.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recording_actions.h"
#include "testsupport/tempdir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : "";
}

// lstat looks at the link itself, so a dangling link counts as existing too.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 1792 +
// 1, which is 1 as a char. A lost, doubled or swapped block therefore changes the data.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = char(i * 7 + i / 251);
    return data;
}

class FilesTest : public ::testing::Test {
protected:
    // The path is resolved because moves report canonical paths and links among the folders are
    // refused; a temporary folder reached through a link could fail both ways.
    FilesTest() : root(resolved(dir.path().string())) {}

    // The parent folders come from makeDirs of the class under test, which sends no notice, so
    // tests can count notices right after calling this.
    std::string make(const std::string& relative, const std::string& data = "data") {
        const std::string path = root + "/" + relative;
        actions.makeDirs(path.substr(0, path.rfind('/')));
        writeFile(path, data);
        return path;
    }

    TempDir dir;
    std::string root;
    Recording<LyrActions> actions;
};

TEST_F(FilesTest, MoveKeepsTheFullPathOrOnlyTheName) {
    const std::string source = make("src/a", "A");
    const std::string q = root + "/q";
    actions.move(source, q, true);
    // The whole source path is appended to the folder: /r/src/a moved to /r/q lands at
    // /r/q/r/src/a.
    const std::string kept = q + source;
    EXPECT_EQ(readFile(kept), "A");
    EXPECT_FALSE(exists(source));
    ASSERT_EQ(actions.notices.size(), 1u);
    EXPECT_EQ(actions.notices[0].kind, ActionNotice::MOVED);
    EXPECT_EQ(actions.notices[0].path, source);
    EXPECT_EQ(actions.notices[0].target, kept);

    // An existing file of the same name is replaced; a relative source is
    // canonicalised first.
    make("src/b", "new");
    make("q/b", "old");
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir((root + "/src").c_str()), 0);
    actions.move("./b", q, false);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(readFile(q + "/b"), "new");
    EXPECT_EQ(actions.notices.back().path, root + "/src/b");
}

TEST_F(FilesTest, MoveOfAFileInsideTheFolderOrOfADirectory) {
    const std::string inside = make("q/sub/a");
    // The file already lies below the target folder, so both forms of move leave it alone and send
    // no notice, with or without the trailing slash.
    actions.move(inside, root + "/q/", false);
    actions.move(inside, root + "/q", true);
    EXPECT_TRUE(exists(inside));
    EXPECT_TRUE(actions.notices.empty());

    const struct {
        std::string path;
        const char* message;
    } failures[] = {{root + "/q/sub", "Can't rename file(Not a regular file)"},
                    {root + "/missing", "Can't rename file(No such file or directory)"}};
    for (const auto& f : failures) {
        try {
            actions.move(f.path, root + "/elsewhere", false);
            ADD_FAILURE() << f.path;
        } catch (const LyrActions::Error& e) {
            EXPECT_EQ(e.message(), f.message);
        }
    }
    EXPECT_TRUE(actions.notices.empty());
}

// A private tmpfs, so that a move crosses file systems.
class CrossDeviceTest : public FilesTest {
protected:
    void SetUp() override {
        mountPoint = root + "/other";
        ::mkdir(mountPoint.c_str(), 0755);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted: " << std::strerror(errno);
        mounted = true;
    }
    // Runs after a skipped SetUp as well, hence the mounted flag. The detach has to come before
    // the fixture's TempDir is destroyed, because the mount point lies inside that tree.
    void TearDown() override {
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }

    std::string mountPoint;
    bool mounted = false;
};

TEST_F(CrossDeviceTest, CopyKeepsModeOwnerAndGroupWithoutSetIdAndRemovesTheSource) {
    ASSERT_EQ(::geteuid(), 0u) << "mounting needs root";
    const std::string data = pattern(80000);
    const std::string source = make("src/f.bin", data);
    ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
    // The mode is set after the owner because chown clears the set-id bits of an executable file.
    ASSERT_EQ(::chmod(source.c_str(), 04750), 0);
    make("other/q/f.bin", "older copy");
    mode_t old = ::umask(022);
    actions.move(source, mountPoint + "/q", false);
    ::umask(old);
    const std::string dest = mountPoint + "/q/f.bin";
    EXPECT_EQ(readFile(dest), data);
    struct stat info;
    ASSERT_EQ(::stat(dest.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_FALSE(exists(source));
    ASSERT_EQ(actions.notices.size(), 1u);
    EXPECT_EQ(actions.notices[0].target, dest);
}

TEST_F(CrossDeviceTest, CopyNeverWritesThroughALinkPlantedAtTheTarget) {
    const std::string source = make("src/g", "payload");
    const std::string victim = make("victim", "keep");
    ::mkdir((mountPoint + "/q").c_str(), 0755);
    // A link at the target is replaced, not followed.
    ASSERT_EQ(::symlink(victim.c_str(), (mountPoint + "/q/g").c_str()), 0);
    actions.move(source, mountPoint + "/q", false);
    // Reading q/g would show the payload even if the write had followed the link; only the
    // untouched victim rules that out.
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(mountPoint + "/q/g"), "payload");
}

TEST_F(FilesTest, RemoveKeepsABackupCopyAndRemoveUnderBasePrunesIt) {
    const std::string b = root + "/b";
    ::mkdir(b.c_str(), 0700);
    actions.backupFolder = b;
    const std::string path = make("x/y", "infected");
    ASSERT_EQ(::chmod(path.c_str(), 02644), 0);
    actions.remove(path);
    // The absolute path goes below the backup folder whole, so the joined name has a double slash,
    // which the system reads as one.
    const std::string copy = b + "/" + path;
    EXPECT_NE(copy.find("//"), std::string::npos);
    EXPECT_EQ(readFile(copy), "infected");
    struct stat info;
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07000, 0u) << "no set-id bits on a copy";
    EXPECT_FALSE(exists(path));
    ASSERT_EQ(actions.notices.size(), 1u);
    EXPECT_EQ(actions.notices[0].kind, ActionNotice::REMOVED);
    EXPECT_EQ(actions.notices[0].path, path);

    // Deletes the copy and the emptied folders above it, stopping at b, which stays even though it
    // is empty.
    actions.removeUnderBase(b, path);
    EXPECT_FALSE(exists(copy));
    EXPECT_TRUE(exists(b));
    EXPECT_TRUE(entriesOf(b).empty());
    actions.removeUnderBase(b, path);  // nothing left: no failure
    actions.removeUnderBase(root + "/nobase", "x");
}

TEST_F(FilesTest, BackupCopiesWholeFilesOfEveryBlockCount) {
    const std::string b = root + "/b";
    ::mkdir(b.c_str(), 0700);
    actions.backupFolder = b;
    // The sizes cover an empty file, a single byte, one byte less than 40000, exactly 40000, its
    // double, and a size that leaves a remainder.
    for (size_t size : {size_t(0), size_t(1), size_t(39999), size_t(40000), size_t(80000), size_t(100001)}) {
        const std::string data = pattern(size);
        const std::string path = make("sizes/f" + std::to_string(size), data);
        actions.backup(path);
        EXPECT_EQ(readFile(b + "/" + path), data) << size;
        actions.backup(path);  // an earlier copy is replaced
        EXPECT_EQ(readFile(b + "/" + path).size(), size);
    }
}

TEST_F(FilesTest, BackupLeavesAloneWhatItCannotOrNeedNotCopy) {
    // No backup folder: remove makes no copy.
    const std::string plain = make("p/f");
    actions.remove(plain);
    EXPECT_FALSE(exists(plain));

    actions.backupFolder = root + "/b";
    actions.backup("relative-name");
    actions.backup(root + "/gone");  // vanished source: no copy, no error
    EXPECT_FALSE(exists(root + "/b/" + root + "/gone"));

    try {
        // The backup step passes over a missing file silently, so this error comes from the
        // removal.
        actions.remove(root + "/gone");
        ADD_FAILURE();
    } catch (const LyrActions::Error& e) {
        EXPECT_EQ(e.message(), "Can't remove file(No such file or directory)");
    }

    // A backup that cannot be made keeps the file.
    const std::string path = make("p/kept");
    // Folders cannot be created below a plain file, so the backup fails; it has to come before the
    // removal, or the only copy would be lost.
    writeFile(root + "/blocked", "a file where the backup folder should be");
    actions.backupFolder = root + "/blocked";
    EXPECT_THROW(actions.remove(path), LyrActions::Error);
    EXPECT_TRUE(exists(path));
}

// A link among the folders of the path ends the action; with the examined
// file set, a name that now leads to another file is refused too.
TEST_F(FilesTest, ActionsReachOnlyTheExaminedFileWithoutLinks) {
    ::mkdir((root + "/b").c_str(), 0700);
    const std::string precious = make("guarded/f", "keep");
    const std::string q = root + "/q";
    enum Action { REMOVE, MOVE, MOVE_PATH, EXEC };
    const std::string marker = root + "/ran";
    for (Action action : {REMOVE, MOVE, MOVE_PATH, EXEC}) {
        SCOPED_TRACE(action);
        auto run = [&](const std::string& path) {
            if (action == REMOVE) actions.remove(path);
            if (action == MOVE) actions.move(path, q, false);
            if (action == MOVE_PATH) actions.move(path, q, true);
            if (action == EXEC) actions.exec("echo > " + marker, path);
        };
        actions.backupFolder = root + "/b";
        const std::string linked = root + "/linked";
        ASSERT_EQ(::symlink((root + "/guarded").c_str(), linked.c_str()), 0);
        // Exec is left out: this test expects a refusal of linked folders only from remove and
        // move.
        if (action != EXEC) {
            EXPECT_THROW(run(linked + "/f"), LyrActions::Error);
        }
        ::unlink(linked.c_str());

        // Examined, then replaced under the same name.
        const std::string path = make("user/f", "examined");
        struct stat info;
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        actions.examined = ActionFiles::FileIdentity::of(info);
        // Both files exist at once, so they cannot share an inode number; deleting and recreating
        // the file could reuse the old number and hide the replacement.
        const std::string other = make("user/other", "another file");
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        try {
            run(path);
            ADD_FAILURE() << "acted on a replaced file";
        } catch (const LyrActions::Error& e) {
            EXPECT_EQ(e.detail, "File was replaced");
        }
        EXPECT_EQ(readFile(path), "another file");
        EXPECT_EQ(readFile(precious), "keep");
        EXPECT_FALSE(exists(marker));
        EXPECT_FALSE(exists(q + "/f"));
        // A default identity switches the comparison off again, so the next round's linked path is
        // refused for its link and not for being another file.
        actions.examined = ActionFiles::FileIdentity();
        ::unlink(path.c_str());
    }
    EXPECT_TRUE(actions.notices.empty());
    EXPECT_FALSE(exists(root + "/b" + precious));
}

TEST_F(FilesTest, NewFoldersAreNotWritableByOthersForRoot) {
    // With no umask the mode bits asked for arrive unchanged, so 0755 is what makeDirs itself
    // chose.
    mode_t old = ::umask(0);
    actions.makeDirs(root + "/m/n/o");
    ::umask(old);
    struct stat info;
    ASSERT_EQ(::stat((root + "/m/n/o").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }

    // A relative path is created below the working folder.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    actions.makeDirs("rel/a/b");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(exists(root + "/rel/a/b"));

    writeFile(root + "/plainfile", "");
    EXPECT_THROW(actions.makeDirs(root + "/plainfile/sub"), LyrActions::Error);
}

}  // namespace
