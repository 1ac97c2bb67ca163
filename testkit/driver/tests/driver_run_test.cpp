/*
 * Runs the built driver through runDriver on files in a temporary folder and checks both the
 * printed lines and the exit status: 0 for clean, 1 for findings, 2 for unusable arguments, 3 when
 * something was not scanned. One test uses plain, missing and unreadable paths. The other has the
 * kit write its samples, scans them, and then cures one in place. Its steps depend on that order,
 * since the cure changes the file that the first scan must still find infected.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver_runner.h"
#include "testsupport/tempdir.h"

namespace {

TEST(DriverRun, CleanFilesExitZeroAndErrorsAreNamed) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("a.txt"), "nothing to see here\n");
    testsupport::writeFile(dir.file("b.bin"), std::string(3000, 'x'));
    DriverResult clean = runDriver("'" + dir.path().string() + "'");
    EXPECT_EQ(clean.status, 0) << clean.out;
    // The whole output is compared, so the order of the two lines and the absence of others are
    // checked too.
    EXPECT_EQ(clean.out, dir.file("a.txt") + ": clean\n" + dir.file("b.bin") + ": clean\n");

    DriverResult missing = runDriver("'" + dir.file("absent") + "'");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, dir.file("absent") + ": not scanned: File not found\n");

    // A folder that cannot be listed is no clean folder.
    std::filesystem::create_directory(dir.file("closed"));
    testsupport::writeFile(dir.file("closed/c.txt"), "hidden\n");
    ::chmod(dir.file("closed").c_str(), 0);
    // Root can read the folder in spite of mode 0, so the check is left out when access still
    // succeeds.
    if (::access(dir.file("closed").c_str(), R_OK) != 0) {
        DriverResult closed = runDriver("'" + dir.path().string() + "'");
        EXPECT_EQ(closed.status, 3) << closed.out;
        EXPECT_NE(closed.out.find(dir.file("closed") + ": not scanned: "), std::string::npos) << closed.out;
        // One closed folder must not keep its neighbours from being scanned.
        EXPECT_NE(closed.out.find(dir.file("a.txt") + ": clean\n"), std::string::npos) << closed.out;
    }
    ::chmod(dir.file("closed").c_str(), 0700);

    EXPECT_EQ(runDriver("").status, 2);
    EXPECT_EQ(runDriver("--bases '" + dir.file("nobases") + "' '" + dir.file("a.txt") + "'").status, 2);
}

}  // namespace

namespace {

TEST(DriverRun, TheKitSamplesReadAsAUserExpects) {
    testsupport::TempDir dir;
    const std::string samples = std::string(LYR_BINARY_DIR) + "/testkit/basekit/samples/lyrkit_samples";
    ASSERT_EQ(std::system((samples + " '" + dir.path().string() + "' > /dev/null").c_str()), 0);
    const std::string d = dir.path().string() + "/";

    DriverResult report = runDriver("'" + dir.path().string() + "'");
    EXPECT_EQ(report.status, 1);
    // The newline is part of the search, so a line with something added after the verdict does not
    // match.
    for (const std::string& line :
         {d + "eicar.com: infected: Lyr.Test.EICAR", d + "curable.exe: infected: Lyr.Test.Appended",
          d + "warning.exe: warning: Lyr.Test.Appended", d + "suspicious.exe: suspicious: Lyr.Test.Suspicious",
          d + "curable-clean.exe: clean", d + "eicar-and-clean.zip/eicar.com: infected: Lyr.Test.EICAR",
          d + "eicar-and-clean.zip: infected: Lyr.Test.EICAR", d + "eicar-mail.mbox: infected: Lyr.Test.EICAR",
          d + "eicar-packed.lpk: infected: Lyr.Test.EICAR", d + "clean-packed.lpk: clean"})
        EXPECT_NE(report.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << report.out;
    // Shows that the infected sample is really longer than its clean twin, so the equality after
    // the cure means that bytes were removed.
    EXPECT_EQ(testsupport::readFile(d + "curable.exe").size() > testsupport::readFile(d + "curable-clean.exe").size(),
              true);

    DriverResult cure = runDriver("--cure '" + d + "curable.exe'");
    // A cured file still counts as a finding, hence 1 and not 0; the new scan below then gives 0.
    EXPECT_EQ(cure.status, 1);
    EXPECT_EQ(cure.out, d + "curable.exe: cured: Lyr.Test.Appended\n");
    EXPECT_EQ(testsupport::readFile(d + "curable.exe"), testsupport::readFile(d + "curable-clean.exe"));
    EXPECT_EQ(runDriver("'" + d + "curable.exe'").status, 0);
}

}  // namespace
