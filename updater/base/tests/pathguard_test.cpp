/*
 * Runs tables of good and bad names, relative URL paths and local folders through the path checks
 * and expects an accept or refuse verdict for each entry. The folder check also needs the folder
 * variables, which the test puts into recording callbacks before the first call. It hands back the
 * expanded folder too, and that text is compared for refused folders as well as accepted ones.
 */
#include <gtest/gtest.h>

#include "base/pathguard.h"
#include "recordinghosts.h"

using VXUPD::STRING;

TEST(UpdPathGuard, FileNamesAreOneComponent) {
    for (const char* good : {"a.dat", "...", "..a", "a..b", ".hidden", "name with blanks"})
        EXPECT_TRUE(VXUPD::isSafeFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/a", "a\nb", "a\rb", "../x"})
        EXPECT_FALSE(VXUPD::isSafeFileName(bad)) << bad;
    // The explicit length 3 keeps the zero byte; built from the bare literal, the string would
    // stop at "a", a good name.
    EXPECT_FALSE(VXUPD::isSafeFileName(std::string("a\0b", 3)));
}

TEST(UpdPathGuard, RelativeUrlPathsNeverClimb) {
    for (const char* good : {"", "/", "index/", "/bases/x/", "a..b/", "a/.b/"})
        EXPECT_TRUE(VXUPD::isSafeRelativeUrlPath(good)) << good;
    for (const char* bad : {"..", "../x", "a/../../b", "a\\..\\b", "/a/..", "a\nb", "/.../", "b/..../."})
        EXPECT_FALSE(VXUPD::isSafeRelativeUrlPath(bad)) << bad;
}

TEST(UpdPathGuard, LocalFoldersStayInsideTheFolderVariables) {
    updtest::Recorder recorder;
    updtest::RecordingCallbacks callbacks(recorder, nullptr);
    // %Empty% and %Root% must not widen the check: "/etc" is refused although "/" is the value of
    // a variable.
    callbacks.settings.folderVariables = {
        {"%BaseFolder%", "/var/lib/lyr/bases"}, {"%DataFolder%", "/var/lib/lyr/data/"}, {"%Empty%", ""}, {"%Root%", "/"}};
    struct Case {
        const char* folder;
        bool accepted;
        const char* expanded;
    };
    const Case cases[] = {
        {"%BaseFolder%", true, "/var/lib/lyr/bases/"},
        {"%BaseFolder%/sub/", true, "/var/lib/lyr/bases/sub/"},
        {"%DataFolder%\\x", true, "/var/lib/lyr/data/x/"},
        {"/var/lib/lyr/bases/y", true, "/var/lib/lyr/bases/y/"},
        {"%BaseFolder%/../data2", false, "/var/lib/lyr/data2/"},
        {"%BaseFolder%/../../../etc", false, "/var/etc/"},
        {"/var/lib/lyr/basesX/", false, "/var/lib/lyr/basesX/"},
        {"/var/lib/lyr/", false, "/var/lib/lyr/"},
        {"x/../../etc", false, "../etc/"},
        {"/etc", false, "/etc/"},
        {"%Unknown%/a", false, "%Unknown%/a/"},
        {"%BaseFolder%/a\nb", false, "/var/lib/lyr/bases/a\nb/"},
    };
    for (const Case& c : cases) {
        STRING expanded;
        EXPECT_EQ(VXUPD::isSafeLocalFolder(c.folder, callbacks, &expanded), c.accepted) << c.folder;
        EXPECT_EQ(expanded.str(), c.expanded) << c.folder;
    }
    // The text begins with the value of %BaseFolder%, yet its ".." parts lead to /var/lib/x/.
    EXPECT_FALSE(VXUPD::isFolderInside("/var/lib/lyr/bases/../../x/", callbacks.settings.folderVariables));
    EXPECT_FALSE(VXUPD::isFolderInside("/anything/", {}));
}
