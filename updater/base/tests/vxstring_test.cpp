/*
 * Pins the behaviour of the text type and of the free functions for paths, splitting, named lists
 * and variables. Most checks are tables or literal pairs of input and exact result. The variable
 * test also needs a recorder, a log and host callbacks built in that order, since each takes the
 * earlier one, and it reads the recorder to prove which names the host was asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vxstring.h"
#include "recordinghosts.h"
#include "testsupport/processes.h"

using VXUPD::STRING;

TEST(UpdString, ConstructionComparisonAndAppending) {
    // The casts choose the overload; a bare nullptr would fit both pointer constructors. A null
    // pointer of either kind counts as empty text.
    EXPECT_TRUE(STRING(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(STRING(static_cast<const wchar_t*>(nullptr)).empty());
    STRING a("ab");
    a += static_cast<const char*>(nullptr);
    EXPECT_EQ(a.str(), "ab");
    EXPECT_EQ((a + static_cast<const char*>(nullptr)).str(), "ab");
    EXPECT_TRUE(STRING("ab") == "ab");
    EXPECT_FALSE(STRING("ab") == "abc");
    EXPECT_FALSE(STRING("ab") == "AB");
    EXPECT_TRUE(STRING("ab").equalsNoCase("AB"));
    EXPECT_TRUE(STRING(L"wide") == "wide");
    EXPECT_TRUE(STRING() == static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ((STRING("a") + std::string("b") + L"c").str(), "abc");
}

TEST(UpdString, ToIntAcceptsOnlyPlainDigitsThatFit) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // 2147483647 is the largest int and 2147483648 is one too many, while the twenty-digit number
    // overflows a 64-bit long as well. Leading zeros do not mean octal: "007" is 7.
    const Case cases[] = {{"", false, 0},        {"12a", false, 0},         {"-5", false, 0},
                          {" 5", false, 0},      {"2147483648", false, 0},  {"99999999999999999999", false, 0},
                          {"0", true, 0},        {"2147483647", true, 2147483647}, {"007", true, 7}};
    for (const Case& c : cases) {
        // The marker -42 shows that a failed conversion leaves the caller's variable alone.
        int out = -42;
        EXPECT_EQ(STRING(c.text).toInt(out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -42) << c.text;
    }
}

TEST(UpdString, NormalizePathTable) {
    // "/../x" keeps its parent reference because nothing stands before it to remove. "a/.."
    // shrinks to nothing and then gets the closing slash, as the empty text does.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\dir\\sub", "C:/dir/sub/"},   {"a//b///c", "a/b/c/"},     {"x://y//z", "x://y/z/"},
        {"/a/b/../c", "/a/c/"},             {"a/../b", "b/"},           {"/../x", "/../x/"},
        {"\\\\server\\share", "\\\\server/share/"}, {"", "/"},          {"x/../../etc", "../etc/"},
        {"/a/.../b", "./b/"},               {"/a/..name/b", "name/b/"}, {"a/", "a/"},
        {"/a/b/..", "/a/"},                 {"a/..", "/"},
    };
    for (const auto& c : cases) {
        STRING path(c.first);
        path.normalizePath();
        EXPECT_EQ(path.str(), c.second) << c.first;
        // The std::string variant must give the same result as the method for every row.
        std::string plain = c.first;
        VXUPD::normalizePathString(plain);
        EXPECT_EQ(plain, c.second) << c.first;
    }
}

TEST(UpdString, WideBufferKeepsTheUnitRule) {
    const std::vector<uint16_t> abc = STRING("abc").toWideBuffer();
    ASSERT_EQ(abc.size(), 4096u);
    EXPECT_EQ(abc[0], 'a');
    EXPECT_EQ(abc[2], 'c');
    EXPECT_EQ(abc[3], 0);
    // 0xE9 has its top bit set; a sign-extending copy would give 0xFFE9 instead.
    const std::string high(1, '\xE9');
    EXPECT_EQ(STRING(high).toWideBuffer()[0], 0xE9);
    for (size_t length : {4095u, 4096u, 5000u}) {
        const std::vector<uint16_t> units = STRING(std::string(length, 'x')).toWideBuffer();
        // 4095 bytes are kept whole, but 4096 or more drop to 4094, so a longer text can yield one
        // unit less than a shorter one.
        const size_t expected = length <= 4095 ? length : 4094;
        EXPECT_EQ(units[expected - 1], 'x') << length;
        if (expected < 4096) {
            EXPECT_EQ(units[expected], 0) << length;
        }
        EXPECT_EQ(units[4095], 0) << length;
    }
}

// Empty pieces vanish at the start, middle and end, and each character of the delimiter text
// separates on its own.
TEST(UpdString, SplitAndNamedLists) {
    auto pieces = VXUPD::splitString(",a,,b,", ",");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].str(), "a");
    EXPECT_EQ(pieces[1].str(), "b");
    EXPECT_EQ(VXUPD::splitStdString("a;b,c", ",;").size(), 3u);
    EXPECT_TRUE(VXUPD::splitStdString("", ",").empty());

    VXUPD::NamedLists lists;
    EXPECT_EQ(VXUPD::namedListsText(lists), "");
    VXUPD::addNamedList(lists, "a", {"x", "y"});
    VXUPD::addNamedList(lists, "b", {});
    EXPECT_EQ(VXUPD::namedListsText(lists), "a(x, y), b");
    // This adds a second entry named "a". The lookup below still returns two values, so the first
    // entry wins, and the removal then takes out both.
    VXUPD::namedListsFromPairs(lists, {{"a", "z"}});
    std::vector<STRING> values;
    ASSERT_TRUE(VXUPD::findNamedList(lists, "a", values));
    EXPECT_EQ(values.size(), 2u);
    VXUPD::removeNamedLists(lists, "a");
    EXPECT_EQ(VXUPD::namedListsText(lists), "b");
    EXPECT_FALSE(VXUPD::findNamedList(lists, "a", values));
}

TEST(UpdString, ExpandVariablesOrderTableHostEnvironment) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    updtest::RecordingCallbacks callbacks(recorder, &log);
    // "Host" is known to the host only, while "Both" is known to the table, the host and the
    // environment, so that the order of lookup shows in the result.
    callbacks.productVariables["Host"] = "fromhost";
    callbacks.productVariables["Both"] = "host-loses";
    testsupport::ScopedEnv env("LYRUPD_TEST_ENV", "fromenv");
    testsupport::ScopedEnv both("Both", "env-loses");
    const VXUPD::VariableTable table = {{"%BaseFolder%", "/opt/%Host%"}, {"%Both%", "table"}};

    STRING text("%BaseFolder%/a/%BaseFolder%|%Host%|%LYRUPD_TEST_ENV%|%Unknown%|%Both%|50%");
    VXUPD::expandVariables(text, callbacks, table);
    // A value is never expanded again; an unknown reference stays and the rest still expands.
    EXPECT_EQ(text.str(), "/opt/%Host%/a//opt/%Host%|fromhost|fromenv|%Unknown%|table|50%");
    // The host is asked for the bare name without percent signs. 'Both' must not appear in the
    // record, because a table hit ends the lookup before the host is reached.
    EXPECT_TRUE(recorder.contains("callback: expandVariable 'Unknown' 0"));
    EXPECT_FALSE(recorder.contains("'Both'"));

    STRING percent("50%");
    VXUPD::expandVariables(percent, callbacks, table);
    EXPECT_EQ(percent.str(), "50%");

    // The value ends in one backslash and the text goes on with two slashes, so three separators
    // meet after expansion and must shrink to one.
    callbacks.settings.folderVariables = {{"%BaseFolder%", "/var/lib/bases\\"}};
    STRING folder("%BaseFolder%//sub");
    VXUPD::expandPathVariables(folder, callbacks, true);
    EXPECT_EQ(folder.str(), "/var/lib/bases/sub/");

    STRING marked("a%X%b%Y%c");
    VXUPD::removeVariables(marked, '%');
    EXPECT_EQ(marked.str(), "abc");
    // A mark without a partner is plain text and stays.
    STRING single("a%b");
    VXUPD::removeVariables(single, '%');
    EXPECT_EQ(single.str(), "a%b");
}
