// EICAR, the curable sample and its cure, the warning and suspicious samples.
#include <gtest/gtest.h>

#include "kit_eicar.h"
#include "kit_file_samples.h"
#include "kit_mz.h"
#include "kit_sample_bytes.h"
#include "sample_tools.h"
#include "testsupport/tempdir.h"

namespace lyrkit {
namespace {

TEST(KitEicar, IsTheAgreedSixtyEightBytes) {
    const std::string eicar = eicarTestFile();
    ASSERT_EQ(eicar.size(), 68u);
    EXPECT_EQ(eicar.compare(0, 4, "X5O!"), 0);
    EXPECT_EQ(eicar.compare(64, 4, "H+H*"), 0);
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("e"), eicar);
    const auto sum = sampletest::run("md5sum " + sampletest::quoted(dir.file("e")));
    // md5sum prints the 32 hex digits first and the file name after them.
    EXPECT_EQ(sum.output.substr(0, 32), "44d88612fea8a8f36de82e1278abb02f");
}

TEST(KitFileSamples, CurableSampleIsCleanProgramPlusMarker) {
    const std::string clean = cleanProgram(), curable = curableSample();
    EXPECT_EQ(clean.compare(0, 2, "MZ"), 0);
    // Nothing may follow the image in the clean program, so any appended marker starts exactly at
    // the image end.
    EXPECT_EQ(mzImageEnd(clean), clean.size());
    ASSERT_EQ(curable.size(), clean.size() + kCurableMarkerSize);
    EXPECT_EQ(curable.compare(0, clean.size(), clean), 0);
    EXPECT_EQ(curable.compare(clean.size(), 24, kCurableMarkerHead), 0);
    // The marker keeps the length of the clean program as four bytes, starting eight bytes before
    // its end; a cure can tell from it where to cut.
    EXPECT_EQ(getLe32(curable, curable.size() - 8), clean.size());
}

TEST(KitFileSamples, CureRestoresTheCleanOriginalExactly) {
    const auto cured = cureCurableSample(curableSample());
    ASSERT_TRUE(cured.has_value());
    EXPECT_EQ(*cured, cleanProgram());
}

TEST(KitFileSamples, CureRefusesFilesWithoutAWholeMarker) {
    std::string wrongLength = curableSample();
    // Flips the lowest bit of the stored length, so it is off by one from where the marker starts.
    wrongLength[wrongLength.size() - 8] ^= 1;
    // One extra byte moves the marker away from the end of the file.
    std::string grown = curableSample() + "x";
    // Starts one byte inside the marker, which leaves the file a byte shorter than a whole marker.
    const std::string shortFile = curableSample().substr(cleanProgram().size() + 1);
    for (const std::string& file : {cleanProgram(), warningSample(), suspiciousSample(), wrongLength, grown, shortFile,
                                    std::string(), curableMarker(0).substr(1)})
        EXPECT_FALSE(cureCurableSample(file).has_value());
    // A stored length of 0 is valid when nothing precedes the marker. The result is an empty
    // string, which differs from the empty optional of a refusal.
    EXPECT_EQ(cureCurableSample(curableMarker(0)), std::string());  // a file that is only the marker
}

TEST(KitFileSamples, WarningSampleMatchesOnlyTheMarkerHead) {
    const std::string warning = warningSample(), curable = curableSample();
    ASSERT_EQ(warning.size(), curable.size());
    const size_t at = cleanProgram().size();
    // Program and marker head agree with the curable sample, so a search for the head alone
    // matches both.
    EXPECT_EQ(warning.compare(0, at + 24, curable, 0, at + 24), 0);
    // The 32 bytes after the head differ, which is what keeps the file from being a full match
    // while its size stays the same.
    EXPECT_NE(warning.compare(at + 24, 32, curable, at + 24, 32), 0);
}

TEST(KitFileSamples, SuspiciousSampleCarriesOnlyTheHeuristicMarker) {
    const std::string suspicious = suspiciousSample();
    EXPECT_EQ(suspicious.compare(0, cleanProgram().size(), cleanProgram()), 0);
    EXPECT_NE(suspicious.find(kSuspiciousMarker), std::string::npos);
    // Without the curable head the file can be reported only for its own marker, not as a partial
    // match of the other.
    EXPECT_EQ(suspicious.find(kCurableMarkerHead), std::string::npos);
}

}  // namespace
}  // namespace lyrkit
