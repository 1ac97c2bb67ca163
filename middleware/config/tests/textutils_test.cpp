/*
 * Checks the mask matcher against a table of masks and names, then the base-name and date helpers.
 * The date checks compare absolute seconds, so they run with the time zone set to UTC and put the
 * old one back afterwards.
 */
#include "textutils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TextUtils, WildcardMasks) {
    // In a set, "]" placed first and "-" placed last are ordinary characters. A backslash makes
    // the next character literal, and a mask ending in a lone backslash matches nothing here. The
    // last rows use bytes above 0x7f, which must also work in ranges.
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"a*", "a", true},
        {"a*", "abc", true},
        {"a*", "ba", false},
        {"*.log", "x.log", true},
        {"*.log", "x.log1", false},
        {"*.log", ".log", true},
        {"[^a-c]x", "dx", true},
        {"[^a-c]x", "bx", false},
        {"[a-c]x", "bx", true},
        {"[]a]", "]", true},
        {"[]a]", "a", true},
        {"[]a]", "b", false},
        {"[a-]", "-", true},
        {"[^]a]", "b", true},
        {"[^]a]", "]", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a\\", "a\\", false},
        {"*", "", true},
        {"?", "", false},
        {"?", "x", true},
        {"**b", "aab", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xbxa", false},
        {"[ab", "a", false},  // an unclosed set matches nothing
        {"[ab", "c", false},
        {"x", "xy", false},
        {"", "", true},
        {"\xe9*", "\xe9t\xe9", true},
        {"[\xe0-\xef]", "\xe9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcardMatch(c.name, c.mask), c.match) << c.mask << " / " << c.name;
}

TEST(TextUtils, BaseNamesAndDates) {
    EXPECT_EQ(baseName("/opt/bin/prog"), "prog");
    EXPECT_EQ(baseName("prog"), "prog");
    EXPECT_EQ(baseName("/opt/bin/"), "");

    const char* tz = std::getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned.
    const std::string saved = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 14244 days after the epoch, times 86400 seconds.
    EXPECT_EQ(parseDayMonthYear("31-12-2008"), 1230681600);
    EXPECT_EQ(parseDayMonthYear("1-13-2008"), 1230768000);  // month 13: January of the next year
    EXPECT_EQ(parseDayMonthYear("15-9"), parseDayMonthYear("15-9-0"));
    if (tz) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
