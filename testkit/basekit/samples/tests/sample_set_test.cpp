// The lyrkit_samples program writes the whole set, or the named samples.
#include <filesystem>

#include <gtest/gtest.h>

#include "kit_sample_set.h"
#include "sample_tools.h"
#include "testsupport/tempdir.h"

namespace lyrkit {
namespace {

// The program is taken from the build tree, so it has to be built before these tests run.
std::string tool() { return std::string(LYR_BINARY_DIR) + "/testkit/basekit/samples/lyrkit_samples"; }

// Compares the program's output and files with what kitSamples() returns inside the test: same
// names in the same order, same bytes, same number of files.
TEST(KitSampleSet, ProgramWritesEverySample) {
    testsupport::TempDir dir;
    const std::string folder = dir.file("out/samples");
    // run() folds standard error into the output, so a stray diagnostic would also break the exact
    // comparison with the listing below.
    const auto result = sampletest::run(tool() + " " + sampletest::quoted(folder));
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<Sample> samples = kitSamples();
    std::string listing;
    for (const Sample& s : samples) {
        listing += s.fileName + "\n";
        // Comparing inside EXPECT_TRUE makes a failure print the file name instead of two binary
        // contents.
        EXPECT_TRUE(testsupport::readFile(folder + "/" + s.fileName) == s.content) << s.fileName;
    }
    EXPECT_EQ(result.output, listing);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, samples.size());  // no temporary file left behind
}

TEST(KitSampleSet, ProgramWritesOnlyNamedSamples) {
    testsupport::TempDir dir;
    const auto result = sampletest::run(tool() + " " + sampletest::quoted(dir.path().string()) + " eicar.com");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "eicar.com\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Status 2 stands for a bad command line, here an unknown name or no arguments, and status 1 for a
// target that is a plain file. The unknown name must also leave the folder empty.
TEST(KitSampleSet, UnknownNameAndUnwritableFolderFail) {
    testsupport::TempDir dir;
    EXPECT_EQ(sampletest::run(tool() + " " + sampletest::quoted(dir.path().string()) + " nosuch.bin").status, 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
    testsupport::writeFile(dir.file("plain"), "x");
    EXPECT_EQ(sampletest::run(tool() + " " + sampletest::quoted(dir.file("plain"))).status, 1);
    EXPECT_EQ(sampletest::run(tool()).status, 2);
}

// The samples share one folder, so two with the same name would overwrite each other. Starting j
// at i + 1 compares each pair once.
TEST(KitSampleSet, NamesAreUnique) {
    const auto samples = kitSamples();
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = i + 1; j < samples.size(); ++j) EXPECT_NE(samples[i].fileName, samples[j].fileName);
}

}  // namespace
}  // namespace lyrkit

namespace lyrkit {
namespace {

// Needs unzip on the path. Entries count from 0, so entry00011 is the last of the 12.
TEST(KitSampleSet, ThroughputZipIsAValidArchive) {
    testsupport::TempDir dir;
    const std::string path = dir.file("bench.zip");
    const auto made = sampletest::run(tool() + " --bench-zip " + sampletest::quoted(path) + " 12 20000");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto test = sampletest::run("unzip -t " + sampletest::quoted(path));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("data/entry00011.bin"), std::string::npos);
    const size_t size = testsupport::readFile(path).size();
    // The 12 entries hold 240,000 bytes, so the archive must lie between 168,000 and 216,000:
    // compressible, but not trivially so.
    EXPECT_GT(size, 12u * 20000u * 7 / 10);
    EXPECT_LT(size, 12u * 20000u * 9 / 10);
    // Each string is appended after the archive path as the count and size: a zero count, a
    // missing size, a count of 70000, a non-number and a negative size.
    for (const char* bad : {" 0 100", " 12", " 70000 10", " 2 x", " 2 -5"})
        EXPECT_EQ(sampletest::run(tool() + " --bench-zip " + sampletest::quoted(dir.file("b2.zip")) + bad).status, 2) << bad;
    EXPECT_EQ(sampletest::run(tool() + " --bench-zip " + sampletest::quoted(dir.path().string() + "/") + " 1 10").status, 2);
}

}  // namespace
}  // namespace lyrkit
