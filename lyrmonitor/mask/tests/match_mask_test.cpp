/*
 * Pins down the mask syntax with a table of names, masks and expected results, run through
 * matchMask(). A second test calls wildcardMatch() directly, because matchMask() answers "*"
 * before the general matcher sees it. Together they hold both routes to the same answers.
 */
#include "lyrmonitor/mask/match_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(MatchMask, TableOfMasks) {
    // C++ resolves its own escapes first: "\\*" is the two-character mask of a backslash and a
    // star, which matches a literal star. Matching covers the whole name, so "ab" fails against
    // "?".
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"anything/at/all", "*", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"a", "?", true},
        {"ab", "?", false},
        {"/", "?", true},
        {"file1.txt", "file?.txt", true},
        {"file.txt", "file?.txt", false},
        {"FILE1.TXT", "file?.txt", false},  // case counts
        {"b", "[abc]", true},
        {"d", "[abc]", false},
        {"d", "[^abc]", true},
        {"a", "[^abc]", false},
        {"]", "[]a]", true},
        {"a", "[]a]", true},
        {"b", "[]a]", false},
        {"]", "[^]a]", false},
        {"x", "[^]a]", true},
        {"-", "[-a]", true},
        {"-", "[a-]", true},
        {"b", "[a-]", false},
        {"-", "[^-a]", false},
        {"m", "[a-z]", true},
        {"M", "[a-z]", false},
        {"d", "[a-c-e]", true},  // the range's end starts the next one
        {"f", "[a-c-e]", false},
        {"5", "[0-9x]", true},
        {"x", "[0-9x]", true},
        {"\xe9", "[a-z]", false},  // bytes compare signed
        {"\xe9", "[\x80-\xff]", true},
        {"a", "[abc", false},  // unclosed class
        {"*", "\\*", true},
        {"a", "\\*", false},
        {"?", "\\?", true},
        {"a\\", "a\\", false},  // a backslash that ends the mask
        {"a/b/c.exe", "*.exe", true},  // stars cross "/"
        {"a/b/c.exe", "a*c.exe", true},
        {"abc", "abc*", true},  // at the end: the rest, also nothing
        {"ab", "abc*", false},
        {"abc", "a**c", true},
        {"abcbc", "*bc", true},
        {"abd", "*bc", false},
        {"", "a*", false},
        {"x", "x*", true},
        {"/data/sub", "/data/*", true},
        {"readme.txt", "*.[tT][xX][tT]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchMask(c.name, c.mask), c.match) << "name '" << c.name << "' mask '" << c.mask << "'";
}

TEST(MatchMask, OnlyTheWholeStarMaskShortCuts) {
    // These two reach the star case inside wildcardMatch(), which must agree with the shortcut,
    // also for an empty name.
    EXPECT_TRUE(wildcardMatch("", "*"));
    EXPECT_TRUE(wildcardMatch("abc", "*"));
    // Two stars are not equal to "*", so this mask takes the general route, where a run of stars
    // counts as one.
    EXPECT_TRUE(matchMask("abc", "**"));
    // The "?" still needs a character, so an empty name fails before the star is reached.
    EXPECT_FALSE(matchMask("", "?*"));
}

}  // namespace
