/*
 * Checks the text of set files: line ends, the ignored lines and the bytes written to disk.
 */
#include <gtest/gtest.h>

#include "set_writer.h"
#include "testsupport/tempdir.h"

namespace {

TEST(SetWriterTest, LinesEndAsAsked) {
    EXPECT_EQ(basekit::setFileText({"a.oxm", "b.oxm"}, "\r\n"), "a.oxm\r\nb.oxm\r\n");
    EXPECT_EQ(basekit::setFileText({"a.oxm"}), "a.oxm\n");
}

TEST(SetWriterTest, DecoratedSetPutsIgnoredLinesBetweenTheBases) {
    std::vector<std::string> lines = basekit::setFileLines({"a.oxm", "b.oxm"});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0][0], ';');
    EXPECT_EQ(lines[1], "a.oxm");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3][0], ' ');
    EXPECT_EQ(lines[4][0], ';');
    EXPECT_EQ(lines[5], "b.oxm");
    // Undecorated, the two bases get just the leading comment line.
    EXPECT_EQ(basekit::setFileLines({"a.oxm", "b.oxm"}, false).size(), 3u);
}

TEST(SetWriterTest, WritesTheFile) {
    testsupport::TempDir dir;
    ASSERT_TRUE(basekit::writeSetFile(dir.file(basekit::kMainSet), {"x.oxm"}, "\n\r"));
    // The name is spelled out here so that a change to kMainSet shows up as a failure.
    EXPECT_EQ(testsupport::readFile(dir.file("oxr.set")), "x.oxm\n\r");
}

}  // namespace
