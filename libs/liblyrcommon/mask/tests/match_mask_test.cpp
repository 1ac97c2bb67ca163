/*
 * Checks wildcardMatch() and matchMask(), which take the name first and the mask second, with a
 * table of single cases, a few star cases, random masks compared against a recursive matcher, and
 * an upper bound on counted steps. The recursive matcher hands each class, escape and "?" back to
 * wildcardMatch() one character at a time. The random comparison therefore tests how stars and
 * sequences combine, while the meaning of a single token rests on the table.
 */
#include "mask/match_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(MatchMask, TableOfMasks) {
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
    EXPECT_TRUE(wildcardMatch("", "*"));
    EXPECT_TRUE(wildcardMatch("abc", "*"));
    EXPECT_TRUE(matchMask("abc", "**"));
    EXPECT_FALSE(matchMask("", "?*"));
}

}  // namespace

namespace {

// The plain recursive matcher the iterative one must agree with: every
// position a star can end at is tried in turn.
bool referenceMatch(const char* name, const char* mask) {
    for (;;) {
        if (*mask == '\0') return *name == '\0';
        // Once the name is used up only a star can still match. The token branch below relies on
        // this, because it may then take *name as a real character.
        if (*name == '\0' && *mask != '*') return false;
        if (*mask == '*') {
            while (*mask == '*') ++mask;
            if (*mask == '\0') return true;
            for (; *name != '\0'; ++name)
                if (referenceMatch(name, mask)) return true;
            // The empty tail of the name needs no try: the mask left here starts with something
            // other than a star, which needs a character.
            return false;
        }
        if (*mask == '[' || *mask == '\\' || *mask == '?') {
            // One token through the real matcher: a mask made of it alone.
            const char* end = mask + 1;
            // A backslash at the end of the mask is a token of one character, so that end does not
            // step over the terminator.
            if (*mask == '\\') end = mask[1] ? mask + 2 : mask + 1;
            if (*mask == '[') {
                end = mask + 1;
                if (*end == '^') ++end;
                // A "]" directly after "[" or "[^" is a member of the class, not its end: "[]a]"
                // is one token of four characters.
                if (*end == ']') ++end;
                while (*end && *end != ']') ++end;
                if (*end == ']') ++end;
            }
            std::string token(mask, end);
            char one[2] = {*name, '\0'};
            if (!wildcardMatch(one, token.c_str())) return false;
            mask = end;
            ++name;
            continue;
        }
        if (*mask != *name) return false;
        ++mask;
        ++name;
    }
}

}  // namespace

TEST(MatchMask, AgreesWithTheExhaustiveMatcher) {
    // The pieces are joined without separators, so they also form new tokens: "[a-" followed by
    // "]" becomes the closed class "[a-]", while at the end of the mask it stays unclosed.
    const char pieces[][5] = {"a", "b", "?", "*", "**", "[ab]", "[^a]", "\\a", "\\*", "[a-", "-", "]"};
    const char letters[] = "ab*-]";
    // The fixed seed gives the same masks and names on each run, so a failing round can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes 15 bits from the upper half, as the low bits of such a generator repeat after
        // short periods.
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string mask, name;
        for (unsigned i = next() % 7; i > 0; --i) mask += pieces[next() % (sizeof pieces / sizeof pieces[0])];
        for (unsigned i = next() % 9; i > 0; --i) name += letters[next() % 5];
        ASSERT_EQ(wildcardMatch(name.c_str(), mask.c_str()), referenceMatch(name.c_str(), mask.c_str()))
            << "name '" << name << "' mask '" << mask << "'";
    }
}

TEST(MatchMask, CraftedNamesCostAtMostLengthTimesMask) {
    const std::string name(200, 'a');
    const std::string mask = "*a*a*a*a*a*a*a*b";
    MaskMatchSteps::reset();
    EXPECT_FALSE(wildcardMatch(name.c_str(), mask.c_str()));
    // With 200 letters and a mask of 17 characters the limit is 2 * 201 * 18 = 7236 steps. Trying
    // every combination of star positions would go far beyond that, since the missing "b" makes
    // each of them fail.
    EXPECT_LE(MaskMatchSteps::count(), 2 * (name.size() + 1) * (mask.size() + 1));
    MaskMatchSteps::reset();
    EXPECT_TRUE(matchMask((name + "b").c_str(), mask.c_str()));
    EXPECT_LE(MaskMatchSteps::count(), 2 * (name.size() + 2) * (mask.size() + 1));
}
