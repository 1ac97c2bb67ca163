// The kit's sites command: the sites of a file, their order for the settings'
// region, and counted draws over a fixed clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_signer.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"
#include "transport_rig.h"

using testsupport::writeFile;

namespace {

// Runs the kit's sites command with the settings and sites.xml paths of the temp folder, which is
// also its working folder. The test must write both files first; extra holds key=value arguments
// that go after the two paths.
testsupport::ProgramRun runSites(testsupport::TempDir& run, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {transporttest::kitProgram(), "sites", run.file("settings"), run.file("sites.xml")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testsupport::ProgramOptions options;
    options.folder = run.path().string();
    return testsupport::runProgram(argv, options);
}

TEST(KitSites, ListsAndOrdersTheSitesOfASignedFile) {
    testsupport::TempDir run;
    writeFile(run.file("settings"), "region=eu\n");
    // The two site2 entries pull in opposite directions: the "*" one has weight 9, the EU one only
    // 1. The expected url lines still put the EU site first, so a region match outranks weight,
    // and "eu" in the settings matches "EU" here. The entry without diff_url is listed with
    // diffs/.
    const std::string xml = "<UpdaterSettingsSection><sites_list>"
                            "<site2 url=\"http://star.example\" region=\"*\" weight=\"9\"/>"
                            "<site2 url=\"http://eu.example\" region=\"EU\" weight=\"1\" diff_url=\"d/\"/>"
                            "<site url=\"http://old.example\" region=\"*\" weight=\"2\"/>"
                            "</sites_list></UpdaterSettingsSection>";
    const std::vector<uint8_t> content(xml.begin(), xml.end());
    const std::vector<uint8_t> signedContent = lyrkit::signData(content, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    writeFile(run.file("sites.xml"), std::string(signedContent.begin(), signedContent.end()));

    auto result = runSites(run, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "site http://star.example|*|9|diffs/\nsite http://eu.example|EU|1|d/\nread 1\n"
              "url http://eu.example\nurl http://star.example\n");
    // With old=1 the same file yields its site element instead of the two site2 ones.
    result = runSites(run, {"old=1"});
    EXPECT_EQ(result.out, "site http://old.example|*|2|diffs/\nread 1\nurl http://old.example\n");
}

TEST(KitSites, FallbackAndDrawsOverTheBuiltInSetting) {
    testsupport::TempDir run;
    writeFile(run.file("settings"), "region=eu\n");
    writeFile(run.file("sites.xml"), "<sites_list/>");  // unsigned
    auto result = runSites(run, {});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("XML sites file has wrong signature"), std::string::npos) << result.err;
    // The unsigned file is still in place, so this run succeeds through the fallback to the
    // hardcodedSite values.
    result = runSites(run, {"fallback=1", "hardcodedSite=http://127.0.0.1:9/one,1",
                            "hardcodedSite=http://127.0.0.1:9/three,3", "clock=1700000000", "draws=4000"});
    EXPECT_EQ(result.status, 0) << result.err;
    const size_t one = result.out.find("first http://127.0.0.1:9/one|");
    const size_t three = result.out.find("first http://127.0.0.1:9/three|");
    // These have to be asserts, because the count below is parsed from the position found here.
    ASSERT_NE(one, std::string::npos) << result.out;
    ASSERT_NE(three, std::string::npos) << result.out;
    const int ones = std::atoi(result.out.c_str() + result.out.find('|', one) + 1);
    // Shares that followed the 1 and 3 after the commas would put "one" first about 1000 times in
    // 4000. The accepted 1800 to 2200 means an even split.
    EXPECT_NEAR(ones, 2000, 200) << result.out;
}

}  // namespace
