/*
 * Checks which files and folders the trust functions accept, by giving real files in a temporary
 * folder an owner and a mode and comparing the reason returned. Both tests walk a table of cases
 * and then try links and a missing path. They skip themselves unless run as root, since chown to
 * another user needs it.
 */
#include "config/trustedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/tempdir.h"

namespace {

TEST(TrustedFile, RootObeysOnlyFilesOfRootThatNoOneElseCanWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
    testsupport::TempDir dir;
    const struct {
        uid_t owner;
        mode_t mode;
        const char* reason;  // after the path; empty when trusted
    } cases[] = {
        {0, 0644, ""},
        {0, 0600, ""},
        {0, 0755, ""},
        {0, 0664, " is writable by group or others"},
        {0, 0646, " is writable by group or others"},
        {0, 0666, " is writable by group or others"},
        {1000, 0644, " is not owned by root"},
        {1000, 0600, " is not owned by root"},
    };
    // Numbers the files f0, f1 and so on. Each case needs a fresh name because symlink fails when
    // the link is already there.
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.file("f" + std::to_string(n++));
        testsupport::writeFile(path, "[section]\n");
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        // Set outright, so the umask in force when the file was created has no effect on the case.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const std::string expected = *c.reason ? path + c.reason : std::string();
        EXPECT_EQ(LyrConfig::untrustedReason(path), expected) << c.owner << " " << std::oct << c.mode;
        // A link is judged by what it leads to.
        const std::string link = path + ".link";
        ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
        // Just the emptiness is compared: the reason for a link names the link's path, so its text
        // differs from expected.
        EXPECT_EQ(LyrConfig::untrustedReason(link).empty(), expected.empty());
        // A process that is not root reads what its user can.
        EXPECT_EQ(LyrConfig::untrustedReasonFor(path, 1000), "");
    }
    // A missing file yields no reason even for root, because ENOENT is left to whoever opens the
    // file.
    EXPECT_EQ(LyrConfig::untrustedReason(dir.file("missing")), "");
}

TEST(TrustedFile, AFolderIsSafeWhenNoOneElseCanRenameInItOrAboveIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders other owners";
    testsupport::TempDir dir;
    const std::string top = dir.file("top");
    const std::string folder = top + "/folder";
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The first three cases pass: root's own folders, a user's folder below one of root's, and
    // folders open to everyone but sticky. In the others one folder breaks one rule, and the
    // reason must name that folder.
    const struct {
        uid_t topOwner;
        mode_t topMode;
        uid_t owner;
        mode_t mode;
        unsigned user;
        // The function names folders by their resolved path, so these texts match only while the
        // temporary folder's own path holds no link.
        std::string reason;  // empty when safe
    } cases[] = {
        {0, 0755, 0, 0700, 0, ""},
        {0, 0755, 1000, 0700, 1000, ""},
        {0, 01777, 0, 01777, 1000, ""},
        {0, 0755, 1000, 0700, 0, folder + " is owned by another user"},
        {0, 0755, 0, 0777, 0, folder + " is writable by group or others without the sticky bit"},
        {0, 0755, 0, 0770, 0, folder + " is writable by group or others without the sticky bit"},
        {1000, 0755, 0, 0700, 0, top + " is owned by another user"},
        {0, 0757, 0, 0700, 0, top + " is writable by group or others without the sticky bit"},
    };
    for (const auto& c : cases) {
        // Both folders are reused, so owner and mode of each are set anew in every round.
        ASSERT_EQ(::chown(top.c_str(), c.topOwner, c.topOwner), 0);
        ASSERT_EQ(::chmod(top.c_str(), c.topMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(LyrConfig::untrustedFolderReason(folder, c.user), c.reason)
            << c.topOwner << " " << std::oct << c.topMode << " " << std::dec << c.owner << " " << std::oct << c.mode;
    }
    // A link is judged by the folder it leads to.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    // The folders still have the state of the last case, top with mode 0757, so the walk passes
    // folder and stops at top.
    EXPECT_EQ(LyrConfig::untrustedFolderReason(link, 0), top + " is writable by group or others without the sticky bit");
    // Compares the start alone, as the rest is the system's error text.
    EXPECT_EQ(LyrConfig::untrustedFolderReason(dir.file("missing"), 0).rfind(dir.file("missing") + ": ", 0), 0u);
}

}  // namespace
