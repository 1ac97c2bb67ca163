// What the scan finds in archives, fixed: the kit's samples and zips of real
// text as a common archiver writes them (dynamic, fixed and stored blocks,
// every compression level, archives inside archives, true repeats and
// look-alikes of one size with the same first and last bytes). Any change in
// how archives are decoded or passed over as repeats must leave every line
// as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver_runner.h"
#include "testsupport/tempdir.h"

namespace {

// The list is compared whole and in order, so a new sample must be put at its sorted place. Paths
// run in byte order ('-' before '.', so "curable-clean.exe" precedes "curable.exe"), and an
// infected entry comes before the line of the archive that holds it. Clean entries get no line of
// their own: "eicar-and-clean.zip" shows just its infected one. The inner line of long-name.zip is
// missing here because the test checks it apart.
const char* const kExpected[] = {
        "boot-clean.img: clean",
        "boot-infected.img: infected: Lyr.Test.Boot",
        "clean-packed.lpk: clean",
        "corrupted-entry.zip: clean",
        "corrupted.exe: clean",
        "curable-clean.exe: clean",
        "curable.exe: infected: Lyr.Test.Appended",
        "cure-failed.zip/curable.exe: infected: Lyr.Test.Appended",
        "cure-failed.zip: infected: Lyr.Test.Appended",
        "deep.zip/d1/inner.zip/d2/inner.zip/d3/eicar.com: infected: Lyr.Test.EICAR",
        "deep.zip: infected: Lyr.Test.EICAR",
        "eicar-and-clean.zip/eicar.com: infected: Lyr.Test.EICAR",
        "eicar-and-clean.zip: infected: Lyr.Test.EICAR",
        "eicar-mail.mbox/eicar.com: infected: Lyr.Test.EICAR",
        "eicar-mail.mbox: infected: Lyr.Test.EICAR",
        "eicar-packed.lpk: infected: Lyr.Test.EICAR",
        "eicar.com: infected: Lyr.Test.EICAR",
        "levels.zip: clean",
        "long-name.zip: infected: Lyr.Test.EICAR",
        "multivolume.v01/eicar.com: infected: Lyr.Test.EICAR",
        "multivolume.v01: infected: Lyr.Test.EICAR",
        "multivolume.v02: clean",
        "near-twins.zip/dirty.zip/in/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.txt: infected: Lyr.Test.EICAR",
        "near-twins.zip: infected: Lyr.Test.EICAR",
        "protected-entry.zip: not fully scanned",
        "same-1.zip/x/eicar.com: infected: Lyr.Test.EICAR",
        "same-1.zip: infected: Lyr.Test.EICAR",
        "same-2.zip/x/eicar.com: infected: Lyr.Test.EICAR",
        "same-2.zip: infected: Lyr.Test.EICAR",
        "sfx-eicar.exe/eicar.com: infected: Lyr.Test.EICAR",
        "sfx-eicar.exe: infected: Lyr.Test.EICAR",
        "short.zip: clean",
        "slow.exe: clean",
        "suspicious.exe: suspicious: Lyr.Test.Suspicious",
        "text-eicar.zip/eicar.com: infected: Lyr.Test.EICAR",
        "text-eicar.zip: infected: Lyr.Test.EICAR",
        "text.zip: clean",
        "truncated.zip: not fully scanned",
        "twins.zip/one.zip/in/eicar.com: infected: Lyr.Test.EICAR",
        "twins.zip: infected: Lyr.Test.EICAR",
        "two-infected.zip/eicar.com: infected: Lyr.Test.EICAR",
        "two-infected.zip/eicar2.com: infected: Lyr.Test.EICAR",
        "two-infected.zip: infected: Lyr.Test.EICAR, Lyr.Test.EICAR",
        "warning.exe: warning: Lyr.Test.Appended",
        "zip-in-zip.zip/inner.zip/eicar.com: infected: Lyr.Test.EICAR",
        "zip-in-zip.zip: infected: Lyr.Test.EICAR",
};

// Splits at newlines. The newline that ends the text adds no empty last element, while an empty
// line in the middle is kept and would show up as a difference.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(ArchiveFindings, KitSamplesAndZipsOfRealTextKeepTheirFindings) {
    if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    testsupport::TempDir dir;
    // The closing slash lets the names in kExpected be appended as they stand, and makes d a
    // prefix that marks lines with an unshortened path.
    const std::string d = dir.path().string() + "/";
    const std::string samples = std::string(LYR_BINARY_DIR) + "/testkit/basekit/samples/lyrkit_samples";
    // The samples come first: the zip script below takes the eicar.com written here as an input.
    ASSERT_EQ(std::system((samples + " '" + d + "' > /dev/null").c_str()), 0);
    // The two patterns at the end stay outside the single quotes so that the shell expands them,
    // while the folder paths are quoted to remain one word each.
    const std::string makeZips = std::string("python3 '") + LYR_SOURCE_DIR + "/testkit/driver/tests/make_text_zips.py' '" +
                                 d + "' '" + d + "eicar.com' /usr/share/common-licenses/* /usr/share/doc/*/copyright";
    // std::system returns a wait status, not an exit code, so it is unpacked before the
    // comparison. Exit code 2 means too few texts on this machine and skips the test; another
    // non-zero result fails at the assertion below.
    const int made = std::system(makeZips.c_str());
    if (WIFEXITED(made) && WEXITSTATUS(made) == 2) GTEST_SKIP() << "fewer than 8 texts in /usr/share/common-licenses and /usr/share/doc";
    ASSERT_EQ(made, 0);

    const DriverResult report = runDriver("'" + dir.path().string() + "'");
    // Findings decide the exit status even though some samples are "not fully scanned", which
    // alone would give 3.
    EXPECT_EQ(report.status, 1);
    std::vector<std::string> expected;
    for (const char* line : kExpected) expected.push_back(d + line);
    std::vector<std::string> got, shortened;
    // rfind(d, 0) looks at position 0 only, so it is a "starts with" test. A path that was
    // shortened no longer begins with the folder and lands in the second list.
    for (const std::string& line : lines(report.out)) (line.rfind(d, 0) == 0 ? got : shortened).push_back(line);
    EXPECT_EQ(got, expected) << report.out;
    // The entry under a 500-character name is printed shortened.
    ASSERT_EQ(shortened.size(), 1u) << report.out;
    // Just a piece of the name and the verdict are checked, which leaves the exact place of the
    // shortening open.
    EXPECT_NE(shortened[0].find("/long-name-name-name"), std::string::npos);
    EXPECT_NE(shortened[0].find(": infected: Lyr.Test.EICAR"), std::string::npos);
}

}  // namespace
