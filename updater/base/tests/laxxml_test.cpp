/*
 * Fixes what the small XML parser accepts, where it stops quietly and where it throws. Most cases
 * run a document through the shared walk, which turns it into lines: depth and name, attribute
 * values as hex, and a last line for an error or a returned code. Comparing whole line lists
 * therefore also shows how far the parser came before it stopped. Further tests cover flags,
 * limits on nesting, very long unfinished input and agreement with a Python reference.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/laxxml.h"
#include "laxwalk.h"
#include "testsupport/tempdir.h"

namespace LAX = VXUPD::LAX;

namespace {

// The success flag of walkDocument is dropped here, since errors show up as lines as well.
std::vector<std::string> walk(const std::string& document) {
    std::vector<std::string> lines;
    updtest::walkDocument(document, lines);
    return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(UpdLax, DocumentsAndTheirElements) {
    // A level may end without an error: a byte order mark or a DOCTYPE at the start gives no
    // lines, and text or CDATA after a child hides the later siblings. Comments and processing
    // instructions between elements are skipped. A missing end tag at the end of input comes back
    // as code -3, while a wrong end tag throws.
    const std::pair<std::string, Lines> cases[] = {
        {"<?xml version=\"1.0\"?>\n<!-- c --> <r/>", {"0 r"}},
        {"\xEF\xBB\xBF<r/>", {}},
        {"<!DOCTYPE r><r/>", {}},
        {"<a/>", {"0 a"}},
        {"<a></a>", {"0 a"}},
        {"<a></b>", {"0 a", "error XML:ending tag not found"}},
        {"<a></a >", {"0 a"}},
        {"<a></ a>", {"0 a", "error XML:invalid syntax"}},
        {"<a>", {"0 a", "error -3"}},
        {"<a b='1'", {"error XML:ending tag not found"}},
        {"<r><a/>text<b/></r>", {"0 r", "1 a"}},
        {"<r><a/><!-- c --><?p?><b/></r>", {"0 r", "1 a", "1 b"}},
        {"<r><a/><![CDATA[x]]><b/></r>", {"0 r", "1 a"}},
        {"<r><!DOCTYPE x></r>", {"0 r", "error XML:invalid entity"}},
        {"<r>< </r>", {"0 r", "error XML:invalid entity"}},
        {"<r/><!DOCTYPE x>", {"0 r"}},
        {"<r><!-- x -- y --></r>", {"0 r"}},
        {"<r><!-- never closed </r>", {"0 r", "error XML:invalid syntax"}},
        {"<r><?pi never closed </r>", {"0 r", "error XML:invalid syntax"}},
        {"<\xC3\x80/>", {"error XML:invalid syntax"}},
        {"<a\xC3\xB7-.1:/>", {"0 a\xC3\xB7-.1:"}},
        {"<a\xC3\x80/>", {"error XML:invalid syntax"}},
        {"<r><a><b/></a><c/></r>", {"0 r", "1 a", "2 b", "1 c"}},
        {"<", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.first), c.second) << c.first;
}

// Values are shown as hex bytes, so '1' reads as 31 and decoded entities can be checked byte by
// byte.
TEST(UpdLax, Attributes) {
    // The five named entities and numeric ones are decoded to UTF-8: &#xE9; gives c3a9 and &#x800;
    // gives e0a080. &#x10000; adds no bytes at all. Text that is not a valid entity, such as
    // &nbsp;, &#0; or &#X41; with a capital X, stays as written. A '>' inside a value is an error,
    // and a repeated name is kept twice.
    const std::pair<std::string, Lines> cases[] = {
        {"<a b='1' c='2'/>", {"0 a b=31 c=32"}},
        {"<a b = '1'/>", {"0 a b=31"}},
        {"<a b='\"' c=\"'\"/>", {"0 a b=22 c=27"}},
        {"<a b='1'c='2'/>", {"error XML:invalid syntax"}},
        {"<a b=1/>", {"error XML:invalid syntax"}},
        {"<a b='x>y'/>", {"error XML:invalid syntax"}},
        {"<a b/>", {"error XML:invalid syntax"}},
        {"<a \xC3\x80='1'/>", {"error XML:invalid syntax"}},
        {"<a b='' b='2'?>", {"0 a b= b=32", "error -3"}},
        {"<a b='&lt;&gt;&amp;&apos;&quot;'/>", {"0 a b=3c3e262722"}},
        {"<a b='&#65;&#x41;&#xE9;&#x10000;'/>", {"0 a b=4141c3a9"}},
        {"<a b='&nbsp;&#0;&#X41;&#x;&#;&a;&#12a;&' c='&#x7FF;&#x800;'/>",
         {"0 a b=266e6273703b2623303b26235834313b2623783b26233b26613b26233132613b26 c=dfbfe0a080"}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.first), c.second) << c.first;

    // Names that differ in case are separate attributes, and a name without a match returns the
    // given default.
    const std::string document = "<a Key='v' key='w'/>";
    LAX::Parser parser(document.data(), document.data() + document.size());
    LAX::Element element;
    ASSERT_EQ(parser.readElement(element), 0);
    LAX::Attributes attributes;
    EXPECT_EQ(element.readAttributes(attributes), 0);
    EXPECT_EQ(attributes.get("Key", "none"), "v");
    EXPECT_EQ(attributes.get("KEY", "none"), "none");
}

TEST(UpdLax, FlagsAndCodes) {
    const std::string document = " text <a><b/></a>";
    LAX::Parser parser(document.data(), document.data() + document.size());
    LAX::Element element;
    // Text in front of the first element is no error by default: the call returns 1 and leaves a
    // zero element, for which reading the end tag still succeeds. With RequireElement the same
    // place in the input throws.
    EXPECT_EQ(parser.readElement(element), 1);
    EXPECT_TRUE(element.isZero());
    EXPECT_EQ(parser.readEndTag(element), 0);
    EXPECT_THROW(parser.readElement(element, LAX::RequireElement), LAX::XmlException);

    const std::string named = "<a><b/></a>";
    LAX::Parser checked(named.data(), named.data() + named.size());
    try {
        checked.readElement(element, LAX::CheckName, "b");
        FAIL() << "a wrong name was accepted";
    } catch (const LAX::XmlException& error) {
        EXPECT_STREQ(error.what(), "XML:invalid tag name");
        // The exception carries the numeric code beside the text, so callers can tell failures
        // apart without comparing strings.
        EXPECT_EQ(error.code(), -4);
    }
    LAX::Parser whole(named.data(), named.data() + named.size());
    // ReadContent takes in everything up to and including the matching end tag, so the parser ends
    // at the last byte of the document.
    EXPECT_EQ(whole.readElement(element, LAX::CheckName | LAX::ReadContent, "a"), 0);
    EXPECT_EQ(whole.position(), named.data() + named.size());
    EXPECT_STREQ(LAX::errorText(-6), "XML:invalid ending tag");
    EXPECT_STREQ(LAX::errorText(0), "XML:OK");
    EXPECT_STREQ(LAX::errorText(-9), "XML:unknown error");
}

// Recursion and scanning must stay bounded for hostile sizes: 200000 nested elements, and about
// ten million characters without an end.
TEST(UpdLax, DeepOrEndlessInputEndsInAnErrorQuickly) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    const auto started = std::chrono::steady_clock::now();
    Lines lines = walk(deep);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "error XML:invalid syntax");
    // One line for each level up to the limit, then the error line for the level that goes too
    // deep.
    EXPECT_EQ(lines.size(), LAX::kDefaultMaxDepth + 1);

    // Skipping content is bounded the same way.
    LAX::Parser parser(deep.data(), deep.data() + deep.size());
    LAX::Element element;
    EXPECT_THROW(parser.readElement(element, LAX::ReadContent), LAX::XmlException);

    // A bound of its own, and nesting up to the bound is fine.
    std::string fine;
    for (int i = 0; i < 10; ++i) fine += "<a>";
    for (int i = 0; i < 10; ++i) fine += "</a>";
    // The bound is inclusive: ten levels pass with 10 and fail with 9.
    LAX::Parser bounded(fine.data(), fine.data() + fine.size(), 10);
    EXPECT_EQ(bounded.readElement(element, LAX::ReadContent), 0);
    LAX::Parser tooTight(fine.data(), fine.data() + fine.size(), 9);
    EXPECT_THROW(tooTight.readElement(element, LAX::ReadContent), LAX::XmlException);

    const std::string open = "<a " + std::string(10 << 20, 'x');
    lines = walk(open);
    EXPECT_EQ(lines, Lines{"error XML:ending tag not found"});
    // Every dash could begin the closing "-->", which makes this a hard case for a scan that
    // starts over after each near match.
    const std::string comment = "<r><!--" + std::string(10 << 20, '-');
    lines = walk(comment);
    EXPECT_EQ(lines.back(), "error XML:invalid syntax");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The time is recorded in the test report but not asserted, so a slow machine does not fail
    // the test.
    RecordProperty("seconds", std::to_string(seconds));
}

// The script writes numbered pairs of a document and its expected lines into the temporary folder,
// and the walk must reproduce each one exactly.
TEST(UpdLax, GeneratedDocumentsReadLikeElementTree) {
    testsupport::TempDir dir;
    const std::string command = "python3 " + std::string(LYR_SOURCE_DIR) + "/updater/base/tests/lax_reference.py " +
                                dir.path().string() + " 500 142";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The count must agree with the 500 passed to the script, or files would be skipped or not
    // found.
    for (int n = 0; n < 500; ++n) {
        const std::string base = dir.file("doc_" + std::to_string(n));
        Lines lines;
        ASSERT_TRUE(updtest::walkDocument(testsupport::readFile(base + ".xml"), lines)) << base;
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        EXPECT_EQ(text, testsupport::readFile(base + ".expected")) << base;
    }
}
