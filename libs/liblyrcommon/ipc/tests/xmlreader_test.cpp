/*
 * Parses message texts into Response objects and checks the kind, name, error and values that
 * result, or the exception and its wording. Broken structure surfaces as ipc::Exception, while bad
 * numbers and misplaced items surface as Boost exceptions, and callers see that difference. Short
 * cases go through parseBody, which wraps a fragment in a valid event, and refusals through
 * parseFailure. The later tests bound what a hostile text can cost in memory and nesting.
 */
#include <boost/lexical_cast.hpp>
#include <boost/variant/get.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "ipc/response.h"
#include "ipc/xmlreader.h"
#include "ipc_test_util.h"
#include "testsupport/tempdir.h"

using ipc::Value;
using ipctest::kDeclaration;
using ipctest::messageText;

namespace {

// Exceptions pass through to the caller, which lets tests wrap the call in EXPECT_THROW.
Response parseBody(const std::string& body) {
    return Response(messageText(body));
}

// Catches only ipc::Exception. A boost::bad_lexical_cast or boost::bad_get passes through and
// fails the calling test instead of being reported as text.
std::string parseFailure(const std::string& xml) {
    try {
        Response r(xml);
    } catch (const ipc::Exception& e) {
        return e.what();
    }
    return "(no ipc::Exception)";
}

TEST(IpcXmlReader, ReadsTheWrittenEvent) {
    // The declaration names UTF-16 although the string holds one byte per character, so the reader
    // must not decode by that name.
    const Response r(kDeclaration + "<ipc error=\"\" name=\"monitor_start\" type=\"event\"/>");
    EXPECT_TRUE(r.isEvent());
    EXPECT_EQ(r.name, "monitor_start");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.values.empty());
}

TEST(IpcXmlReader, LenientLayouts) {
    // All forms carry the same message. They vary attribute order, unknown attributes, blanks,
    // comments, stray text, processing instructions and the long form of an empty element.
    const std::string forms[] = {
        "<ipc error=\"e\" name=\"m\" type=\"answer\"><int value=\"1\"/></ipc>",
        "<ipc type=\"answer\" extra=\"1\" name=\"m\" error=\"e\"><int other=\"x\" value=\"1\"/></ipc>",
        kDeclaration + "\n<!-- note -->\n<ipc error=\"e\" name=\"m\" type=\"answer\">\n  <int value=\"1\"/>\n</ipc>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ipc error=\"e\" name=\"m\" type=\"answer\">text<int value=\"1\"/></ipc>",
        "<ipc error=\"e\" name=\"m\" type=\"answer\"><?pi data?><int value=\"1\"></int></ipc>",
    };
    for (const std::string& xml : forms) {
        const Response r(xml);
        EXPECT_TRUE(r.isAnswer()) << xml;
        EXPECT_EQ(r.name, "m");
        EXPECT_EQ(r.error, "e");
        // Stops the test when the count is wrong, since the next line indexes the first value.
        ASSERT_EQ(r.values.size(), 1u) << xml;
        EXPECT_EQ(r[0].as<int>(), 1);
    }
}

TEST(IpcXmlReader, RootFailuresCarryTheirTexts) {
    // The type is matched with its case, so "Event" is refused. The last two texts come from the
    // value type: a bare value inside a struct is appended, and an item inside an array is
    // inserted, so each meets the wrong container.
    const std::pair<std::string, std::string> cases[] = {
        {"<ipc name=\"m\" type=\"event\"/>", "Response: Bad string to parse (no 'error' attribute)"},
        {"<ipc error=\"\" type=\"event\"/>", "Response: Bad string to parse (no 'name' attribute)"},
        {"<ipc error=\"\" name=\"m\"/>", "Response: Bad string to parse (no 'type' attribute)"},
        {"<ipc error=\"\" name=\"m\" type=\"Event\"/>", "Invalid type of Response: Event"},
        {"<msg error=\"\" name=\"m\" type=\"event\"/>", "Response: Bad string to parse (wrong start tag 'msg')"},
        {messageText("<int/>"), "Response: Bad string to parse (no 'value' attribute)"},
        {messageText("<struct><item><int value=\"1\"/></item></struct>"),
         "Response: Bad string to parse (no 'name' attribute)"},
        {messageText("<binary>YW<string value=\"x\"/></binary>"), "no any subelements in binary allowed"},
        {messageText("<struct><int value=\"1\"/></struct>"), "Failed to insert into non Array"},
        {messageText("<array><item name=\"x\"><int value=\"1\"/></item></array>"), "Failed to insert into non Struct"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFailure(c.first), c.second) << c.first;
}

// The wording is left to the parser. What counts is that its errors arrive as ipc::Exception with
// some text.
TEST(IpcXmlReader, MalformedXmlFailsWithTheParsersMessage) {
    for (const char* xml : {"", "<ipc error=\"\" name=\"m\" type=\"event\">", "<ipc error=\"\" name=\"m\" type=\"event\"/><x/>",
                            "not xml at all", "<ipc error=\"&bogus;\" name=\"m\" type=\"event\"/>"}) {
        const std::string text = parseFailure(xml);
        EXPECT_NE(text, "(no ipc::Exception)") << xml;
        EXPECT_FALSE(text.empty()) << xml;
    }
}

TEST(IpcXmlReader, ScalarKinds) {
    // YWJj is already the complete Base64 of abc; the = after it adds no byte.
    const Response r = parseBody(
        "<bool value=\"1\"/><int value=\"-5\"/><timet value=\"1000\"/><int64 value=\"9000000000\"/>"
        "<double value=\"2.5e-3\"/><string value=\"s\"/><binary>YWJj=</binary>");
    ASSERT_EQ(r.values.size(), 7u);
    EXPECT_TRUE(r[0].as<bool>());
    EXPECT_EQ(r[1].as<int>(), -5);
    EXPECT_EQ(r[2].as<long>(), 1000L);
    // A timet value is stored as long, and reading it as int is refused even though 1000 would
    // fit.
    EXPECT_THROW(r[2].as<int>(), ipc::Exception);
    EXPECT_EQ(r[3].as<long long>(), 9000000000LL);
    EXPECT_EQ(r[4].as<double>(), 2.5e-3);
    EXPECT_EQ(r[5].as<std::string>(), "s");
    EXPECT_EQ(r[6].as<ipc::Binary>(), ipc::Binary(std::string("abc")));
}

// Only the first character decides, so "10" and "1x" are true while the word "true" is false.
TEST(IpcXmlReader, BoolIsTrueExactlyWhenTheTextStartsWithOne) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"10", true}, {"1x", true}, {"0", false}, {"", false}, {"true", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseBody(std::string("<bool value=\"") + c.first + "\"/>")[0].as<bool>(), c.second) << c.first;
}

TEST(IpcXmlReader, NumbersMustBeWholeAndInRange) {
    EXPECT_EQ(parseBody("<int value=\"+5\"/>")[0].as<int>(), 5);
    EXPECT_EQ(parseBody("<int value=\"007\"/>")[0].as<int>(), 7);
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied only after the literal has its type.
    EXPECT_EQ(parseBody("<int value=\"-2147483648\"/>")[0].as<int>(), -2147483647 - 1);
    EXPECT_EQ(parseBody("<int64 value=\"-9223372036854775808\"/>")[0].as<long long>(), INT64_MIN);
    EXPECT_EQ(parseBody("<double value=\"+.5E1\"/>")[0].as<double>(), 5.0);
    // Blanks, hexadecimal, a decimal comma and the words for infinity and not-a-number are
    // refused. A timet stops at the 32-bit limit as well: 2147483648 fails although a 64-bit long
    // could hold it.
    const char* bad[] = {
        "<int value=\" 5\"/>", "<int value=\"5 \"/>", "<int value=\"\"/>", "<int value=\"2147483648\"/>",
        "<int value=\"0x10\"/>", "<int value=\"1.0\"/>", "<timet value=\"2147483648\"/>",
        "<int64 value=\"9223372036854775808\"/>", "<double value=\"nan\"/>", "<double value=\"inf\"/>",
        "<double value=\"-Infinity\"/>", "<double value=\"1e\"/>", "<double value=\".\"/>", "<double value=\"1e400\"/>",
        "<double value=\"0x1p3\"/>", "<double value=\"1,5\"/>",
    };
    for (const char* body : bad) EXPECT_THROW(parseBody(body), boost::bad_lexical_cast) << body;
}

TEST(IpcXmlReader, ContainerSemantics) {
    // Both values are inserted under the name "a", and the second replaces the first, leaving one
    // member with the value 2.
    const Response a = parseBody("<struct><item name=\"a\"><int value=\"1\"/><int value=\"2\"/></item></struct>");
    EXPECT_EQ(a[0].size(), 1);
    EXPECT_EQ(a[0].member("a").as<int>(), 2);

    // An item creates its member only when a value arrives, so an empty item leaves no trace.
    EXPECT_EQ(parseBody("<struct><item name=\"a\"/></struct>")[0].size(), 0);

    // The inner array must be closed before the 7 is placed; otherwise the 7 would land inside it
    // and the outer size would be 1.
    const Response c = parseBody("<array><array/><int value=\"7\"/></array>");
    ASSERT_EQ(c[0].size(), 2);
    EXPECT_EQ(c[0].at(0).size(), 0);
    EXPECT_EQ(c[0].at(1).as<int>(), 7);

    // Closing an element has to restore the container and the member name around it. The 3 belongs
    // to "n" of the outer struct, and the 4 goes back to the message itself.
    const Response d = parseBody(
        "<struct><item name=\"list\"><array><struct><item name=\"x\"><string value=\"deep\"/></item></struct>"
        "</array></item><item name=\"n\"><int value=\"3\"/></item></struct><int value=\"4\"/>");
    ASSERT_EQ(d.values.size(), 2u);
    EXPECT_EQ(d[0].member("list").at(0).member("x").as<std::string>(), "deep");
    EXPECT_EQ(d[0].member("n").as<int>(), 3);
    EXPECT_EQ(d[1].as<int>(), 4);
}

// Values inside an unknown element go to the container around it, here the message. A nested ipc
// counts as unknown too, so its missing attributes raise no error.
TEST(IpcXmlReader, UnknownElementsOpenNothing) {
    const Response r = parseBody("<foo><int value=\"1\"/></foo><ipc><int value=\"2\"/></ipc>");
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r[0].as<int>(), 1);
    EXPECT_EQ(r[1].as<int>(), 2);
}

// An item needs a container directly around it. At the top level, or inside another item that has
// no value yet, the failure is boost::bad_get and not ipc::Exception.
TEST(IpcXmlReader, ItemOutsideAContainerFailsWithBadGet) {
    EXPECT_THROW(parseBody("<item name=\"x\"><int value=\"1\"/></item>"), boost::bad_get);
    EXPECT_THROW(parseBody("<struct><item name=\"a\"><item name=\"b\"/></item></struct>"), boost::bad_get);
}

// Nothing is rolled back. The root's attributes are applied first and the 1 is appended before "x"
// fails, so the message ends with the new name and the values "kept" and 1.
TEST(IpcXmlReader, FailedParseKeepsWhatWasFilled) {
    Response r(Response::KIND_REQUEST, "old", "olderror");
    r.values.push_back(Value("kept"));
    EXPECT_THROW(r.fromXml(messageText("<int value=\"1\"/><int value=\"x\"/>")), boost::bad_lexical_cast);
    EXPECT_EQ(r.name, "n");
    EXPECT_TRUE(r.isEvent());
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r[0].as<std::string>(), "kept");
    EXPECT_EQ(r[1].as<int>(), 1);
}

// Reusing a message keeps its old values in front of the new ones, so a caller that wants only the
// new ones must clear them first.
TEST(IpcXmlReader, FromXmlAppendsValuesAndReplacesTheRest) {
    Response r(Response::KIND_REQUEST, "old", "olderror");
    r.values.push_back(Value(1));
    r.fromXml("<ipc error=\"\" name=\"new\" type=\"answer\"><int value=\"2\"/></ipc>");
    EXPECT_TRUE(r.isAnswer());
    EXPECT_EQ(r.name, "new");
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r[1].as<int>(), 2);
}

TEST(IpcXmlReader, BinaryTextSplitAnywhereGivesTheSameBytes) {
    const std::string whole = "<binary>YWJjZGVmZ2hp=</binary>";
    // Line breaks and blanks fall between groups of four characters here and must be skipped, not
    // decoded.
    const std::string split = "<binary>YWJj\nZGVm\r\n  Z2hp\n=</binary>";
    // Character references and CDATA make the parser hand the text over in
    // several pieces.
    const std::string chunked = "<binary>YW&#74;jZG<![CDATA[VmZ]]>2hp=</binary>";
    // The twelve characters YWJjZGVmZ2hp decode to nine bytes. In the chunked form &#74; stands
    // for J, and the pieces cut groups of four apart, so undecoded characters must carry over from
    // one piece to the next.
    const ipc::Binary expected(std::string("abcdefghi"));
    for (const std::string& body : {whole, split, chunked})
        EXPECT_EQ(parseBody(body)[0].as<ipc::Binary>(), expected) << body;
    EXPECT_EQ(parseBody("<binary/>")[0].as<ipc::Binary>(), ipc::Binary());
}

TEST(IpcXmlReader, AttributeTextIsResolvedAndNormalised) {
    // A line feed given as a reference survives, while the literal tab turns into a blank.
    const Response r = parseBody("<string value=\"a&amp;b&#xA;c\td&quot;\"/>");
    EXPECT_EQ(r[0].as<std::string>(), "a&b\nc d\"");
}

// Each ampersand is written as &amp;, giving 20000 references in one attribute. A limit on entity
// expansion must not count these.
TEST(IpcXmlReader, ManyPredefinedEntitiesAreNotCapped) {
    std::string text(20000, '&');
    Response r(Response::KIND_EVENT, "e");
    r.values.push_back(Value(text));
    EXPECT_EQ(Response(ipctest::xmlOf(r))[0].as<std::string>(), text);
}

// Peak resident size of the process in KiB.
long peakResidentKb() {
    // On Linux ru_maxrss is a high-water mark in KiB that does not fall when memory is freed, so a
    // difference between two readings shows new growth of the peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(IpcXmlReader, DocumentTypeDeclarationsAreRefused) {
    testsupport::TempDir dir;
    const std::string secret = dir.file("secret");
    // The file holds valid Base64, so its content would decode cleanly into the binary value if an
    // external entity were ever read.
    testsupport::writeFile(secret, "YWJj");
    const std::string dtd = dir.file("message.dtd");
    testsupport::writeFile(dtd, "<!ENTITY leak SYSTEM \"" + secret + "\">");

    // Each entity refers ten times to the one before it, so a9 would expand to 10^9 copies of
    // "lol", about 3 GB. The refusal has to come before any expansion.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE ipc [<!ENTITY a0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><ipc error=\"&a9;\" name=\"n\" type=\"event\"><string value=\"&a9;\"/></ipc>";

    // One text covers every case, from a bare DOCTYPE to internal, external and parameter
    // entities: the declaration itself is refused, whatever it contains.
    const std::string refused = "Response: Bad string to parse (document type declarations are not accepted)";
    const std::string cases[] = {
        laughs,
        "<!DOCTYPE ipc [<!ENTITY who \"world\">]><ipc error=\"\" name=\"&who;\" type=\"event\"/>",
        "<!DOCTYPE ipc SYSTEM \"" + dtd + "\"><ipc error=\"\" name=\"n\" type=\"event\"><binary>=</binary></ipc>",
        "<!DOCTYPE ipc [<!ENTITY leak SYSTEM \"file://" + secret +
            "\">]><ipc error=\"\" name=\"n\" type=\"event\"><binary>&leak;</binary></ipc>",
        "<!DOCTYPE ipc [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><ipc error=\"\" name=\"n\" type=\"event\"/>",
        std::string(kDeclaration) + "<!DOCTYPE ipc><ipc error=\"\" name=\"n\" type=\"event\"/>",
    };
    for (const std::string& xml : cases) EXPECT_EQ(parseFailure(xml), refused) << xml.substr(0, 80);
}

TEST(IpcXmlReader, LinearEntityExpansionFailsAtOnce) {
    // One entity of a megabyte referenced 500 times would expand to 500 MB
    // while staying far below any count of expansions.
    std::string xml = "<!DOCTYPE ipc [<!ENTITY big \"" + std::string(1 << 20, 'x') + "\">]>";
    xml += "<ipc error=\"\" name=\"n\" type=\"event\">";
    for (int i = 0; i < 500; ++i) xml += "<string value=\"&big;\"/>";
    xml += "</ipc>";
    // Taken after the text is built, so the megabyte of input is not counted as growth caused by
    // parsing.
    const long before = peakResidentKb();
    EXPECT_THAT(parseFailure(xml), testing::HasSubstr("document type declarations are not accepted"));
    // The bound is 64 MiB, far above what the refusal needs and far below the 500 MB of a full
    // expansion.
    EXPECT_LT(peakResidentKb() - before, 64 * 1024);
}

TEST(IpcXmlReader, DeepNestingIsRefused) {
    // The root, the arrays and the int inside the innermost array.
    auto nested = [](size_t depth) {
        std::string body;
        for (size_t i = 2; i < depth; ++i) body += "<array>";
        body += "<int value=\"1\"/>";
        for (size_t i = 2; i < depth; ++i) body += "</array>";
        return messageText(body);
    };
    const std::string tooDeep = "Response: Bad string to parse (elements nested too deeply)";
    // The limit itself is still accepted and one level more is refused, which pins the exact
    // boundary.
    EXPECT_NO_THROW(Response(nested(ipc::kMaxElementDepth)));
    EXPECT_EQ(parseFailure(nested(ipc::kMaxElementDepth + 1)), tooDeep);
    EXPECT_EQ(parseFailure(nested(100000)), tooDeep);
    // Elements that hold no values count as well, closed or not.
    std::string unknown;
    // These elements are never closed, so the text is malformed too. The depth check must act
    // while elements open, before the parser reaches the end and reports the missing tags.
    for (size_t i = 0; i < 100000; ++i) unknown += "<a>";
    EXPECT_EQ(parseFailure(messageText(unknown)), tooDeep);
}

}  // namespace
