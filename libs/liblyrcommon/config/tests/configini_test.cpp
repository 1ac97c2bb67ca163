/*
 * Exercises ConfigIni by writing INI text into temporary files, loading them and comparing the
 * resulting tree, rendered as text, with the expected one. A table drives the syntax and merge
 * cases, where failures are rendered as text too and compared the same way. Separate tests cover
 * unreadable paths, an empty file list, very deep nesting and random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/configini.h"
#include "config/sectioniterator.h"
#include "testsupport/tempdir.h"
#include "treetext.h"

namespace {

using LyrConfig::ConfigError;
using LyrConfig::ConfigIni;
using configtest::treeText;

// A non-empty error decides the case and the tree is then ignored. Errors beginning with "config"
// stand for ConfigError, those beginning with "tree" for VXPARAM::Error.
struct IniCase {
    std::string name;
    std::vector<std::string> files;  // contents, laid over one another in order
    std::string tree;                // expected tree, when loading succeeds
    std::string error;               // expected failure, as errorText() writes it
};

// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const IniCase& c, std::ostream* out) { *out << c.name; }

// Code 2, section a and key b give "config 2 [a] b: " and the message. With both empty, "[] : "
// remains, as the missing-file test expects.
std::string errorText(const ConfigError& e) {
    return "config " + std::to_string(e.code) + " [" + e.section + "] " + e.key + ": " + e.message;
}

// "k=" and 1021 letters fill the first read exactly, so the second starts at "j=" and is parsed as
// a key line of its own.
std::string longLine() {
    // 1500 characters: the first read takes 1023, the second the other 477.
    return "k=" + std::string(1021, 'v') + "j=" + std::string(475, 'w') + "\n";
}

// Expected trees list names in byte order, with keys of the root in braces that have no name
// before them. The NUL case passes its length, 4 + 3 + 1 + 4 + 4 = 16, because a string built from
// the bare literal would stop at the NUL.
std::vector<IniCase> iniCases() {
    return {
        {"names lower-cased, values kept", {"[ Scanner.Options ]\nFoo = Bar\n"}, "scanner.options{foo=\"Bar\"}", ""},
        {"comment only at the very first byte",
         {"#a=1\n;b=2\n  ; x = 1\n\t#c=3\n"},
         "{#c=\"3\" ; x=\"1\"}",
         ""},
        {"trim set is blank, CR, LF and tab", {"\t [s] \r\n \tk \t=\t v \r\n \t\r\n"}, "s{k=\"v\"}", ""},
        {"text after ] joins the name", {"[ab]cd\nk=1\n"}, "abcd{k=\"1\"}", ""},
        {"unclosed header ignored", {"[s]\na=1\n[abc\nb=2\n"}, "s{a=\"1\" b=\"2\"}", ""},
        {"double quotes removed anywhere", {"[s]\nq=\"a value\"\nm=a\"b\"c\n"}, "s{m=\"abc\" q=\"a value\"}", ""},
        {"first = splits, no = ignored", {"[s]\na = b = c\nx\n;c=1\n"}, "s{a=\"b = c\"}", ""},
        {"a line starting with = only creates the section", {"[s]\n= v\n"}, "s{}", ""},
        {"semicolon inside a value stays", {"[s]\nk = a ; b\n"}, "s{k=\"a ; b\"}", ""},
        {"keys before any header, [] continues them",
         {"a=1\n[]\nb=2\n[s]\nc=3\n"},
         "{a=\"1\" b=\"2\"} s{c=\"3\"}",
         ""},
        {"repeated keys become arrays, repeated headers continue",
         {"[s]\nk=1\nk=2\n[t]\n[s]\nk=3\nj=x\n"},
         "s{j=\"x\" k=[\"1\",\"2\",\"3\"]} t{}",
         ""},
        {"nested headers", {"[a:b]\nk=1\n[a]\nl=2\n[a:b:c]\n"}, "a{b{c{} k=\"1\"} l=\"2\"}", ""},
        {"empty path components name sections", {"[:x]\nk=1\n"}, "{x{k=\"1\"}}", ""},
        {"header over an existing key", {"[a]\nb=1\n[a:b]\n"}, "", "tree 3"},
        {"key over an existing section", {"[a:b]\n[a]\nb=1\n"}, "", "config 2 [a] b: bad value type in array"},
        {"later files merge over earlier ones",
         {"[s]\nk=1\nk=2\nonly=first\n", "[s]\nk=3\n[t]\nn=1\n"},
         "s{k=\"3\" only=\"first\"} t{n=\"1\"}",
         ""},
        {"a later array replaces an earlier text", {"[s]\nk=1\n", "[s]\nk=a\nk=b\n"}, "s{k=[\"a\",\"b\"]}", ""},
        {"a long line is read in pieces",
         {"[s]\n" + longLine()},
         "s{j=\"" + std::string(475, 'w') + "\" k=\"" + std::string(1021, 'v') + "\"}",
         ""},
        {"a piece of a long line can be a comment",
         {"[s]\nk=" + std::string(1021, 'v') + "#j=1\n"},
         "s{k=\"" + std::string(1021, 'v') + "\"}",
         ""},
        {"a NUL byte ends the text of its line",
         {std::string("[s]\na=1\0b=2\nc=3\n", 16)},
         "s{a=\"1\" c=\"3\"}",
         ""},
        {"empty file", {""}, "", ""},
    };
}

class IniCases : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniCases, LoadGivesTheExpectedTree) {
    const IniCase& c = GetParam();
    testsupport::TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.files.size(); ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".ini"));
        testsupport::writeFile(paths.back(), c.files[i]);
    }
    ConfigIni ini(paths);
    std::string outcome;
    // Both kinds of failure become text as well, so one comparison covers success and failure, and
    // a mismatch shows what really happened.
    try {
        ini.load();
        outcome = treeText(ini.params());
    } catch (const ConfigError& e) {
        outcome = errorText(e);
    } catch (const VXPARAM::Error& e) {
        outcome = "tree " + std::to_string(e.code);
    }
    EXPECT_EQ(outcome, c.error.empty() ? c.tree : c.error);
}

INSTANTIATE_TEST_SUITE_P(ConfigIni, IniCases, ::testing::ValuesIn(iniCases()),
                         [](const ::testing::TestParamInfo<IniCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique, so case names must differ in more than punctuation. The
                             // cast keeps isalnum from receiving a negative value.
                             for (char ch : info.param.name) name += std::isalnum((unsigned char)ch) ? ch : '_';
                             return name;
                         });

TEST(ConfigIni, AMissingFileFailsWhereverItStands) {
    testsupport::TempDir dir;
    const std::string present = dir.file("present.ini"), missing = dir.file("missing.ini");
    testsupport::writeFile(present, "[s]\nk=1\n");
    // Both orders are tried, because the error must name the missing file whether or not another
    // one was loaded before it.
    for (const auto& order : {std::vector<std::string>{missing, present}, {present, missing}}) {
        ConfigIni ini(order);
        try {
            ini.load();
            ADD_FAILURE() << "missing file loaded";
        } catch (const ConfigError& e) {
            EXPECT_EQ(errorText(e), "config 7 [] : Cannot open " + missing);
        }
        // Whatever came before the missing file stays.
        EXPECT_EQ(treeText(ini.params()), order[0] == present ? "s{k=\"1\"}" : "");
    }
}

TEST(ConfigIni, ADirectoryIsNoConfiguration) {
    testsupport::TempDir dir;
    ConfigIni ini(dir.path().string());
    try {
        ini.load();
        ADD_FAILURE() << "a directory loaded as a file";
    } catch (const ConfigError& e) {
        // Linux lets a directory be opened for reading and fails only the read itself, so this
        // case differs from a missing file.
        EXPECT_EQ(e.code, ConfigError::CANNOT_OPEN);
    }
}

TEST(ConfigIni, AnEmptyListReadsNothing) {
    ConfigIni ini(std::vector<std::string>{});
    ini.load();
    EXPECT_TRUE(ini.params().empty());
}

TEST(ConfigIni, TheDeepestHeaderStaysWorkable) {
    // The longest header a read can hold: 1022 empty names below one another.
    testsupport::TempDir dir;
    const std::string path = dir.file("deep.ini");
    // The brackets and 1021 colons make 1023 characters, the most one read takes, and the colons
    // separate 1022 names.
    testsupport::writeFile(path, "[" + std::string(1021, ':') + "]\nk=1\n");
    // Naming the file twice lays the deep tree over an equal one, so merging has to descend
    // through every level too.
    ConfigIni ini(std::vector<std::string>{path, path});
    ini.load();
    LyrConfig::SectionIterator walker(&ini.params());
    unsigned sections = 0;
    for (walker.rewind(); !walker.atEnd(); walker.next()) ++sections;
    // The 1022 nested sections and the root, which the walker lists first.
    EXPECT_EQ(sections, 1023u);
    // Copying has to cope with the same depth, and the copy must render identically.
    VXPARAM::Params copy(ini.params());
    EXPECT_EQ(treeText(copy), treeText(ini.params()));
}

TEST(ConfigIni, BinaryGarbageNeitherCrashesNorHangs) {
    testsupport::TempDir dir;
    const std::string path = dir.file("garbage.ini");
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20261217);
    // Length 15 takes in the written NUL and the literal's own terminator, so NUL is drawn twice
    // as often as any other character.
    const std::string alphabet = std::string("[]:=\"#; \t\r\nab\0", 15);
    for (int round = 0; round < 200; ++round) {
        std::string data(random() % 4096, '\0');
        // Odd rounds use arbitrary bytes; even rounds draw from the syntax characters, which form
        // headers and keys far more often.
        for (char& ch : data) ch = round % 2 ? char(random()) : alphabet[random() % alphabet.size()];
        testsupport::writeFile(path, data);
        ConfigIni ini(std::vector<std::string>{path, path});
        try {
            ini.load();
        } catch (const ConfigError& e) {
            // Garbage may load or fail, but only with one of these two codes, the outcomes of a
            // key and a section claiming one name. Any other exception type leaves the test body
            // and fails it.
            EXPECT_EQ(e.code, ConfigError::BAD_VALUE);
        } catch (const VXPARAM::Error& e) {
            EXPECT_EQ(e.code, VXPARAM::Error::ENTRY_EXISTS);
        }
    }
}

}  // namespace
