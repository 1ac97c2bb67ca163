/*
 * Checks how the typed getters of a section iterator turn stored text into values, and which texts
 * they refuse. Each table row pairs a getter wrapper with a text and the result expected. The
 * helper run() stores the text under one fixed key, calls the wrapper and flattens either the
 * value or the failure into a string, so one comparison covers both outcomes. The wrappers must
 * therefore read the same key "k" that run() stores. The last test works on its own section
 * instead, because it needs one that outlives a single getter call.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/sectioniterator.h"
#include "testsupport/tempdir.h"

namespace {

using LyrConfig::ConfigError;
using LyrConfig::SectionIterator;

// Runs one getter over the text stored under "k" of a section labelled "sect";
// gives the result as text, or the failure's message prefixed with "error: ".
using Getter = std::function<std::string(SectionIterator&)>;

std::string run(const std::string& text, const Getter& getter) {
    // The section is new for each call, so a row cannot see anything an earlier row left behind.
    VXPARAM::Params section;
    section.set("k", VXPARAM::StringValue(text), true);
    SectionIterator it(&section);
    it.setLabel("sect");
    try {
        return getter(it);
    } catch (const ConfigError& e) {
        // A refusal must carry this code, label and key whichever getter raised it. These checks
        // do not stop the test, so the message is still returned and compared with the table.
        EXPECT_EQ(e.code, ConfigError::BAD_VALUE);
        EXPECT_EQ(e.section, "sect");
        EXPECT_EQ(e.key, "k");
        return "error: " + e.message;
    }
}

// The brackets keep empty pieces visible: "a:b::c" comes out as <a><b><><c>, while a list without
// pieces gives an empty string and not <>.
std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) out += "<" + piece + ">";
    return out;
}

template <class T>
std::string listText(const std::vector<T>& items) {
    // A bool item is promoted to int by to_string, so the list "yes:0" prints as <1><0>.
    std::string out;
    for (auto item : items) out += "<" + std::to_string(item) + ">";
    return out;
}

// The family comes first, which is why the address rows start with "2": that is the value of
// AF_INET. The port is kept in network byte order, so without ntohs port 8080 would print as 36895
// on a little-endian machine.
std::string addressText(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::to_string(a.sin_family) + " " + host + " " + std::to_string(ntohs(a.sin_port));
}

const Getter INT = [](SectionIterator& it) { return std::to_string(it.getInt("k", "")); };
const Getter UNSIGNED = [](SectionIterator& it) { return std::to_string(it.getUnsigned("k", "")); };
const Getter HEX = [](SectionIterator& it) { return std::to_string(it.getHex("k", "")); };
const Getter OCTAL = [](SectionIterator& it) { return std::to_string(it.getOctal("k", "")); };
const Getter BOOL = [](SectionIterator& it) { return std::string(it.getBool("k", "") ? "true" : "false"); };
const Getter DOUBLE = [](SectionIterator& it) {
    // A stream prints 2.5 as "2.5"; to_string would give "2.500000".
    std::ostringstream out;
    out << it.getDouble("k", "");
    return out.str();
};
const Getter PORT = [](SectionIterator& it) { return std::to_string(it.getPort("k", "")); };
const Getter ENUM = [](SectionIterator& it) {
    // The row "hIGH" expects 2, so names are matched without regard to case.
    return std::to_string(it.getEnum("k", {{"Low", 1}, {"High", 2}}, ""));
};
const Getter STRINGS = [](SectionIterator& it) { return joined(it.getStringList("k", "")); };
const Getter INTS = [](SectionIterator& it) { return listText(it.getIntList("k", "")); };
const Getter BOOLS = [](SectionIterator& it) { return listText(it.getBoolList("k", "")); };
const Getter WORDS = [](SectionIterator& it) {
    auto words = it.getWords("k", "");
    // Both halves are bracketed so that a missing second word shows: "remove" gives <remove><>.
    return "<" + words.first + "><" + words.second + ">";
};
const Getter ADDRESS = [](SectionIterator& it) { return addressText(it.getAddress("k", "")); };
const Getter HOST = [](SectionIterator& it) { return addressText(it.getHost("k", "")); };
const Getter ANY_ADDRESS = [](SectionIterator& it) { return addressText(it.getAnyAddress("k", "")); };
const Getter ANY_HOST = [](SectionIterator& it) { return addressText(it.getAnyHost("k", "")); };
const Getter USER = [](SectionIterator& it) { return std::to_string(it.getUser("k", "")); };
const Getter GROUP = [](SectionIterator& it) { return std::to_string(it.getGroup("k", "")); };

// Also expected from the port, list and address getters when the digits themselves are bad: port
// "80a" fails as a number, while "65536" is a number and fails as a port.
const char* const NOT_NUMBER = "error: this value is not number";

// One row: the getter's name is used only in the failure output, and the wrapper is held by
// pointer, so it has to outlive the table.
struct GetterCase {
    const char* getter;
    const Getter* call;
    std::string text;
    std::string expected;
};

TEST(SectionIteratorGetters, ConvertOrRefuseTheirTexts) {
    // The hex and octal limits are the same 32-bit signed maximum as the decimal one: 7FFFFFFF and
    // 17777777777 both give 2147483647, and octal 20000000000 is one more and is refused. Empty
    // text counts as 0 for int and double but is refused for bool and port. The lists follow the
    // same rule piece by piece: the trailing colon of "1:22:" opens an empty piece that reads as
    // 0, while in "yes:" it makes the bool list fail. The root rows need a user and a group of
    // that name with id 0.
    const GetterCase cases[] = {
        {"int", &INT, "0", "0"},
        {"int", &INT, "123", "123"},
        {"int", &INT, "2147483647", "2147483647"},
        {"int", &INT, "", "0"},
        {"int", &INT, "12a", NOT_NUMBER},
        {"int", &INT, "-5", NOT_NUMBER},
        {"int", &INT, "+5", NOT_NUMBER},
        {"int", &INT, "1.0", NOT_NUMBER},
        {"int", &INT, " 1", NOT_NUMBER},
        // Numbers the 32-bit result cannot hold are refused, never read as 0.
        {"int", &INT, "2147483648", NOT_NUMBER},
        {"int", &INT, "4294967296", NOT_NUMBER},
        {"int", &INT, "99999999999999999999999", NOT_NUMBER},
        {"unsigned", &UNSIGNED, "7", "7"},
        {"unsigned", &UNSIGNED, "-7", NOT_NUMBER},
        {"hex", &HEX, "FF", "255"},
        {"hex", &HEX, "7FFFFFFF", "2147483647"},
        {"hex", &HEX, "ff", NOT_NUMBER},
        {"hex", &HEX, "0x1F", NOT_NUMBER},
        {"hex", &HEX, "FFFFFFFF", NOT_NUMBER},
        {"hex", &HEX, "100000000", NOT_NUMBER},
        {"octal", &OCTAL, "17", "15"},
        {"octal", &OCTAL, "18", NOT_NUMBER},
        {"octal", &OCTAL, "17777777777", "2147483647"},
        {"octal", &OCTAL, "20000000000", NOT_NUMBER},
        {"bool", &BOOL, "YES", "true"},
        {"bool", &BOOL, "On", "true"},
        {"bool", &BOOL, "tRuE", "true"},
        {"bool", &BOOL, "1", "true"},
        {"bool", &BOOL, "NO", "false"},
        {"bool", &BOOL, "Off", "false"},
        {"bool", &BOOL, "False", "false"},
        {"bool", &BOOL, "0", "false"},
        {"bool", &BOOL, "2", "error: this value is not bool"},
        {"bool", &BOOL, "y", "error: this value is not bool"},
        {"bool", &BOOL, "", "error: this value is not bool"},
        {"double", &DOUBLE, "2.5", "2.5"},
        {"double", &DOUBLE, "", "0"},
        {"double", &DOUBLE, ".", "0"},
        {"double", &DOUBLE, "-1", "error: this value is not double"},
        {"double", &DOUBLE, "1e3", "error: this value is not double"},
        {"double", &DOUBLE, std::string(400, '9'), "error: this value is not double"},
        {"port", &PORT, "65535", "65535"},
        {"port", &PORT, "1", "1"},
        {"port", &PORT, "0", "error: invalid port"},
        {"port", &PORT, "", "error: invalid port"},
        {"port", &PORT, "65536", "error: invalid port"},
        {"port", &PORT, "80a", NOT_NUMBER},
        {"enum", &ENUM, "hIGH", "2"},
        {"enum", &ENUM, "mid", "error: enum value is not found"},
        {"string list", &STRINGS, "a:b::c", "<a><b><><c>"},
        {"string list", &STRINGS, " a : b :", "<a><b><>"},
        {"string list", &STRINGS, "", ""},
        {"int list", &INTS, "1:22:", "<1><22><0>"},
        {"int list", &INTS, "1:x", NOT_NUMBER},
        {"bool list", &BOOLS, "yes:0", "<1><0>"},
        {"bool list", &BOOLS, "yes:", "error: this value is not bool"},
        {"words", &WORDS, "move /tmp/x", "<move></tmp/x>"},
        {"words", &WORDS, "remove", "<remove><>"},
        {"words", &WORDS, "a b", "<a><b>"},
        {"words", &WORDS, "run a  b", "<run><a  b>"},
        {"address", &ADDRESS, "", "2 0.0.0.0 0"},
        {"address", &ADDRESS, "127.0.0.1", "2 127.0.0.1 0"},
        {"address", &ADDRESS, "127.0.0.1:", "2 127.0.0.1 0"},
        {"address", &ADDRESS, "10.1.2.3:8080", "2 10.1.2.3 8080"},
        {"address", &ADDRESS, "0.0.0.0:80", "error: 0.0.0.0 adress is prohibited"},
        {"address", &ADDRESS, "127.0.0.1:70000", "error: invalid port"},
        {"address", &ADDRESS, "127.0.0.1:x", NOT_NUMBER},
        {"host", &HOST, "", "2 0.0.0.0 0"},
        {"host", &HOST, "127.0.0.1", "2 127.0.0.1 0"},
        {"host", &HOST, "0.0.0.0", "error: 0.0.0.0 adress is prohibited"},
        {"any address", &ANY_ADDRESS, "0.0.0.0:80", "2 0.0.0.0 80"},
        {"any address", &ANY_ADDRESS, "127.0.0.1:70000", "error: invalid host humber"},
        {"any host", &ANY_HOST, "0.0.0.0", "2 0.0.0.0 0"},
        {"user", &USER, "", "0"},
        {"user", &USER, "root", "0"},
        {"user", &USER, "lyr-no-such-user", "error:  no such user : lyr-no-such-user found"},
        {"group", &GROUP, "", "0"},
        {"group", &GROUP, "root", "0"},
        {"group", &GROUP, "lyr-no-such-group", "error:  no such group : lyr-no-such-group found"},
    };
    // A mismatch does not end the loop, so one run reports all the rows that differ.
    for (const auto& c : cases) EXPECT_EQ(run(c.text, *c.call), c.expected) << c.getter << " of \"" << c.text << '"';
}

TEST(SectionIteratorGetters, PathsMustExistWithTheirKind) {
    testsupport::TempDir dir;
    const std::string file = dir.file("f.conf");
    testsupport::writeFile(file, "x");
    // The name "missing" is only built, never created, so it stands for a path with nothing behind
    // it.
    const std::string folder = dir.path().string(), missing = dir.file("missing");
    const Getter DIRECTORY = [](SectionIterator& it) { return it.getDirectory("k", ""); };
    const Getter FILE = [](SectionIterator& it) { return it.getFile("k", ""); };
    // The two kinds treat empty text differently: as a directory it is accepted and returned
    // unchanged, as a file it is refused. A path that exists with the other kind fails with the
    // same message as one that does not exist.
    const GetterCase cases[] = {
        {"directory", &DIRECTORY, "", ""},
        {"directory", &DIRECTORY, folder, folder},
        {"directory", &DIRECTORY, file, "error: no such directory found"},
        {"directory", &DIRECTORY, missing, "error: no such directory found"},
        {"file", &FILE, file, file},
        {"file", &FILE, "", "error: no such file found"},
        {"file", &FILE, folder, "error: no such file found"},
        {"file", &FILE, missing, "error: no such file found"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.text, *c.call), c.expected) << c.getter << " of \"" << c.text << '"';
}

// The default "1x,2" is split and stored before its first item is converted, so the list stays in
// the section although "1x" is refused.
TEST(SectionIteratorGetters, AFailedConversionKeepsTheStoredListDefault) {
    VXPARAM::Params section;
    SectionIterator it(&section);
    EXPECT_THROW(it.getInt("n", "1x,2"), ConfigError);
    // Index 1 works only because the first call left the list behind; on an absent key it would be
    // out of range. The item found there is "2".
    EXPECT_EQ(it.getInt("n", "1x,2", 1), 2);
}

}  // namespace
