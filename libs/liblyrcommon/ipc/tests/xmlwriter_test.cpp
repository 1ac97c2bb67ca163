/*
 * Compares whole serialized messages with literal text, so attribute order, quoting and the short
 * form of childless elements are all fixed by these tests. Values go into a Response, which xmlOf
 * or bodyOf turns into text. The last test also parses text back, under a numeric locale with a
 * comma. That locale is process-wide state, so the order of the first library call and the locale
 * switch matters there.
 */
#include <clocale>
#include <cstdlib>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/numbers.h"
#include "ipc/response.h"
#include "ipc_test_util.h"
#include "testsupport/tempdir.h"

using ipc::Value;
using ipctest::bodyOf;
using ipctest::kDeclaration;
using ipctest::xmlOf;

namespace {

Response eventWith(const Value& v) {
    Response r(Response::KIND_EVENT, "e");
    r.values.push_back(v);
    return r;
}

TEST(IpcXmlWriter, EventWithoutValuesIsDeclarationAndShortRoot) {
    EXPECT_EQ(xmlOf(Response(Response::KIND_EVENT, "monitor_start", "")),
              kDeclaration + "<ipc error=\"\" name=\"monitor_start\" type=\"event\"/>");
    EXPECT_EQ(xmlOf(Response(Response::KIND_EVENT, "")), kDeclaration + "<ipc error=\"\" name=\"\" type=\"event\"/>");
}

TEST(IpcXmlWriter, KindWords) {
    // Kinds 0, 1 and 2 have their own words; 7 and -1 stand for numbers outside that range, which
    // are written as event instead of being refused.
    const std::pair<int, const char*> cases[] = {
        {0, "request"}, {1, "event"}, {2, "answer"}, {7, "event"}, {-1, "event"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmlOf(Response(c.first, "m", "bad")),
                  kDeclaration + "<ipc error=\"bad\" name=\"m\" type=\"" + c.second + "\"/>")
            << c.first;
}

TEST(IpcXmlWriter, ScalarForms) {
    // The C++ type of the literal picks the element, not the size of the number: -1LL would fit an
    // int yet is written as int64, and 1000L becomes timet. Binary text ends in an extra equals
    // sign, so abc gives YWJj= and no data gives a lone =.
    const std::pair<Value, const char*> cases[] = {
        {Value(true), "<bool value=\"1\"/>"},
        {Value(false), "<bool value=\"0\"/>"},
        {Value(-17), "<int value=\"-17\"/>"},
        {Value(1000L), "<timet value=\"1000\"/>"},
        {Value(9000000000LL), "<int64 value=\"9000000000\"/>"},
        {Value(-1LL), "<int64 value=\"-1\"/>"},
        {Value(0.1), "<double value=\"0.1\"/>"},
        {Value(1e16), "<double value=\"1e+16\"/>"},
        {Value(-2.0), "<double value=\"-2\"/>"},
        {Value(0.00001), "<double value=\"1e-05\"/>"},
        {Value(1.0 / 3), "<double value=\"0.3333333333333333\"/>"},
        {Value("x"), "<string value=\"x\"/>"},
        {Value(std::string("x\0y", 3)), "<string value=\"x\"/>"},
        {Value(ipc::Binary(std::string("abc"))), "<binary>YWJj=</binary>"},
        {Value(ipc::Binary()), "<binary>=</binary>"},
        {Value(ipc::Array()), "<array/>"},
        {Value(ipc::Struct()), "<struct/>"},
    };
    for (const auto& c : cases) EXPECT_EQ(bodyOf(eventWith(c.first)), c.second) << c.second;
}

TEST(IpcXmlWriter, DoublesLikePrintfG16) {
    // The values sit around the switch to exponent form: 1e-4 prints as 0.0001 but 1e-5 as 1e-05,
    // and the 18-digit number is rounded to 1.234567890123457e+17. Negative zero must keep its
    // sign.
    const double cases[] = {0.5, 100, 1e20, 123456789012345678.0, 1e-4, 1e-5, 2.5e-300,
                            std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -0.0};
    for (double d : cases) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.16g", d);
        EXPECT_EQ(ipc::formatDouble(d), expected);
    }
}

TEST(IpcXmlWriter, EmptyValuesAreLeftOut) {
    Response r(Response::KIND_EVENT, "e");
    // Empty values before and after the 3 leave no placeholder, so a value's position in the text
    // can differ from its position in the vector.
    r.values.push_back(Value());
    r.values.push_back(Value(3));
    r.values.push_back(Value());
    EXPECT_EQ(bodyOf(r), "<int value=\"3\"/>");

    ipc::Struct s;
    // Inside a struct the name survives: the item is written, just without a child.
    s["gone"] = Value();
    EXPECT_EQ(bodyOf(eventWith(Value(s))), "<struct><item name=\"gone\"/></struct>");
}

TEST(IpcXmlWriter, StructMembersInNameOrderAndArraysInOrder) {
    // The braces matter: with parentheses this line would declare a function instead of a
    // variable.
    Value s{ipc::Struct()};
    // Inserted as t, then file, but written the other way round, because Struct is a std::map
    // sorted by key.
    s.insert("t", Value(1000L));
    s.insert("file", Value("/tmp/x"));
    EXPECT_EQ(bodyOf(eventWith(s)),
              "<struct><item name=\"file\"><string value=\"/tmp/x\"/></item>"
              "<item name=\"t\"><timet value=\"1000\"/></item></struct>");

    Value a{ipc::Array()};
    a.append(Value(2));
    a.append(Value(ipc::Array()));
    a.append(Value(1));
    EXPECT_EQ(bodyOf(eventWith(a)), "<array><int value=\"2\"/><array/><int value=\"1\"/></array>");
}

TEST(IpcXmlWriter, NamesAndErrorTextsEndAtNul) {
    // The explicit lengths keep the NUL and what follows it in the strings; built from the bare
    // literals, they would already end at the NUL and the test would prove nothing.
    const Response r(Response::KIND_ANSWER, std::string("na\0me", 5), std::string("er\0r", 4));
    EXPECT_EQ(xmlOf(r), kDeclaration + "<ipc error=\"er\" name=\"na\" type=\"answer\"/>");
    ipc::Struct s;
    s[std::string("k\0x", 3)] = Value(1);
    EXPECT_EQ(bodyOf(eventWith(Value(s))), "<struct><item name=\"k\"><int value=\"1\"/></item></struct>");
}

TEST(IpcXmlWriter, AttributeEscapes) {
    // The greater-than sign and the apostrophe stay as they are. The newline needs a character
    // reference, since an XML parser turns a raw one in an attribute into a space.
    EXPECT_EQ(bodyOf(eventWith(Value("a&b<c>\"d'\ne"))), "<string value=\"a&amp;b&lt;c>&quot;d'&#xA;e\"/>");
}

TEST(IpcXmlWriter, TextThatXmlCannotCarryThrowsAndKeepsTheOutput) {
    std::string out = "before";
    // XML 1.0 has no way to write character 7, not even as a reference. The exception must leave
    // the caller's string as it was, without half a message in it.
    EXPECT_THROW(eventWith(Value("bell\x07")).toXml(out), ipc::Exception);
    EXPECT_EQ(out, "before");
}

TEST(IpcXmlWriter, ToXmlReplacesTheOutput) {
    std::string out = "old contents";
    Response(Response::KIND_REQUEST, "r").toXml(out);
    EXPECT_EQ(out, kDeclaration + "<ipc error=\"\" name=\"r\" type=\"request\"/>");
}

TEST(IpcXmlWriter, OperatorIndexChecksThePosition) {
    Response r(Response::KIND_EVENT, "e");
    r.values.push_back(Value(1));
    EXPECT_EQ(r[0].as<int>(), 1);
    try {
        // With one value held, position 1 equals the size and is the first invalid one.
        r[1];
        FAIL() << "no exception";
    } catch (const ipc::Exception& e) {
        EXPECT_STREQ(e.what(), "Response::operator[] out of range");
    }
    // Access through a const reference has to check the position as well.
    const Response& constant = r;
    EXPECT_THROW(constant[5], ipc::Exception);
}

TEST(IpcResponse, KindTestsAndSenderFields) {
    Response r(Response::KIND_ANSWER, "a");
    EXPECT_TRUE(r.isAnswer());
    EXPECT_FALSE(r.isEvent());
    r.setKind(Response::KIND_REQUEST);
    EXPECT_TRUE(r.isRequest());
    EXPECT_EQ(r.pid, Response::NO_PID);
    EXPECT_EQ(r.uid, Response::NO_UID);
    EXPECT_EQ(r.gid, Response::NO_GID);
    // The sender is known only to the receiving side, never to the text.
    r.pid = 42;
    r.uid = 0;
    r.gid = 0;
    EXPECT_EQ(xmlOf(r), kDeclaration + "<ipc error=\"\" name=\"a\" type=\"request\"/>");
    // A parsed message starts without a sender, even though the one it was written from had its
    // pid and uid set.
    const Response parsed(xmlOf(r));
    EXPECT_EQ(parsed.pid, Response::NO_PID);
    EXPECT_EQ(parsed.uid, Response::NO_UID);
}

// Builds a locale whose decimal point is a comma, in a private folder.
class CommaLocale {
public:
    CommaLocale() {
        testsupport::writeFile(m_Dir.file("comma.src"),
                               "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const std::string cmd = "localedef -c -i '" + m_Dir.file("comma.src") + "' -f UTF-8 '" +
                                m_Dir.file("comma") + "' >/dev/null 2>&1";
        // Only a command that could not be started ends the setup here. The exit status of
        // localedef is not examined, because the setlocale call below shows whether a usable
        // locale came out.
        if (std::system(cmd.c_str()) == -1) return;
        // A null name only queries the current locale. The result is copied into a string because
        // a later setlocale call may overwrite the buffer it points to.
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        m_Old = old ? old : "C";
        // Has to come before setlocale, which looks in this folder for the locale called comma.
        setenv("LOCPATH", m_Dir.path().c_str(), 1);
        m_Active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, m_Old.c_str());
        unsetenv("LOCPATH");
    }
    bool active() const { return m_Active; }

private:
    testsupport::TempDir m_Dir;
    std::string m_Old = "C";
    bool m_Active = false;
};

TEST(IpcXmlWriter, DoublesUseAPointUnderACommaLocale) {
    // Must run before CommaLocale is built; otherwise the first write below would trigger that
    // one-time setup and replace the comma locale.
    xmlOf(Response());  // the library sets the locale from the environment once
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "cannot build a comma-decimal locale here";
    char probe[16];
    // Shows that printf really writes a comma now; without this the checks below could pass with
    // no comma locale in force.
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ(probe, "0,5");

    EXPECT_EQ(bodyOf(eventWith(Value(0.1))), "<double value=\"0.1\"/>");
    // Large enough to reveal grouping too: this locale would group it as 1.234.567,5.
    EXPECT_EQ(bodyOf(eventWith(Value(1234567.5))), "<double value=\"1234567.5\"/>");
    // Reading must ignore the locale as well: a conversion that follows it would stop at the point
    // and not yield 0.5.
    const Response back(ipctest::messageText("<double value=\"0.5\"/>"));
    EXPECT_EQ(back[0].as<double>(), 0.5);
}

}  // namespace
