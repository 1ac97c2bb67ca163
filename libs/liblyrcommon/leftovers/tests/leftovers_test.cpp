// Start-up removal of a daemon's own leftovers, and of nothing else.
#include "leftovers/leftovers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace {

using LyrLeftovers::Outcome;

// lstat looks at the entry itself, so a link counts as existing whatever it points to.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// bind creates the entry in the file system and closing the descriptor leaves it there, just as
// when a daemon is killed. The address starts zeroed and the copy stops one byte short, so the
// path stays terminated.
void makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

void makeFile(const std::string& path, uid_t owner, const std::string& text = "x") {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

// A missing file reads as an empty text, so a comparison with "keep" also fails when the file is
// gone.
std::string readText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
        std::fclose(file);
    }
    return text;
}

bool isOwn(const std::string& name) { return LyrLeftovers::followedBy(name, "own.", LyrLeftovers::DIGITS, 1, 3); }

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "look-alikes of other users need root to make";
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(elsewhere);
        makeFile(target, 0, "keep");
    }
    std::string in(const std::string& name) const { return folder + "/" + name; }

    // Members are initialised in the order declared here: folder and elsewhere need dir, and
    // target needs elsewhere.
    testsupport::TempDir dir;
    const std::string folder = dir.file("folder"), elsewhere = dir.file("elsewhere");
    // A root-owned regular file under a name that isOwn accepts, so a stat that followed a link to
    // it would find no reason to spare the link.
    const std::string target = elsewhere + "/own.9";
};

// Of the eight entries placed directly in the folder two qualify; each of the others breaks a rule
// of name, kind or owner.
TEST_F(Leftovers, OnlyTheDaemonsOwnFilesGo) {
    makeFile(in("own.1"), 0);
    makeSocket(in("own.22"));
    makeFile(in("own.3"), 1000);                                  // another user's look-alike
    ASSERT_EQ(::symlink(target.c_str(), in("own.4").c_str()), 0);  // a link under an own name
    std::filesystem::create_directory(in("own.5"));                // a folder where files go
    makeFile(in("own.5/own.6"), 0);
    makeFile(in("own.1234"), 0);                                  // too long to be one
    makeFile(in("own.x"), 0);
    makeFile(in("other"), 0);

    // The trailing slash has to vanish from the reported paths, which are compared below with
    // those of in().
    const auto outcomes = LyrLeftovers::removeFiles(folder + "/", isOwn, 0);
    // Fatal on a mismatch because outcomes[0] is read below; which of the two comes first depends
    // on the listing order.
    ASSERT_EQ(outcomes.size(), 2u);
    for (const Outcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.removed) << outcome.path;
        EXPECT_TRUE(outcome.path == in("own.1") || outcome.path == in("own.22")) << outcome.path;
        EXPECT_FALSE(exists(outcome.path));
    }
    EXPECT_EQ(outcomes[0].describe("daemon"), "removed " + outcomes[0].path + ", left by an earlier daemon");
    // own.5/own.6 has a fitting name and owner but lies one level down, so it shows that
    // removeFiles does not descend.
    for (const char* kept : {"own.3", "own.4", "own.5", "own.5/own.6", "own.1234", "own.x", "other"})
        EXPECT_TRUE(exists(in(kept))) << kept;
    EXPECT_EQ(readText(target), "keep");
    // A second start finds nothing of its own.
    EXPECT_TRUE(LyrLeftovers::removeFiles(folder, isOwn, 0).empty());
}

// Accepts "sock" and 5 to 16 lower-case hex digits; sock1a2b3 has just the minimum of five.
bool isOwnEntry(const std::string& name) {
    return LyrLeftovers::followedBy(name, "sock", LyrLeftovers::HEX_DIGITS, 5, 16);
}

// own.1 goes together with its socket. own.2, own.3 and own.6 are attempted but still hold
// something, so they are reported as failures, own.2 after losing its socket. own.4 has another
// owner, own.5 is a link and "other" fails the name test, so these three give no Outcome at all.
TEST_F(Leftovers, OwnFoldersGoWithTheirOwnEntriesOnly) {
    std::filesystem::create_directory(in("own.1"));  // a whole leftover
    makeSocket(in("own.1/sock1a2b3"));
    std::filesystem::create_directory(in("own.2"));  // with something else in it
    makeSocket(in("own.2/sock4c5d6"));
    makeFile(in("own.2/notes"), 0);
    std::filesystem::create_directory(in("own.3"));  // with another user's look-alike
    makeFile(in("own.3/sock12345"), 1000);
    std::filesystem::create_directory(in("own.4"));  // another user's folder
    makeFile(in("own.4/sock12345"), 0);
    ASSERT_EQ(::chown(in("own.4").c_str(), 1000, 1000), 0);
    makeFile(elsewhere + "/sock12345", 0);          // a link to a folder
    ASSERT_EQ(::symlink(elsewhere.c_str(), in("own.5").c_str()), 0);
    std::filesystem::create_directory(in("own.6"));  // a link under an entry's name
    ASSERT_EQ(::symlink(target.c_str(), in("own.6/sock99999").c_str()), 0);
    std::filesystem::create_directory(in("other"));
    makeFile(in("other/sock12345"), 0);

    const auto outcomes = LyrLeftovers::removeFolders(folder, isOwn, isOwnEntry, 0);
    std::vector<std::string> removed, failed;
    for (const Outcome& outcome : outcomes) (outcome.removed ? removed : failed).push_back(outcome.path);
    // The listing order is not fixed, so both lists are sorted before the comparison.
    std::sort(removed.begin(), removed.end());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{in("own.1"), in("own.1/sock1a2b3"), in("own.2/sock4c5d6")}));
    EXPECT_EQ(failed, (std::vector<std::string>{in("own.2"), in("own.3"), in("own.6")}));
    for (const Outcome& outcome : outcomes) {
        if (outcome.removed) continue;
        EXPECT_EQ(outcome.describe("daemon"),
                  "could not remove " + outcome.path + ", left by an earlier daemon: " + std::strerror(ENOTEMPTY));
    }
    for (const char* kept : {"own.2/notes", "own.3/sock12345", "own.4/sock12345", "own.5", "own.6/sock99999",
                             "other/sock12345"})
        EXPECT_TRUE(exists(in(kept))) << kept;
    // This file would pass the entry test and the owner test, so it survives only because the link
    // own.5 is not entered.
    EXPECT_TRUE(exists(elsewhere + "/sock12345"));
    EXPECT_EQ(readText(target), "keep");
}

// With one to three digits allowed, "own." has too few and "own.1234" too many. "own" is shorter
// than the prefix, and "xown.1" and "Own.1" show that the prefix must stand at the very start and
// in the same case.
TEST(LeftoverNames, APrefixFollowedByItsAlphabet) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {{"own.1", true}, {"own.123", true}, {"own.", false}, {"own.1234", false}, {"own.1a", false},
                 {"own", false},  {"xown.1", false}, {"Own.1", false}};
    for (const auto& c : cases) EXPECT_EQ(isOwn(c.name), c.matches) << c.name;
}

}  // namespace
