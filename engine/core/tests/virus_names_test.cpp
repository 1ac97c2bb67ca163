/*
 * Checks how a full name is assembled from a list of lines in which leading dots borrow parts from
 * the lines above. NamesText lays the lines out in one string, and makeFullName gets only a
 * pointer into it, so earlier lines are reached by walking back. The tests cover inheritance,
 * comments, missing parts and length limits, and the helpers prevName and findCharBounded.
 */
#include "core/virus_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A names text as a base file keeps it: a newline, then NUL-terminated lines.
class NamesText {
public:
    explicit NamesText(const std::vector<std::string>& lines) {
        // A backward walk is given no start pointer, so this newline is the mark that nothing lies
        // above.
        m_text = "\n";
        for (const std::string& line : lines) {
            // Offsets are kept instead of pointers, because the text may move in memory as it
            // grows.
            m_starts.push_back(m_text.size());
            m_text += line;
            m_text.push_back('\0');
        }
    }
    const char* line(size_t i) const { return m_text.data() + m_starts[i]; }
    std::string fullName(size_t i) const {
        char destination[kFullNameMax + 1];
        return makeFullName(destination, line(i));
    }

private:
    std::string m_text;
    std::vector<size_t> m_starts;
};

TEST(VirusNames, DotsTakePartsFromTheLinesAbove) {
    // The number of dots is the number of parts taken: "..Delta" takes Virus and Trojan from the
    // line above, which itself took Virus.
    NamesText names({"Virus.Win32.Alpha", "..Beta", "..Gamma", ".Trojan", "..Delta"});
    EXPECT_EQ(names.fullName(0), "Virus.Win32.Alpha");
    EXPECT_EQ(names.fullName(1), "Virus.Win32.Beta");
    EXPECT_EQ(names.fullName(2), "Virus.Win32.Gamma");
    EXPECT_EQ(names.fullName(3), "Virus.Trojan");
    EXPECT_EQ(names.fullName(4), "Virus.Trojan.Delta");
}

TEST(VirusNames, ThreeLevelsFromOneLine) {
    NamesText names({"A.B", "..X", "...Y"});
    EXPECT_EQ(names.fullName(1), "A.B.X");
    EXPECT_EQ(names.fullName(2), "A.B.X.Y");
}

TEST(VirusNames, CommentsAreSkipped) {
    NamesText names({"Worm.Net.One", "# a comment", "..Two", "#.", "..Three"});
    EXPECT_EQ(names.fullName(2), "Worm.Net.Two");
    EXPECT_EQ(names.fullName(4), "Worm.Net.Three");
    // A comment line itself names the line above it.
    EXPECT_EQ(names.fullName(1), "Worm.Net.One");
}

TEST(VirusNames, CommentWithNothingAboveIsEmpty) {
    NamesText names({"# only a comment", "Plain"});
    EXPECT_EQ(names.fullName(0), "");
    EXPECT_EQ(names.fullName(1), "Plain");
}

TEST(VirusNames, MissingPartsAboveGiveEmptyOnes) {
    NamesText names({"Single", "..Deep"});
    // Two dots ask for two parts and "Single" has one, so the second stays empty and leaves a
    // double dot.
    EXPECT_EQ(names.fullName(1), "Single..Deep");
}

TEST(VirusNames, DotsWithoutLinesAboveStop) {
    NamesText names({"..Orphan"});
    EXPECT_EQ(names.fullName(0), "Orphan");
}

TEST(VirusNames, TooLongLineGivesAnEmptyName) {
    // A line of exactly kFullNameMax characters is kept; one more gives an empty name, not a
    // shortened one.
    NamesText names({std::string(kFullNameMax, 'a'), std::string(kFullNameMax + 1, 'b')});
    EXPECT_EQ(names.fullName(0), std::string(kFullNameMax, 'a'));
    EXPECT_EQ(names.fullName(1), "");
}

TEST(VirusNames, LongInheritedPartsStayInsideTheBuffer) {
    // Sixteen levels of 200-character parts would need far more than the
    // buffer holds; the name is cut at the front, never overflowed.
    std::string top;
    // Sixteen parts of 201 characters and the final z make 3217.
    for (int i = 0; i < 16; ++i) top += std::string(200, char('a' + i)) + ".";
    top += "z";
    NamesText names({top, std::string(16, '.') + "Tail"});
    std::string name = names.fullName(1);
    EXPECT_LE(name.size(), size_t(kFullNameMax));
    EXPECT_EQ(name.substr(name.size() - 5), ".Tail");
    // 'a' + 15 is 'p', the part next to the tail and so the last to be lost when the front is cut.
    EXPECT_EQ(name.find(std::string(129, 'p')), std::string::npos);  // parts cut to 128
}

TEST(VirusNames, PrevNameWalksBackToTheFirstLine) {
    // An empty line still counts as a line and must not be skipped.
    NamesText names({"one", "", "three"});
    EXPECT_EQ(prevName(names.line(2)), names.line(1));
    EXPECT_EQ(prevName(names.line(1)), names.line(0));
    EXPECT_EQ(prevName(names.line(0)), nullptr);
}

TEST(VirusNames, FindCharBoundedStopsAtTheEndOrTheBound) {
    const char* text = "abc.def";
    EXPECT_EQ(findCharBounded(text, '.'), text + 3);
    EXPECT_EQ(findCharBounded(text, 'x'), nullptr);
    std::string longText(600, 'a');
    // Index 513 is just out of reach and 512 is the last one examined, so 513 characters are
    // searched.
    longText[513] = '.';
    EXPECT_EQ(findCharBounded(longText.c_str(), '.'), nullptr);
    longText[512] = '.';
    EXPECT_EQ(findCharBounded(longText.c_str(), '.'), longText.c_str() + 512);
}

}  // namespace
