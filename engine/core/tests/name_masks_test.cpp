/*
 * Checks name matching at three levels: a single mask from a table of cases, the test for a
 * character range, and a list of masks tried against a file's path and name. The single-mask
 * function respects case; the list function lowers the names before matching, so its masks are
 * given in lower case.
 */
#include "core/name_masks.h"

#include <gtest/gtest.h>

#include "core/ptr_array.h"

namespace {

struct MaskCase {
    const char* string;
    const char* pattern;
    int expected;
};

void PrintTo(const MaskCase& c, std::ostream* out) {
    *out << '"' << c.string << "\" ~ \"" << c.pattern << '"';
}

class MaskMatchTable : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskMatchTable, Matches) {
    EXPECT_EQ(maskMatch(GetParam().string, GetParam().pattern), GetParam().expected)
        << GetParam().string << " ~ " << GetParam().pattern;
}

// A set without its closing bracket matches nothing here. The leading dash in "[-z]x" opens no
// range from the lowest character, so a is refused, and an excluding set still needs a character
// to match.
INSTANTIATE_TEST_SUITE_P(
    Table, MaskMatchTable,
    testing::Values(MaskCase{"a.exe", "*.exe", 1}, MaskCase{"a.exe", "*.com", 0}, MaskCase{"a", "a*b", 0},
                    MaskCase{"ab", "a*b", 1}, MaskCase{"axxb", "a*b", 1}, MaskCase{"a", "a*", 1},
                    MaskCase{"", "*", 1}, MaskCase{"", "", 1}, MaskCase{"a", "", 0}, MaskCase{"", "?", 0},
                    MaskCase{"ab", "a?", 1}, MaskCase{"a", "a?", 0}, MaskCase{"Abc", "abc", 0},
                    MaskCase{"dx", "[!a-c]x", 1}, MaskCase{"bx", "[!a-c]x", 0}, MaskCase{"ax", "[-z]x", 0},
                    MaskCase{"bx", "[abc]x", 1}, MaskCase{"dx", "[abc]x", 0}, MaskCase{"mx", "[a-cm]x", 1},
                    MaskCase{"", "[!a]", 0}, MaskCase{"", "[a]", 0}, MaskCase{"a", "[a", 0},
                    MaskCase{"b", "[!a", 0}, MaskCase{"x", "[!]", 0}, MaskCase{"file.tar.gz", "*.*.gz", 1},
                    MaskCase{"\xe9t\xe9", "[\xe0-\xff]t?", 1}),
    [](const testing::TestParamInfo<MaskCase>& info) { return "case" + std::to_string(info.index); });

TEST(NameMasks, InCharRangeUsesUnsignedOrder) {
    EXPECT_EQ(inCharRange('a', 'b', 'c'), 1);
    EXPECT_EQ(inCharRange('a', 'a', 'a'), 1);
    EXPECT_EQ(inCharRange('b', 'a', 'c'), 0);
    // As signed bytes 0xE9 would be -23, below 'a', and the range would miss it; unsigned it is
    // 233, between 97 and 255.
    EXPECT_EQ(inCharRange('a', '\xe9', '\xff'), 1);
    EXPECT_EQ(inCharRange('\0', '\0', 'a'), 1);
    EXPECT_EQ(inCharRange('\xff', 'a', 'z'), 0);
}

TEST(NameMasks, MaskListMatchesLowerCasedNames) {
    char exact[] = "/tmp/some/file.bin";
    char wild[] = "s*.exe";
    PtrArray masks;
    masks.add(exact);
    masks.add(wild);
    // The path alone matches here: it is lowered to the exact mask, while "other" fits neither
    // mask.
    EXPECT_EQ(matchesMaskList("/tmp/Some/File.bin", "other", masks), 1);
    EXPECT_EQ(matchesMaskList("/x", "sETUP.EXE", masks), 1);
    EXPECT_EQ(matchesMaskList("/x", "setup.com", masks), 0);
    // The first byte keeps its case: only the tail is lowered.
    EXPECT_EQ(matchesMaskList("/x", "Setup.exe", masks), 0);
    PtrArray none;
    EXPECT_EQ(matchesMaskList("/x", "a.exe", none), 0);
}

}  // namespace
