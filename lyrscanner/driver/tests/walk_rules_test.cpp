// The walk's rules for links, other file systems, folders it may not read,
// long paths and names with unusual bytes: what is offered, under which
// name, and what is reported.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_scanner.h"
#include "testsupport/tempdir.h"

namespace {

// Takes a copy, so the caller's order stays as it was. Duplicates are kept: a file offered twice
// gives two lines and must be expected twice.
std::string sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

// Everything a walk told the recording driver, in a stable order.
std::string outcome(const RecordingScanner& scanner) {
    std::vector<std::string> errors;
    for (const auto& error : scanner.errors) errors.push_back(error.first + " : " + error.second);
    return "files:\n" + sorted(scanner.files) + "folders:\n" + sorted(scanner.folders) + "errors:\n" +
           sorted(errors) + "counted " + std::to_string(scanner.statistics().files) + " files, " +
           std::to_string(scanner.statistics().folders) + " folders, " +
           std::to_string(scanner.statistics().totalBytes) + " bytes\n";
}

// text() must build the same layout as outcome(), since the tests compare the two strings. They
// fill the members by position, and files, folders and errors share one type, so a swapped pair
// would still compile.
struct Expected {
    std::vector<std::string> files, folders, errors;
    int fileCount, folderCount;
    uint64_t bytes;
    std::string text() const {
        return "files:\n" + sorted(files) + "folders:\n" + sorted(folders) + "errors:\n" + sorted(errors) +
               "counted " + std::to_string(fileCount) + " files, " + std::to_string(folderCount) + " folders, " +
               std::to_string(bytes) + " bytes\n";
    }
};

// Runs body in a forked child (for another user or a private mount table)
// and returns the text it produced.
std::string inChild(const std::function<std::string()>& body) {
    // The child is a copy of the process: a change of user, mounts or variables made there is not
    // seen here, and a failed expectation would not count. So body returns text and the parent
    // compares it.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text = body();
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char block[4096];
    ssize_t n;
    // read gives 0 only once no write end is open, which is why the parent closed its own. Reading
    // comes before waiting: a child with more text than the pipe holds would block in write while
    // the parent sat in waitpid.
    while ((n = ::read(fds[0], block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(block, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\nthe child ended abnormally";
    return text;
}

class WalkRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanStopRequested = 0;
        root = dir.path().string();
        settings.recursion = true;
        settings.followSymlinks = true;
    }
    void put(const std::string& name, std::size_t size) {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
        testsupport::writeFile(root + "/" + name, std::string(size, 'x'));
    }
    // A relative target is stored as written and resolved from the folder that holds the link, not
    // from root. The ASSERT leaves only this helper, not the test.
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
    }
    // Each call gets a new scanner, because a scanner remembers the folders it has walked.
    // settings is read here, so a test can change it between two calls.
    std::string walk(const std::string& path) {
        RecordingScanner scanner;
        scanner.setCountingConfig(settings);
        scanner.scanPath(path.c_str());
        return outcome(scanner);
    }
    std::string p(const std::string& name) const { return root + "/" + name; }

    testsupport::TempDir dir;
    std::string root;
    ScanSettings settings;
};

TEST_F(WalkRulesTest, LinksAreOfferedByTheirTargetsRealNames) {
    put("tree/t.exe", 1);
    put("outside/o.exe", 10);
    put("outside/inner/i.exe", 100);
    // t.exe is offered four times: by itself and through same-folder, chain and dotted. o.exe
    // comes three times, through absolute, upward and folder-link, and i.exe once. That makes 4 +
    // 3 + 1 = 8 files and 4 * 1 + 3 * 10 + 100 = 134 bytes.
    link("t.exe", "tree/same-folder");
    link("same-folder", "tree/chain");
    link(p("outside/o.exe"), "tree/absolute");
    link("../outside/o.exe", "tree/upward");
    link("../outside", "tree/folder-link");
    link("./t.exe", "tree/dotted");
    link("absent.exe", "tree/dangling");
    link("self", "tree/self");
    link("t.exe/", "tree/file-as-folder");

    const std::string enoent = std::strerror(ENOENT), eloop = std::strerror(ELOOP), enotdir = std::strerror(ENOTDIR);
    const std::vector<std::string> reported = {p("tree/dangling") + " : " + enoent, p("tree/self") + " : " + eloop,
                                               p("tree/file-as-folder") + " : " + enotdir};
    Expected followed{{p("tree/t.exe"), p("tree/t.exe"), p("tree/t.exe"), p("tree/t.exe"), p("outside/o.exe"),
                       p("outside/o.exe"), p("outside/o.exe"), p("outside/inner/i.exe")},
                      {p("outside"), p("outside/inner")},
                      reported,
                      8,
                      2,
                      4 + 30 + 100};
    EXPECT_EQ(walk(p("tree")), followed.text());

    // Not followed, a link is still resolved: one that leads nowhere is said.
    settings.followSymlinks = false;
    Expected plain{{p("tree/t.exe")}, {}, reported, 1, 0, 1};
    EXPECT_EQ(walk(p("tree")), plain.text());
}

TEST_F(WalkRulesTest, LoopsThroughLinksVisitEachFolderOnce) {
    put("tree/a/f.exe", 1);
    put("tree/b/g.exe", 2);
    link("../b", "tree/a/to-b");
    link("../a", "tree/b/to-a");
    link("..", "tree/a/up");
    link(p("tree/b"), "tree/b/itself");
    // to-b and to-a lead to folders beside their own and are not reported. up and itself lead to a
    // folder that contains the link; these are the loops, reported under the folder reached, with
    // the link named in the text.
    Expected expected{{p("tree/a/f.exe"), p("tree/b/g.exe")},
                      {p("tree/a"), p("tree/b")},
                      {p("tree") + " : " + p("tree/a/up") + " recursive directory loop detected",
                       p("tree/b") + " : " + p("tree/b/itself") + " recursive directory loop detected"},
                      2,
                      2,
                      3};
    EXPECT_EQ(walk(p("tree")), expected.text());
}

TEST_F(WalkRulesTest, AFolderWalkedOnceIsSkippedByLaterWalks) {
    put("tree/t.exe", 1);
    put("tree/sub/s.exe", 2);
    put("tree/sub/deeper/d.exe", 4);
    for (bool follow : {true, false}) {
        settings.followSymlinks = follow;
        RecordingScanner childFirst;
        childFirst.setCountingConfig(settings);
        // As the argument, sub is not counted as a folder, and the later walk of tree skips it,
        // which is no failure: scanPath still returns true. That leaves deeper as the one folder,
        // and 2 + 4 + 1 = 7 bytes.
        EXPECT_TRUE(childFirst.scanPath(p("tree/sub").c_str()));
        EXPECT_TRUE(childFirst.scanPath(p("tree").c_str()));
        EXPECT_EQ(outcome(childFirst), (Expected{{p("tree/sub/s.exe"), p("tree/sub/deeper/d.exe"), p("tree/t.exe")},
                                                 {p("tree/sub/deeper")},
                                                 {},
                                                 3,
                                                 1,
                                                 7}
                                            .text()))
            << "follow " << follow;

        RecordingScanner parentFirst;
        parentFirst.setCountingConfig(settings);
        EXPECT_TRUE(parentFirst.scanPath(p("tree").c_str()));
        EXPECT_TRUE(parentFirst.scanPath((p("tree/sub") + "/").c_str()));
        // Named after its parent, the folder is walked again, but not its subfolders.
        EXPECT_EQ(parentFirst.statistics().files, 4) << "follow " << follow;
    }
}

TEST_F(WalkRulesTest, AFolderTextIsNamedAsGivenAndItsEntriesByRealNames) {
    put("tree/sub/s.exe", 2);
    put("tree/t.exe", 1);
    link("..", "tree/sub/up");
    link("../sub", "tree/sub/here");
    RecordingScanner scanner;
    scanner.setCountingConfig(settings);
    // The start folder keeps its unresolved text, as the report about here shows. up leads to
    // tree, which is not walked yet, so it counts as a new folder and gives t.exe. Met again from
    // there, sub is skipped.
    EXPECT_TRUE(scanner.walkDirectory((p("tree/sub/../sub") + "/").c_str()));
    EXPECT_EQ(outcome(scanner),
              (Expected{{p("tree/sub/s.exe"), p("tree/t.exe")},
                        {p("tree")},
                        {p("tree/sub") + " : " + p("tree/sub/../sub/here") + " recursive directory loop detected"},
                        2,
                        1,
                        3}
                   .text()));
}

TEST_F(WalkRulesTest, NamesWithUnusualBytesKeepEveryByte) {
    const std::vector<std::string> names = {"new\nline.exe", "tab\tand space", "back\\slash", "\xff\xfe\x80-high",
                                            " leading", "-dash", ".hidden", "star*[mask]^", "q?", "percent%s%n"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
        put("tree/" + name, 1);
        // The space after \xe9 also ends the hex escape; an f right behind it would be read as
        // another digit.
        put("tree/odd\n\xe9 folder/" + name, 1);
        files.push_back(p("tree/" + name));
        files.push_back(p("tree/odd\n\xe9 folder/" + name));
    }
    link(names[3], "tree/link \xff");
    files.push_back(p("tree/" + names[3]));
    // Ten names in two folders make 20 files, and the link offers names[3] once more: 21 files of
    // one byte.
    Expected expected{files, {p("tree/odd\n\xe9 folder")}, {}, 21, 1, 21};
    EXPECT_EQ(walk(p("tree")), expected.text());
}

// Makes count folders of the given name below parent, one in the other;
// the full path gets longer than the system takes.
void makeDeep(int parent, const std::string& name, int count) {
    // Closing the duplicate leaves the caller's parent open. Each call names one folder relative
    // to fd, because the full path would in the end be refused as too long.
    int fd = ::dup(parent);
    for (int i = 0; i < count && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) {
        ::close(::openat(fd, "bottom.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ::close(fd);
    }
}

// Goes down by descriptors, as makeDeep does, and deletes on the way back, since a folder must be
// empty before AT_REMOVEDIR takes it. The recursion ends where name cannot be opened as a folder.
// One descriptor stays open for each level meanwhile.
void removeDeep(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    ::unlinkat(fd, "bottom.exe", 0);
    removeDeep(fd, name);
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST_F(WalkRulesTest, APathLongerThanTheSystemTakesIsReportedOnce) {
    put("tree/top.exe", 1);
    const std::string name(200, 'n');
    int tree = ::open(p("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tree, 0);
    // 25 folders of 200 characters and a slash add 5025 characters, more than the 4096 of PATH_MAX
    // on Linux, so bottom.exe stays out of the walk's reach.
    makeDeep(tree, name, 25);
    std::string text = walk(p("tree"));
    removeDeep(tree, name);
    ::close(tree);

    std::string tooLong = p("tree");
    while (tooLong.size() < PATH_MAX) tooLong += "/" + name;
    // PATH_MAX includes the closing null byte, so a path of that many characters is already too
    // long. If tree took 30 characters, 21 steps of 201 would bring tooLong to 4251, and 4221 /
    // 201 - 1 = 20 folders would still fit.
    int folders = static_cast<int>((tooLong.size() - p("tree").size()) / (name.size() + 1)) - 1;
    std::vector<std::string> offered;
    for (std::string folder = p("tree") + "/" + name; folder.size() < tooLong.size(); folder += "/" + name)
        offered.push_back(folder);
    Expected expected{{p("tree/top.exe")}, offered, {tooLong + " : " + std::strerror(ENAMETOOLONG)}, 1, folders, 1};
    EXPECT_EQ(text, expected.text());
}

TEST_F(WalkRulesTest, FoldersThatCannotBeReadAreSaidAndTheWalkGoesOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    put("tree/open/o.exe", 1);
    put("tree/closed/c.exe", 2);
    put("tree/listable/l.exe", 4);
    put("tree/unreadable.exe", 8);
    ::chmod(root.c_str(), 0755);
    // Sets the modes outright so that the umask plays no part. It has to run before the
    // restrictions below, which it would overwrite.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p("tree")))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(p("tree").c_str(), 0755);
    ::chmod(p("tree/closed").c_str(), 0);
    ::chmod(p("tree/listable").c_str(), 0444);  // listed, but no entry can be looked at
    ::chmod(p("tree/unreadable.exe").c_str(), 0);
    const std::string denied = std::strerror(EACCES);

    // With a false answer only the number of errors is returned, because the listing order decides
    // whether closed or listable fails first.
    auto walkAs = [&](bool answer) {
        return inChild([&] {
            // The group has to change first: once the process has given up root, it may no longer
            // set it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("cannot become nobody");
            RecordingScanner scanner;
            scanner.errorAnswer = answer;
            scanner.setCountingConfig(settings);
            bool walked = scanner.scanPath(p("tree").c_str());
            if (!answer) return std::to_string(scanner.errors.size()) + (walked ? " ran to the end" : " ended early");
            return outcome(scanner) + (walked ? "ran to the end" : "ended early");
        });
    };
    // unreadable.exe is offered and counted, since its size is known without opening it: 1 + 8 = 9
    // bytes. closed and listable count as folders although their files cannot be reached.
    Expected expected{{p("tree/open/o.exe"), p("tree/unreadable.exe")},
                      {p("tree/open"), p("tree/closed"), p("tree/listable")},
                      {p("tree/closed") + " : " + denied, p("tree/listable/l.exe") + " : " + denied},
                      2,
                      3,
                      9};
    EXPECT_EQ(walkAs(true), expected.text() + "ran to the end");
    EXPECT_EQ(walkAs(false), "1 ended early");
}

TEST_F(WalkRulesTest, OtherFileSystemsInsideTheTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount in a private mount table";
    put("tree/t.exe", 1);
    put("tree/memory/hidden-under-mount.exe", 1);
    std::filesystem::create_directories(p("tree/process"));
    link("/proc/self", "tree/process-link");
    link("/proc/self/status", "tree/process-file");
    std::string text = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return "SKIP unshare(CLONE_NEWNS): " + std::string(std::strerror(errno));
        // A new namespace copies the sharing of the old one, so without MS_PRIVATE the mounts
        // below could spread to the parent's table. They vanish with the child, which is why
        // nothing unmounts them.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", p("tree/memory").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount("proc", p("tree/process").c_str(), "proc", 0, nullptr) != 0)
            return "SKIP mount: " + std::string(std::strerror(errno));
        testsupport::writeFile(p("tree/memory/m.exe"), "xx");
        std::filesystem::create_directory(p("tree/memory/below"));
        testsupport::writeFile(p("tree/memory/below/b.exe"), "xxxx");
        std::string both;
        for (bool recursion : {true, false}) {
            settings.recursion = recursion;
            both += walk(p("tree")) + "--\n";
        }
        return both;
    });
    // GTEST_SKIP in the child would not skip the test here, so the child sends its reason behind a
    // five-character prefix, which is cut off again.
    if (text.compare(0, 5, "SKIP ") == 0) GTEST_SKIP() << text.substr(5);
    // The tmpfs is walked like a plain folder and hides the file put under it. process and both
    // links into /proc are neither offered nor reported. Bytes: 1 + 2 + 4 = 7.
    Expected deep{{p("tree/t.exe"), p("tree/memory/m.exe"), p("tree/memory/below/b.exe")},
                  {p("tree/memory"), p("tree/memory/below")},
                  {},
                  3,
                  2,
                  7};
    Expected flat{{p("tree/t.exe")}, {}, {}, 1, 0, 1};
    EXPECT_EQ(text, deep.text() + "--\n" + flat.text() + "--\n");
}

}  // namespace
