// The text functions, the query lookups and URL decoding.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/querytext.h"
#include "frontend/textutils.h"

namespace {

// A malloc'd result as a text ("<null>" for none), freed.
std::string taken(char* text) {
    // The marker keeps a null result apart from an empty text, which argumentValue and replaceAll
    // return for different cases.
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
}

// Takes over the array: taken frees each entry, then the array itself goes. A null array with
// count 0 is fine.
std::vector<std::string> takenArray(char** texts, int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back(taken(texts[i]));
    std::free(texts);
    return list;
}

TEST(FrontendText, FormatStringCutsAtItsBuffer) {
    EXPECT_EQ(VXUPD::formatString("%d: %s", 12, "x"), "12: x");
    // The text is longer than the 32768-byte buffer, whose last byte is the terminator, so 32767
    // characters remain.
    const std::string longText(40000, 'q');
    EXPECT_EQ(VXUPD::formatString("%s", longText.c_str()).size(), 32767u);
}

TEST(FrontendText, EmptyTextsAndComparisons) {
    EXPECT_EQ(VXUPD::isEmptyText(nullptr), 1);
    EXPECT_EQ(VXUPD::isEmptyText(""), 1);
    EXPECT_EQ(VXUPD::isEmptyText(" "), 0);
    struct Case {
        const char* text;
        const char* other;
        int startsWith;  // sign only
        int compare;
    };
    // For abc against ab, startsWith compares two characters and gives 0, while compareTexts sees
    // the longer text and gives a positive number. Empty and null operands give -1 from both.
    const Case cases[] = {{"abc", "ab", 0, 1}, {"ab", "abc", -1, -1}, {"", "a", -1, -1}, {"a", nullptr, -1, -1},
                          {"abc", "abc", 0, 0}, {"abd", "abc", 1, 1},   {"b", "a", 1, 1}};
    // strncmp and strcmp promise only the sign of their result, not its size, so both are reduced
    // to -1, 0 or 1.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(VXUPD::startsWith(c.text, c.other)), c.startsWith) << c.text;
        EXPECT_EQ(sign(VXUPD::compareTexts(c.text, c.other)), c.compare) << c.text;
    }
}

TEST(FrontendText, ReplaceAll) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        std::string expected;
    };
    // Matches do not overlap, so aaaa holds aa twice and becomes bb. An empty replacement deletes
    // and can leave an empty text, while a null one gives null.
    const Case cases[] = {{"aaa", "a", "bb", "bbbbbb"},  {"aaa", "a", "", ""},         {"aaaa", "aa", "b", "bb"},
                          {"xyz", "a", "b", "xyz"},      {"", "a", "b", "<null>"},     {"a", "", "b", "<null>"},
                          {"a", "a", nullptr, "<null>"}, {"a.b.c", ".", "::", "a::b::c"}};
    for (const Case& c : cases)
        EXPECT_EQ(taken(VXUPD::replaceAll(c.text, c.pattern, c.replacement)), c.expected) << c.text;
}

TEST(FrontendText, ArgumentValueTakesTheFirstArgumentWithTheName) {
    char* args1[] = {(char*)"prog", (char*)"-l", (char*)"-l=x"};
    char* args2[] = {(char*)"prog", (char*)"-other", (char*)"-l=x", (char*)"-l"};
    char* args3[] = {(char*)"-l=argv0", (char*)"-x"};
    // The bare -l stands first and decides, so the later -l=x is not read.
    EXPECT_EQ(taken(VXUPD::argumentValue(3, args1, "-l")), "");
    EXPECT_EQ(taken(VXUPD::argumentValue(4, args2, "-l")), "x");
    // argv[0] is skipped, even though it begins with -l here.
    EXPECT_EQ(taken(VXUPD::argumentValue(2, args3, "-l")), "<null>");
    EXPECT_EQ(taken(VXUPD::argumentValue(3, args1, "")), "<null>");
    EXPECT_EQ(taken(VXUPD::argumentValue(4, args2, "-lx")), "<null>");
}

TEST(FrontendText, TrimCopyAndSplitTokens) {
    EXPECT_EQ(taken(VXUPD::trimCopy(" \t\r\n ")), "<null>");
    EXPECT_EQ(taken(VXUPD::trimCopy(" a b \t\n")), "a b");
    EXPECT_EQ(taken(VXUPD::trimCopy("")), "<null>");

    char** tokens = nullptr;
    // Neighbouring delimiters count as one, so the double comma gives no empty token.
    int count = VXUPD::splitTokens("a,,b;c", ",;", &tokens);
    EXPECT_EQ(takenArray(tokens, count), std::vector<std::string>({"a", "b", "c"}));
    std::string many;
    // The array grows by ten entries at a time, so 25 tokens make it grow three times, to 30.
    for (int i = 0; i < 25; ++i) many += std::to_string(i) + " ";
    count = VXUPD::splitTokens(many.c_str(), " ", &tokens);
    ASSERT_EQ(count, 25);
    EXPECT_EQ(takenArray(tokens, count).back(), "24");
    // A non-null start value shows that the call itself stores null when it finds no token.
    tokens = reinterpret_cast<char**>(1);
    EXPECT_EQ(VXUPD::splitTokens(",,,", ",", &tokens), 0);
    EXPECT_EQ(tokens, nullptr);
    EXPECT_EQ(VXUPD::splitTokens("", ",", &tokens), -1);
    EXPECT_EQ(VXUPD::splitTokens("a", "", &tokens), -1);
    EXPECT_EQ(VXUPD::splitTokens("a", ",", nullptr), -1);
}

TEST(QueryText, HexPairsAndUrlDecoding) {
    EXPECT_EQ(VXUPD::hexPairValue('4', '1'), 0x41);
    EXPECT_EQ(VXUPD::hexPairValue('f', 'F'), 0xff);
    EXPECT_EQ(VXUPD::hexPairValue('0', 'a'), 0x0a);
    const std::pair<std::string, std::string> cases[] = {
        {"a%41+b", "aA b"}, {"100%", "100%"}, {"%4", "%4"}, {"x%2", "x%2"}, {"%20%20", "  "}, {"++", "  "}, {"", ""}};
    for (const auto& c : cases) {
        // Decoding works in place, but the string keeps its old length, so c_str() is read up to
        // the new terminator: a%41+b shrinks from six characters to four.
        std::string text = c.first;
        VXUPD::urlDecode(&text[0]);
        EXPECT_EQ(std::string(text.c_str()), c.second) << c.first;
    }
}

TEST(QueryText, LookupsFindNamesWhereTheyStand) {
    VXUPD::queryText = nullptr;
    EXPECT_EQ(taken(VXUPD::queryValue("a")), "<null>");
    // A start value other than 0 shows that queryValues stores the count even without a query.
    int count = 7;
    EXPECT_EQ(VXUPD::queryValues("a", &count), nullptr);
    EXPECT_EQ(count, 0);

    VXUPD::queryText = "ab=2&a=x%20y&b.c=3&ba=4&a=5";
    EXPECT_EQ(taken(VXUPD::queryValue("a")), "x y");
    // Neither ab nor b.c is taken for b: queryValue wants the whole name.
    EXPECT_EQ(taken(VXUPD::queryValue("b")), "<null>");
    EXPECT_EQ(taken(VXUPD::queryValue("ab")), "2");
    EXPECT_EQ(taken(VXUPD::queryValue("ba")), "4");
    char** values = VXUPD::queryValues("a", &count);
    EXPECT_EQ(takenArray(values, count), std::vector<std::string>({"x y", "4", "5"}));
    EXPECT_EQ(taken(VXUPD::queryKeyName("b")), "b");
    EXPECT_EQ(taken(VXUPD::queryKeyName("ab")), "ab");
    EXPECT_EQ(taken(VXUPD::queryKeyName("zz")), "<null>");

    // Names beyond the lookups' buffers find nothing.
    const std::string longName(300, 'n');
    const std::string query = longName + "=v&" + longName + "=w";
    VXUPD::queryText = query.c_str();
    EXPECT_EQ(taken(VXUPD::queryValue(longName.c_str())), "<null>");
    EXPECT_EQ(VXUPD::queryValues(longName.c_str(), &count), nullptr);
    EXPECT_EQ(taken(VXUPD::queryKeyName(longName.c_str())), "<null>");
    // A name of 266 characters is accepted, as the last case shows; here the query holds no name
    // of exactly that length.
    EXPECT_EQ(taken(VXUPD::queryValue(std::string(266, 'n').c_str())), "<null>");
    const std::string fits(266, 'm');
    const std::string fitting = fits + "=ok";
    VXUPD::queryText = fitting.c_str();
    EXPECT_EQ(taken(VXUPD::queryValue(fits.c_str())), "ok");
    // queryText points into the local strings, so it is cleared before they are destroyed.
    VXUPD::queryText = nullptr;
}

}  // namespace
