// The direct writer and reader of plain texts against the XML library's:
// the same bytes written, the same message (or the same failure) read.
#include <gtest/gtest.h>

#include "ipc/plainreader.h"
#include "ipc/response.h"
#include "ipc/xmlreader.h"
#include "ipc/xmlwriter.h"
#include "ipc_test_util.h"
#include "random_values.h"
#include "xml_paths.h"

using ipc::Value;
using ipctest::kDeclaration;
using ipctest::messageText;

namespace {

// Tells whether the plain reader handled the text itself. A false return means it declined and
// left the text to the XML library; the scratch message is thrown away.
bool takenDirectly(const std::string& xml) {
    Response scratch;
    try {
        return ipc::parsePlainMessage(xml, scratch);
    } catch (...) {
        return true;  // taken, and the builder refused it
    }
}

// The comparison covers the exception's type and text as well as the partly filled message, so
// both paths must fail at the same point too.
void expectSameReading(const std::string& xml) {
    EXPECT_EQ(ipctest::readingOf(xml, ipc::parseMessage), ipctest::readingOf(xml, ipc::parseMessageWithXerces))
        << xml.substr(0, 300);
}

// Builds a message whose deepest element lies at the given depth. The root and the int take two
// levels, so nested(4) is ipc, array, array, int. A depth below 2 gives the same text as 2.
std::string nested(size_t depth) {
    std::string body;
    for (size_t i = 2; i < depth; ++i) body += "<array>";
    body += "<int value=\"1\"/>";
    for (size_t i = 2; i < depth; ++i) body += "</array>";
    return messageText(body);
}

TEST(IpcXmlPaths, DirectWriterWritesTheDomWritersBytes) {
    std::string every;
    // All 95 printable ASCII characters, the markup ones included.
    for (int c = 0x20; c < 0x7f; ++c) every += static_cast<char>(c);
    ipc::Struct members;
    // Empty values stand in a struct, in an array and at the top level, because each place is
    // written by its own rule and both writers must agree on it.
    members["a"] = Value();
    members["b&\"<>'\t\r\n"] = Value(ipc::Struct());
    members["c"] = Value(ipc::Array{Value(), Value()});
    std::vector<Response> messages;
    messages.emplace_back(Response::KIND_EVENT, every, every + "\t\r\n");
    messages.emplace_back(Response::KIND_ANSWER, "empty values", "");
    messages.back().values = {Value(), Value(ipc::Binary()), Value(ipc::Array()), Value(members), Value()};
    messages.emplace_back(Response::KIND_REQUEST, "only empty", "");
    messages.back().values = {Value(), Value()};
    // The explicit length keeps the NUL in the name; built from the literal alone, the string
    // would end before it.
    messages.emplace_back(Response::KIND_REQUEST, std::string("nul\0", 4), "del\x7f");
    // A kind outside the three named ones. The test does not fix the outcome, only that both
    // writers give the same one.
    messages.emplace_back(7, "odd kind", "\xc3\xa9");
    messages.emplace_back(Response::KIND_EVENT, "bell", "");
    // XML 1.0 cannot carry this control character, here in a member's name rather than in a value.
    messages.back().values = {Value(ipc::Struct{{"\x07", Value(1)}})};

    // The fixed seed makes a failing round repeatable.
    ipctest::RandomValues random(4242, true);
    for (int round = 0; round < 300; ++round) {
        messages.emplace_back(round % 3, "m" + std::to_string(round), round % 5 ? "" : "e&<\"\t");
        for (int i = round % 4; i > 0; --i) messages.back().values.push_back(random.make(3));
    }
    // writingOf returns the output string together with any failure, so a writer that leaves a
    // different partial text before throwing is caught as well.
    for (const Response& message : messages)
        EXPECT_EQ(ipctest::writingOf(message, ipc::writeXml), ipctest::writingOf(message, ipc::writeDomXml));
}

TEST(IpcXmlPaths, WrittenPlainMessagesAreReadDirectlyToTheSameMessage) {
    ipctest::RandomValues random(777, true);
    // Counts the texts the plain reader handled. If it declined all of them, both readings would
    // come from the XML library and agree without testing anything.
    int direct = 0;
    for (int round = 0; round < 300; ++round) {
        Response message(round % 3, "m" + std::to_string(round), round % 5 ? "" : "e&<\"\t\r\n");
        for (int i = round % 4; i > 0; --i) message.values.push_back(random.make(3));
        std::string xml;
        try {
            message.toXml(xml);
        } catch (const ipc::Exception&) {
            // Some random texts hold bytes that the writer refuses, which leaves nothing to read
            // back.
            continue;
        }
        expectSameReading(xml);
        if (takenDirectly(xml)) ++direct;
    }
    // Texts with bytes outside ASCII go to the XML library; most are plain.
    EXPECT_GT(direct, 200);
}

// Each text must be taken by the plain reader, including those the builder then refuses:
// takenDirectly counts an exception as taken, and the comparison checks that the library's path
// throws the same.
TEST(IpcXmlPaths, DirectReaderTakesPlainFormsAndAgrees) {
    // Among the accepted forms are character references, so &#9;&#xA;&#x0d;&#65; reads as tab,
    // line feed, carriage return and A. In the binary, &#74; is J, which makes the text YWJjZGVm
    // and the bytes abcdef.
    const std::string texts[] = {
        kDeclaration + "<ipc error=\"\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"e\" name=\"m\" type=\"answer\"><int value=\"1\"/></ipc>",
        "<ipc type=\"answer\" extra=\"1\" name=\"m\" error=\"e\"><int other=\"x\" value=\"1\"/></ipc>",
        "<ipc  error = \"a&amp;&lt;&gt;&quot;&apos;&#9;&#xA;&#x0d;&#65;>'\"  name=\"n\" type=\"event\" ></ipc >",
        messageText("<binary>YWJj\nZGVm\n=</binary><binary>YW&#74;jZGVm=</binary><binary/><binary>=</binary>"),
        messageText("<struct><item name=\"a\"><array><bool value=\"yes\"/><bool value=\"1\"/></array></item>"
                    "<item name=\"b\"/><item name=\"a\"><double value=\"-1.5e-300\"/></item></struct>"),
        messageText("<int value=\"-2147483648\"/><int64 value=\"9223372036854775807\"/><timet value=\"-1\"/>"
                    "<string value=\"\"/><array/><struct/>"),
        messageText("text > here<foo a=\"1\"><int value=\"1\"/></foo>\n<ipc error=\"\" name=\"x\" type=\"event\"/>"),
        // Refused by the builder, the same way on both paths.
        "<foo error=\"\" name=\"n\" type=\"event\"/>",
        "<ipc name=\"n\" type=\"event\"/>",
        "<ipc error=\"\" type=\"event\"/>",
        "<ipc error=\"\" name=\"n\"/>",
        "<ipc error=\"\" name=\"n\" type=\"bogus\"/>",
        messageText("<int value=\"1\"/><int value=\"x\"/>"),
        messageText("<int value=\"99999999999\"/>"),
        messageText("<double value=\"nan\"/>"),
        messageText("<int/>"),
        messageText("<item name=\"a\"><int value=\"1\"/></item>"),
        messageText("<array><item name=\"a\"/></array>"),
        messageText("<struct><item><int value=\"1\"/></item></struct>"),
        messageText("<binary>YQ<int value=\"1\"/>=</binary>"),
        nested(ipc::kMaxElementDepth),
    };
    for (const std::string& xml : texts) {
        EXPECT_TRUE(takenDirectly(xml)) << xml.substr(0, 200);
        expectSameReading(xml);
    }
}

// Here the plain reader must return false and not throw, even for malformed input, because a throw
// counts as taken. Declining is no verdict on the text: some forms are well-formed XML that the
// library accepts.
TEST(IpcXmlPaths, OtherFormsGoToTheXmlLibrary) {
    const std::string event = "<ipc error=\"\" name=\"n\" type=\"event\"/>";
    // Small differences decide. The library's declaration directly before the event is read
    // directly, but with a line feed between them it is not. The start tag with the long attribute
    // list carries 17 attributes, and the last text lies one level beyond the depth the plain
    // reader takes.
    const std::string texts[] = {
        "",
        "<",
        "<ipc",
        "plain text",
        "x" + event,
        event + "\n",
        event + event,
        kDeclaration + "\n" + event,
        "<?xml version=\"1.0\"?>" + event,
        "<!-- note -->" + event,
        "<!DOCTYPE ipc>" + event,
        messageText("<!-- note --><int value=\"1\"/>"),
        messageText("<![CDATA[x]]><int value=\"1\"/>"),
        messageText("<?pi data?><int value=\"1\"/>"),
        "<ipc error=\"\" error=\"\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"\"name=\"n\" type=\"event\"/>",
        "<ipc error='' name=\"n\" type=\"event\"/>",
        "<ipc\terror=\"\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"a<b\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"\xc3\xa9\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"\x7f\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&bogus;\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&amp\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&#0;\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&#x80;\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&#xD800;\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"&#x;\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"\" name=\"n\" type=\"event\" a=\"1\" b=\"1\" c=\"1\" d=\"1\" e=\"1\" f=\"1\" g=\"1\" h=\"1\" "
        "i=\"1\" j=\"1\" k=\"1\" l=\"1\" m=\"1\" o=\"1\"/>",
        "<a:b error=\"\" name=\"n\" type=\"event\"/>",
        "<1ipc error=\"\" name=\"n\" type=\"event\"/>",
        "<ipc error=\"\" name=\"n\" type=\"event\">",
        messageText("<array></struct>"),
        messageText("<binary>a]]>b</binary>"),
        messageText("<binary>a]b</binary>"),
        messageText("<binary>YWJj\r\n=</binary>"),
        messageText("<binary>YWJj\t=</binary>"),
        messageText("<int value=\"1\"/ >"),
        nested(ipc::kMaxElementDepth + 1),
    };
    for (const std::string& xml : texts) {
        EXPECT_FALSE(takenDirectly(xml)) << xml.substr(0, 200);
        // The fallback must give what the library gives on its own, so nothing left over from the
        // declined attempt may show in the message.
        expectSameReading(xml);
    }
}

}  // namespace
