// Path resolution, locations, whole files, listings and access checks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/fileutils.h"
#include "frontend/folderform.h"
#include "frontend/pathresolve.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

// Checks the path and file helpers against tables of inputs and against a small folder tree built
// anew for each test. Many of these helpers return memory from malloc, so the small functions here
// turn such a result into a std::string and free it, which lets a test compare and release in one
// step; a null result becomes the text "<null>". The last test also needs a child process, because
// permission checks mean little for root.
std::string taken(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
}

// Makes a malloc copy for functions that may free or replace the string they are given; null stays
// null.
char* copied(const char* text) { return text == nullptr ? nullptr : ::strdup(text); }

// A null result means refusal: a climb above the root, an empty path or base, or a result that is
// too long.
TEST(ResolvePath, FoldsStepsAndRefusesClimbsAndOverlongPaths) {
    const std::string longBase = "/" + std::string(4000, 'b');
    // The longest accepted result has 4094 characters. This base has 4089, so "/abcd" makes 4094
    // and passes, while "/abcde" makes 4095 and is refused. The base of 4001 reaches the same
    // limit with a slash and 92 letters.
    const std::string nearLimit = "/" + std::string(4088, 'c');
    struct Case {
        std::string relative;
        std::string base;
        std::string expected;
    };
    // A ".." is folded when something follows it or when it is the whole path: ".." against "/a/b"
    // gives "/a/". As the last of several steps it stays, so "x/.." against "/a" gives "/a/x/..".
    const Case cases[] = {
        {"../../x", "/a/", "<null>"},
        {"./x/../y", "/a", "/a/y"},
        {"/etc/./hosts", "/anything", "/etc/hosts"},
        {"..", "/a/b", "/a/"},
        {".", "/a", "/a/"},
        {"x/..", "/a", "/a/x/.."},
        {"x//y/", "/a/", "/a/x/y"},
        {"...x/..y", "/a", "/a/...x/..y"},
        {"../..", "/a/b/c", "/a/b/.."},
        {"..", "/", "<null>"},
        {"/../x", "/a", "<null>"},
        {"", "/a", "<null>"},
        {"x", "", "<null>"},
        {std::string(92, 'r'), longBase, longBase + "/" + std::string(92, 'r')},
        {std::string(93, 'r'), longBase, "<null>"},
        {std::string(100, 'r'), longBase, "<null>"},
        {"abcd", nearLimit, nearLimit + "/abcd"},
        {"abcde", nearLimit, "<null>"},
        {"a/b/c", nearLimit.substr(0, 4088), nearLimit.substr(0, 4088) + "/a/b/c"},
        {"a/b/c", nearLimit.substr(0, 4089), "<null>"},
        {std::string(5000, 'x'), "/a", "<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(taken(VXUPD::resolvePath(c.relative.c_str(), c.base.c_str())), c.expected)
            << c.relative.substr(0, 20) << " against " << c.base.substr(0, 20);
}

TEST(FolderForm, SlashesStepsAndTheTrailingSlash) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\dir\\sub", "C:/dir/sub/"}, {"a//b///c", "a/b/c/"},     {"x://y//z", "x://y/z/"},
        {"/a/b/../c", "/a/c/"},            {"a/../b", "b/"},             {"/../x", "/../x/"},
        {"\\\\server\\share", "\\\\server/share/"},     {"", "/"},
        {"/tmp//run/", "/tmp/run/"},       {"x/../../etc", "../etc/"}};
    for (const auto& c : cases) {
        std::string path = c.first;
        VXUPD::toFolderForm(path);
        EXPECT_EQ(path, c.second) << c.first;
    }
}

// The tree has folders b and d and files a and c, named so that a listing with folders first (b,
// d, a, c) differs from plain name order (a, b, c, d).
class FrontendPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolved so that a symbolic link in the temporary path cannot make the expected texts
        // differ.
        char* resolved = ::realpath(m_Dir.path().string().c_str(), nullptr);
        m_Root = resolved;
        std::free(resolved);
        ::mkdir((m_Root + "/d").c_str(), 0755);
        ::mkdir((m_Root + "/b").c_str(), 0755);
        testsupport::writeFile(m_Root + "/d/file", "data");
        testsupport::writeFile(m_Root + "/a", "");
        testsupport::writeFile(m_Root + "/c", "");
    }
    testsupport::TempDir m_Dir;
    std::string m_Root;
};

TEST_F(FrontendPaths, ResolveLocationSaysWhatItFound) {
    struct Case {
        std::string folder, file, relative;
        int code;
        std::string folderAfter, fileAfter;
    };
    const std::string r = m_Root;
    // The code tells which argument decided and what was there. A relative path naming a file
    // gives 2, a folder 3, nothing 4; a file argument naming an existing file gives 5, a folder 6,
    // a new name in an existing folder 7, and one in a missing folder 9.
    const Case cases[] = {
        {r + "/d/file", "", "x", 1, r + "/d/file/", "<null>"},
        {r, "", "d/file", 2, r + "/", "d/file"},
        {r, "old", "d/../d", 3, r + "/d/", "<null>"},
        {r, "old", "missing/x", 4, r + "/", "old"},
        {r, "d/file", "", 5, r + "/d/", "file"},
        {r + "/", "d", "", 6, r + "/d/", "<null>"},
        {r, "d/new", "", 7, r + "/d/", "new"},
        {r, "missing/new", "", 9, r + "/", "<null>"},
        {r, "d/file/new", "", 5, r + "/d/file/", "new"},
        {r, "", "", 0, r + "/", "<null>"},
        {r, "../../../../../../../../../../../../../..", "", 0, r + "/", "../../../../../../../../../../../../../.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " | " + c.relative);
        // resolveLocation receives the addresses of the pointers and may replace the strings, so
        // they must come from malloc. An empty text in the table stands for a null pointer.
        char* folder = copied(c.folder.c_str());
        char* file = c.file.empty() ? nullptr : copied(c.file.c_str());
        char* relative = c.relative.empty() ? nullptr : copied(c.relative.c_str());
        EXPECT_EQ(VXUPD::resolveLocation(&folder, &file, &relative), c.code);
        EXPECT_EQ(taken(folder), c.folderAfter);
        EXPECT_EQ(taken(file), c.fileAfter);
        std::free(relative);
    }
}

TEST_F(FrontendPaths, FolderTests) {
    EXPECT_EQ(VXUPD::isDirectory(m_Root.c_str()), 1);
    EXPECT_EQ(VXUPD::isDirectory((m_Root + "/a").c_str()), 0);
    // Three answers: 1 for a folder, 0 for something else, 2 when the path could not be examined.
    EXPECT_EQ(VXUPD::isDirectory((m_Root + "/none").c_str()), 2);
    EXPECT_EQ(VXUPD::isDirectoryEntry(m_Root.c_str(), "d"), 1);
    EXPECT_EQ(VXUPD::isDirectoryEntry((m_Root + "/").c_str(), "a"), 0);
    const std::string longName(1100, 'n');
    // Cleared first, so that the value checked below comes from this call.
    errno = 0;
    EXPECT_EQ(VXUPD::isDirectoryEntry(m_Root.c_str(), longName.c_str()), 2);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// A filter in the form scandir uses: nonzero keeps the entry. It drops "." and ".." and also
// hidden names.
int noDots(const struct dirent* entry) { return entry->d_name[0] != '.'; }
// A comparison in the form qsort uses: the arguments point to the array elements, which are
// themselves pointers to the names.
int byName(const void* a, const void* b) {
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Takes over a listing: frees the names one by one and then the array, so the caller must not use
// the pointer again before the next listing fills it.
std::vector<std::string> takenNames(char** names, int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(taken(names[i]));
    std::free(names);
    return list;
}

TEST_F(FrontendPaths, ListingsPutFoldersFirstWhenSorted) {
    char** names = nullptr;
    int count = VXUPD::listDirectory(m_Root.c_str(), &names, nullptr, byName);
    EXPECT_EQ(takenNames(names, count), std::vector<std::string>({".", "..", "b", "d", "a", "c"}));
    count = VXUPD::listDirectory(m_Root.c_str(), &names, noDots, byName);
    EXPECT_EQ(takenNames(names, count), std::vector<std::string>({"b", "d", "a", "c"}));
    count = VXUPD::listDirectory(m_Root.c_str(), &names, noDots, nullptr);
    // Without a comparison the order is up to the file system, so the names are sorted here before
    // they are compared.
    std::vector<std::string> unsorted = takenNames(names, count);
    std::sort(unsorted.begin(), unsorted.end());
    EXPECT_EQ(unsorted, std::vector<std::string>({"a", "b", "c", "d"}));
    errno = 0;
    EXPECT_EQ(VXUPD::listDirectory((m_Root + "/none").c_str(), &names, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FrontendPaths, WholeFiles) {
    const std::string path = m_Root + "/whole";
    // -2 means that the file or its folder does not exist; an empty path and a folder give -1.
    EXPECT_EQ(VXUPD::writeWholeFile(path.c_str(), O_WRONLY, "x"), -2);
    EXPECT_EQ(VXUPD::writeWholeFile((m_Root + "/none/f").c_str(), O_WRONLY | O_CREAT, "x"), -2);
    EXPECT_EQ(VXUPD::writeWholeFile("", O_WRONLY | O_CREAT, "x"), -1);
    EXPECT_EQ(VXUPD::writeWholeFile(m_Root.c_str(), O_WRONLY, "x"), -1);
    // With no mask in force, the mode found below is exactly the one writeWholeFile asks for. The
    // old mask is restored right after the write.
    const mode_t saved = ::umask(0);
    EXPECT_EQ(VXUPD::writeWholeFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, "line one\nline two\n"), 0);
    ::umask(saved);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0644));

    char* data = nullptr;
    // Two lines of 9 bytes each, newlines included, give 18.
    EXPECT_EQ(VXUPD::readWholeFile(path.c_str(), O_RDONLY, &data), 18);
    EXPECT_EQ(taken(data), "line one\nline two\n");
    // An empty file is a success with length 0 and still yields a text that must be freed.
    EXPECT_EQ(VXUPD::readWholeFile((m_Root + "/a").c_str(), O_RDONLY, &data), 0);
    EXPECT_EQ(taken(data), "");
    // The old pointer has been freed by now; starting from null shows that the failing calls leave
    // it alone.
    data = nullptr;
    EXPECT_EQ(VXUPD::readWholeFile("", O_RDONLY, &data), -1);
    EXPECT_EQ(VXUPD::readWholeFile((m_Root + "/none").c_str(), O_RDONLY, &data), -1);
    EXPECT_EQ(VXUPD::readWholeFile(m_Root.c_str(), O_RDONLY, &data), -1);
    EXPECT_EQ(data, nullptr);
}

TEST_F(FrontendPaths, AccessChecksExplainAndNeverOverflow) {
    char message[256] = "start:";
    EXPECT_EQ(VXUPD::checkReadAccess((m_Root + "/a").c_str(), message, sizeof message), 0);
    // A successful check adds nothing to the text already in the buffer; a failed one appends its
    // reason.
    EXPECT_STREQ(message, "start:");
    EXPECT_EQ(VXUPD::checkWriteAccess((m_Root + "/none").c_str(), message, sizeof message), -1);
    EXPECT_EQ(std::string(message), "start: " + m_Root + "/none not exists or unavailable.");
    // A null buffer of size 0 is accepted by a caller who wants only the result.
    EXPECT_EQ(VXUPD::checkExecuteAccess((m_Root + "/none").c_str(), nullptr, 0), -1);

    // A small buffer takes what fits, terminated; the bytes after it stay.
    char small[24];
    // Filled with a marker, so that a write past the 16 bytes announced below would show.
    std::memset(small, '#', sizeof small);
    std::strcpy(small, "x");
    EXPECT_EQ(VXUPD::checkReadAccess((m_Root + "/none").c_str(), small, 16), -1);
    EXPECT_EQ(std::strlen(small), 15u);
    // "x", a blank and 13 characters of the path make 15, and the terminating null is the 16th
    // byte.
    EXPECT_EQ(std::string(small, 16), std::string("x ") + (m_Root + "/none").substr(0, 13) + std::string(1, '\0'));
    EXPECT_EQ(small[16], '#');

    // Permission reasons, for a user the modes bind.
    testsupport::writeFile(m_Root + "/private", "p");
    ::chmod((m_Root + "/private").c_str(), 0600);
    ::chmod(m_Root.c_str(), 0755);
    // The reasons come back through a pipe, since the child's memory is its own. The file has mode
    // 0600 in a folder with 0755: another user can find it but not open it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A process of its own, because giving up root cannot be undone and would affect the tests
    // that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Root passes permission checks whatever the modes say. The groups must be dropped before
        // the user, as setuid takes away the right to change them; a failure shows as exit status
        // 3.
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        char reasons[512] = "";
        const std::string file = m_Root + "/private";
        VXUPD::checkReadAccess(file.c_str(), reasons, sizeof reasons);
        VXUPD::checkWriteAccess(file.c_str(), reasons, sizeof reasons);
        VXUPD::checkExecuteAccess(file.c_str(), reasons, sizeof reasons);
        // The child leaves with _exit on each path, which skips the destructors and exit handlers
        // it inherited from the parent.
        if (::write(pipeFds[1], reasons, std::strlen(reasons)) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string reasons;
    char chunk[512];
    // Reads until the end of file, which comes only because the parent has closed its own writing
    // end; the child is reaped after that.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) reasons.append(chunk, size_t(n));
    ::close(pipeFds[0]);
    EXPECT_EQ(testsupport::reapWithin(child, 30000), 0);
    const std::string file = m_Root + "/private";
    // The three reasons stand one behind the other without a separator, which shows that each call
    // appended to the text of the one before.
    EXPECT_EQ(reasons, "You haven't read permition for " + file + ".You haven't write permition for " + file +
                           ".You haven't execute permition for " + file + ".");
}

}  // namespace
