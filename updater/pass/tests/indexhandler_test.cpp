// The index reader: the element and attribute table, failures with their one
// line, the parser quirks, sub-environments, the entry guard, the signed part,
// the index date and the key reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "indexhandler.h"
#include "passfixture.h"
#include "sig6.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::Bytes;
using VXUPD::FileInfo;
using VXUPD::STRING;

// What one parse left behind. The handler and the checker are gone when parse() returns, so
// settings, date and key count are copied here. The log belongs to this parse and is separate from
// the fixture's log, which the host uses.
struct Parsed {
    bool ok = false;
    std::vector<FileInfo> entries;
    std::vector<VXUPD::SettingsVariable> settings;
    std::string date;
    size_t keys = 0;
    passtest::LinesLog log;
};

class IndexReader : public ::testing::Test {
protected:
    // The host keeps the address of the log, so log is declared before host: members are built in
    // the order of declaration and destroyed in reverse.
    IndexReader() : host(&log) {
        host.settings.folderVariables = {{"%BaseFolder%", "/opt/lyr/bases/"}, {"%DataFolder%", "/opt/lyr/data/"}};
        host.settings.temporaryFolder = "/var/tmp/lyrtest/";
        host.settings.retranslationFolder = "/srv/mirror/";
    }

    // The handler is given out.entries and out.log directly, while the other results are copied
    // once parsing is over, whether it succeeded or not. The checker is new each time, so the key
    // count covers this document alone.
    void parse(const std::string& xml, Parsed& out, bool retranslation = false, const std::string& basePath = "") {
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::IndexHandler handler(out.entries, checker, basePath, retranslation, host, &out.log);
        const Bytes content(xml.begin(), xml.end());
        out.ok = VXUPD::parseIndexContent(handler, content);
        out.settings = handler.settings;
        out.date = handler.date.str();
        out.keys = checker.keySet().size();
    }

    // Wraps a body in a root with a valid date. An UpdateFiles element without one fails the
    // parse, so tests about other things need it.
    static std::string index(const std::string& body) {
        return "<?xml version=\"1.0\"?>\n<UpdateFiles UpdateDate=\"01022024 1030\">\n" + body + "</UpdateFiles>\n";
    }

    passtest::LinesLog log;
    passtest::Host host;
};

// Uses each known attribute once with values that show the conversion as well as the target field.
// The attribute named Unknown must be passed over without failing the parse.
TEST_F(IndexReader, EveryAttributeFillsItsField) {
    Parsed p;
    parse(index("<FileDescription Filename=\"a.avc\" ServerFolder=\"bases/\" LocalPath=\"%BaseFolder%/av\" "
                "UpdateType=\"patch\" UpdateObligation=\"optional\" ApplicationID=\"1100-1200;;Lyr;7\" "
                "ComponentID=\"DAZ,,Core;Gui\" FileSign=\"SIG\" MD5=\"AAECAw==\" FileSize=\"1234\" "
                "FileDate=\"02022024 0800\" Comment=\"c\" ToAppVersion=\"6.0\" LocalizationSet6=\"ls\" "
                "LocalizationSetCS=\"lcs\" FixName=\"fix1\" Body=\"aGVsbG8=\" Unknown=\"x\"/>\n"),
          p, false, "index/");
    ASSERT_TRUE(p.ok) << p.log.all();
    ASSERT_EQ(p.entries.size(), 1u);
    const FileInfo& e = p.entries[0];
    EXPECT_EQ(e.fileName, "a.avc");
    // ServerFolder is appended to the base path: "index/" and "bases/" give "index/bases/".
    EXPECT_EQ(e.relativeUrlPath, "index/bases/");
    // The variable's value ends in a slash and the text continues with another. The doubled slash
    // is folded and a closing one added, so "%BaseFolder%/av" becomes "/opt/lyr/bases/av/", while
    // originalLocalPath keeps the unexpanded text.
    EXPECT_EQ(e.localPath, "/opt/lyr/bases/av/");
    EXPECT_EQ(e.originalLocalPath, "%BaseFolder%/av");
    EXPECT_EQ(e.type, VXUPD::TYPE_PATCH);
    EXPECT_FALSE(e.mandatory);
    // The filter is stored in parsed form, so its text differs from the input: the empty item is
    // gone and the name comes before the numbers.
    EXPECT_EQ(e.applicationFilter.toString(), "Lyr;1100-1200;7");
    // Comma and semicolon both separate components, and the empty item between two commas is
    // dropped.
    EXPECT_EQ(e.components, (std::vector<std::string>{"DAZ", "Core", "Gui"}));
    EXPECT_EQ(e.signature5, "SIG");
    EXPECT_EQ(e.md5, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(e.size, 1234);
    EXPECT_EQ(e.date, "02022024 0800");
    EXPECT_EQ(e.comment, "c");
    EXPECT_EQ(e.toAppVersion, "6.0");
    EXPECT_EQ(e.localizationSet, "ls");
    EXPECT_EQ(e.localizationSetCS, "lcs");
    EXPECT_EQ(e.fixName, "fix1");
    EXPECT_EQ(e.inlinedBody, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_FALSE(e.primaryIndex);
    EXPECT_EQ(e.change.status, VXUPD::STATUS_UNCHANGED);
    EXPECT_EQ(p.date, "01022024 1030");
}

// Standard XML forbids repeating an attribute, but this reader accepts it, and which copy counts
// depends on the element. The last one wins for Filename and for the Name and Value of
// UpdateSettings; the first one wins for UpdateDate, Lang and the Name of OS. A change to the
// attribute lookup can flip one group without disturbing the other.
TEST_F(IndexReader, DefaultsPathsAndWhichDuplicateAttributeCounts) {
    Parsed p;
    parse("<UpdateFiles UpdateDate=\"01022024 1030\" UpdateDate=\"99\">\n"
          "<UpdateSettings Name=\"A\" Type=\"t\" Value=\"1\" Name=\"B\" Value=\"2\"/>\n"
          "<FileDescription Filename=\"first\" Filename=\"plain.avc\"/>\n"
          "<FileDescription Filename=\"r.avc\" ServerFolder=\"bases/\" RelativeSrvPath=\"other/\" "
          "ApplicationID=\"5\" Build=\"7-9\" LocalPath=\"\"><LocLang Lang=\"en\" Lang=\"de\"/>"
          "<OS Name=\"Linux\" Version=\"2.6\" Name=\"X\"/><FromAppVersion Version=\"5.0\"/></FileDescription>\n"
          "</UpdateFiles>\n",
          p, false, "index/");
    ASSERT_TRUE(p.ok) << p.log.all();
    EXPECT_EQ(p.date, "01022024 1030");
    ASSERT_EQ(p.settings.size(), 1u);
    EXPECT_EQ(p.settings[0].name, "B");
    EXPECT_EQ(p.settings[0].type, "t");
    EXPECT_EQ(p.settings[0].value, "2");
    ASSERT_EQ(p.entries.size(), 2u);
    const FileInfo& plain = p.entries[0];
    EXPECT_EQ(plain.fileName, "plain.avc");
    // With no server folder given, the base path stands alone.
    EXPECT_EQ(plain.relativeUrlPath, "index/");
    EXPECT_EQ(plain.localPath, "/opt/lyr/bases/");
    EXPECT_EQ(plain.originalLocalPath, "%BaseFolder%");
    EXPECT_EQ(plain.type, VXUPD::TYPE_BASE);
    EXPECT_TRUE(plain.mandatory);
    // -1 marks a size that was not given, which keeps it distinct from a real size of 0.
    EXPECT_EQ(plain.size, -1);
    const FileInfo& r = p.entries[1];
    // RelativeSrvPath replaces the whole path, so neither the base path "index/" nor the
    // ServerFolder before it remains.
    EXPECT_EQ(r.relativeUrlPath, "other/");
    // Build fills the same filter as ApplicationID. Coming later here, it replaces the 5 instead
    // of adding to it.
    EXPECT_EQ(r.applicationFilter.toString(), "7-9");
    // An empty LocalPath counts as absent and gets the default folder.
    EXPECT_EQ(r.originalLocalPath, "%BaseFolder%");
    EXPECT_EQ(r.languages, (std::vector<STRING>{"en"}));
    ASSERT_EQ(r.osList.size(), 1u);
    EXPECT_EQ(r.osList[0].first, "Linux");
    EXPECT_EQ(r.osList[0].second, "2.6");
    EXPECT_EQ(r.fromAppVersions, (std::vector<STRING>{"5.0"}));
}

// Text that a conversion does not recognise falls back to the default and does not fail the parse.
// Matching is case-sensitive: "patch" gives type 1 but "Patch" gives 0, and "Optional" leaves the
// entry mandatory.
TEST_F(IndexReader, ConversionTables) {
    struct Case {
        std::string attribute;
        int type;
        bool mandatory;
        int size;
    };
    // A size is made of digits alone and fits a signed 32-bit int. 2147483647 is kept and
    // 2147483648, one more, becomes -1. A sign or leading space, which strtol would take, also
    // gives -1, as does trailing text such as "12x".
    const Case cases[] = {
        {"UpdateType=\"patch\"", 1, true, -1},       {"UpdateType=\"executable\"", 1, true, -1},
        {"UpdateType=\"desc\"", 2, true, -1},        {"UpdateType=\"REGISTRY\"", 4, true, -1},
        {"UpdateType=\"VXKEY\"", 5, true, -1},       {"UpdateType=\"Patch\"", 0, true, -1},
        {"UpdateType=\"registry\"", 0, true, -1},    {"UpdateObligation=\"optional\"", 0, false, -1},
        {"UpdateObligation=\"Optional\"", 0, true, -1}, {"UpdateObligation=\"\"", 0, true, -1},
        {"FileSize=\"0\"", 0, true, 0},              {"FileSize=\"2147483647\"", 0, true, 2147483647},
        {"FileSize=\"12x\"", 0, true, -1},           {"FileSize=\"\"", 0, true, -1},
        {"FileSize=\"-1\"", 0, true, -1},            {"FileSize=\"+5\"", 0, true, -1},
        {"FileSize=\" 5\"", 0, true, -1},            {"FileSize=\"2147483648\"", 0, true, -1},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(index("<FileDescription Filename=\"f\" " + c.attribute + "/>"), p);
        ASSERT_TRUE(p.ok) << c.attribute;
        ASSERT_EQ(p.entries.size(), 1u) << c.attribute;
        EXPECT_EQ(p.entries[0].type, c.type) << c.attribute;
        EXPECT_EQ(p.entries[0].mandatory, c.mandatory) << c.attribute;
        EXPECT_EQ(p.entries[0].size, c.size) << c.attribute;
    }
}

TEST_F(IndexReader, EachFailureEndsTheParseWithOneLine) {
    // The depth limit depends on how the innermost element is written. Nineteen <a> put <b> on
    // level 20: as <b/> it passes, as the pair <b></b> it fails. deep21 has twenty <a>, so its <b>
    // is on level 21 and fails too.
    std::string deep21, deep20;
    for (int i = 0; i < 20; ++i) deep21 += "<a>";
    deep21 += "<b></b>";
    for (int i = 0; i < 20; ++i) deep21 += "</a>";
    for (int i = 0; i < 19; ++i) deep20 += "<a>";
    deep20 += "<b/>";
    for (int i = 0; i < 19; ++i) deep20 += "</a>";
    std::string level20Pair;
    for (int i = 0; i < 19; ++i) level20Pair += "<a>";
    level20Pair += "<b></b>";
    for (int i = 0; i < 19; ++i) level20Pair += "</a>";

    // A root with a valid date, so that a case built on it fails for what it adds and not for the
    // date.
    const std::string kOpen = "<UpdateFiles UpdateDate=\"01022024 1030\">";
    struct Case {
        std::string xml;
        bool ok;
        std::string line;
    };
    // A wrong closing tag or a cut-off tag is reported with the parser's own message, while input
    // that ends with elements still open gives a numeric code. Dates are day first, so "01132024"
    // fails on month 13, yet text after a complete date is tolerated. A missing UpdateDate is
    // handled like an empty one, but deep20 has no UpdateFiles element and therefore needs no
    // date.
    const Case cases[] = {
        {kOpen + "<FileDescription Filename=\"a\"></UpdateFiles>", false,
         "Index file XML parse exception: 'XML:"},
        {kOpen + "<FileDescription Filename=\"a\" ", false, "Index file XML parse exception: 'XML:"},
        {kOpen + "<FileDescription Filename=\"a\">", false, "Index XML file parse error: '-3'"},
        {deep21, false, "Parse error: too deep index file XML structure"},
        {level20Pair, false, "Parse error: too deep index file XML structure"},
        {deep20, true, ""},
        {kOpen + "<FileDescription LocalPath=\"%BaseFolder%\"/></UpdateFiles>", false,
         "Index file parse exception: 'File name is not specified while parsing XML file section'"},
        {kOpen + "<FileDescription Filename=\"\"/></UpdateFiles>", false,
         "Index file parse exception: 'File name is not specified while parsing XML file section'"},
        {"<UpdateFiles UpdateDate=\"01132024 1030\"/>", false,
         "Index file parse exception: 'Invalid date format '01132024 1030''"},
        {"<UpdateFiles UpdateDate=\"\"/>", false, "Index file parse exception: 'Invalid date format '''"},
        {"<UpdateFiles/>", false, "Index file parse exception: 'Invalid date format '''"},
        {"<UpdateFiles UpdateDate=\"abc\"/>", false, "Index file parse exception: 'Invalid date format 'abc''"},
        {"<UpdateFiles UpdateDate=\"01022024 1030 and more\"/>", true, ""},
        {kOpen + "<FileDescription Filename=\"a\" FileDate=\"\"/></UpdateFiles>", false,
         "Index file parse exception: 'Invalid date format '''"},
        {kOpen + "<UpdateSettings Value=\"1\"/></UpdateFiles>", false,
         "Index file parse exception: ''UpdateSettings' variable name is not specified: '', while parsing XML "
         "index file'"},
        {kOpen + "<UpdateSettings Name=\"N\" Value=\"\"/></UpdateFiles>", false,
         "Index file parse exception: ''UpdateSettings' value is not specified: 'N', while parsing XML index file'"},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(c.xml, p);
        EXPECT_EQ(p.ok, c.ok) << c.xml << "\n" << p.log.all();
        if (c.ok) {
            EXPECT_TRUE(p.log.lines.empty()) << c.xml << "\n" << p.log.all();
        } else {
            // One line exactly: a failure must not be logged again by an outer layer.
            ASSERT_EQ(p.log.lines.size(), 1u) << c.xml << "\n" << p.log.all();
            // rfind with position 0 tests for a prefix, so the parser's own wording after "'XML:"
            // may vary.
            EXPECT_EQ(p.log.lines[0].rfind(c.line, 0), 0u) << c.xml << "\n" << p.log.all();
        }
    }
}

// These inputs parse successfully and log nothing about what was passed over, so the list of names
// is the sole evidence of what was read.
TEST_F(IndexReader, UnknownElementsAreSkippedAndTheQuirksHold) {
    struct Case {
        std::string xml;
        std::vector<std::string> names;
    };
    // An unknown element hides its whole subtree, even as the root, but a description nested in
    // another description is read. Text or CDATA ends the reading of the element it stands in:
    // "after-text" is lost, while "top", outside that element, is still found. A DOCTYPE before
    // the root leaves nothing to read, whereas comments and the XML declaration are skipped.
    const Case cases[] = {
        {"<UpdateFiles UpdateDate=\"01022024 1030\"><Other><FileDescription Filename=\"hidden\"/>"
         "<Deeper><FileDescription Filename=\"hidden2\"/></Deeper></Other>"
         "<FileDescription Filename=\"seen\"><FileDescription Filename=\"nested\"/></FileDescription></UpdateFiles>",
         {"seen", "nested"}},
        {"<Root><UpdateFiles UpdateDate=\"01022024 1030\"><FileDescription Filename=\"x\"/></UpdateFiles></Root>", {}},
        {"<UpdateFiles UpdateDate=\"01022024 1030\"><FileDescription Filename=\"a\"/>text here"
         "<FileDescription Filename=\"after-text\"/></UpdateFiles><FileDescription Filename=\"top\"/>",
         {"a", "top"}},
        {"<UpdateFiles UpdateDate=\"01022024 1030\"><FileDescription Filename=\"a\"/><![CDATA[x]]>"
         "<FileDescription Filename=\"after-cdata\"/></UpdateFiles>",
         {"a"}},
        {"<!DOCTYPE index><UpdateFiles UpdateDate=\"01022024 1030\"><FileDescription Filename=\"a\"/></UpdateFiles>",
         {}},
        {"<?xml version=\"1.0\"?><!-- c --><UpdateFiles UpdateDate=\"01022024 1030\"><!-- c -->"
         "<FileDescription Filename=\"a\"/></UpdateFiles>",
         {"a"}},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(c.xml, p);
        EXPECT_TRUE(p.ok) << c.xml << "\n" << p.log.all();
        std::vector<std::string> names;
        for (const FileInfo& e : p.entries) names.push_back(e.fileName.str());
        EXPECT_EQ(names, c.names) << c.xml;
    }
}

// Refinements may stand beside a description as well as inside it, and they attach to the latest
// one. The "fr" before the first description has nothing to attach to and is dropped without an
// error.
TEST_F(IndexReader, RefinementsApplyToTheLastDescription) {
    Parsed p;
    parse(index("<LocLang Lang=\"fr\"/>\n"
                "<FileDescription Filename=\"a\" SubEnvrnmnt=\"Arch=(x,y)\" LocalPath=\"%BaseFolder%/%Arch%\"/>\n"
                "<LocLang Lang=\"en\"/><LocLang Lang=\"\"/><OS Name=\"Linux\"/><FromAppVersion/>\n"),
          p, true);
    ASSERT_TRUE(p.ok) << p.log.all();
    // Arch=(x,y) turned the single description into two entries. Each later refinement has to
    // reach both of them, not just the last entry in the list.
    ASSERT_EQ(p.entries.size(), 2u);
    for (const FileInfo& e : p.entries) {
        // Empty values are stored, not skipped: Lang="" adds an empty language, and an OS or
        // FromAppVersion without a version adds an empty string.
        EXPECT_EQ(e.languages, (std::vector<STRING>{"en", ""}));
        ASSERT_EQ(e.osList.size(), 1u);
        EXPECT_EQ(e.osList[0].second, "");
        EXPECT_EQ(e.fromAppVersions, (std::vector<STRING>{""}));
    }
}

TEST_F(IndexReader, SubEnvironmentsMultiplyInRetranslationAndPickOneInUpdate) {
    // Two items are well formed, Arch and Lng. "Bad=", "NoEquals" and "T=(1)=(2)" are ignored and
    // must not change the number of variants.
    const std::string description =
        "<FileDescription Filename=\"f\" LocalPath=\"%BaseFolder%/%Arch%/%Lng%\" RelativeSrvPath=\"b/%Arch%/\" "
        "ComponentID=\"C%Lng%\" LocalizationSet6=\"%Lng%\" SubEnvrnmnt=\"Arch=(a,b);Lng=(x,y);Bad=;NoEquals;"
        "T=(1)=(2)\"/>";
    Parsed retranslation;
    parse(index(description), retranslation, true);
    ASSERT_TRUE(retranslation.ok) << retranslation.log.all();
    std::vector<std::string> seen;
    for (const FileInfo& e : retranslation.entries)
        seen.push_back(e.relativeUrlPath.str() + " " + e.components[0] + " " + e.localizationSet.str());
    // Two values of Arch times two of Lng give four entries, with the later variable changing
    // fastest. The values are substituted in the server path, components and localization set, not
    // in the local path alone.
    EXPECT_EQ(seen, (std::vector<std::string>{"b/a/ Cx x", "b/a/ Cy y", "b/b/ Cx x", "b/b/ Cy y"}));

    struct Case {
        VXUPD::VariableTable extra;
        std::string localPath;
    };
    // In update mode one value is picked per variable: the host's own if it is in the list,
    // otherwise the first listed. With Arch=z and Lng=y, z is not in (a,b), so a is used, while y
    // is in (x,y) and stays.
    const Case cases[] = {
        {{}, "/opt/lyr/bases/a/x/"},
        {{{"%Arch%", "b"}, {"%Lng%", "y"}}, "/opt/lyr/bases/b/y/"},
        {{{"%Arch%", "z"}, {"%Lng%", "y"}}, "/opt/lyr/bases/a/y/"},
    };
    for (const Case& c : cases) {
        // The host is shared by the cases, so the table is reset before the case's variables are
        // added; otherwise those of an earlier case would still take part.
        host.settings.folderVariables = {{"%BaseFolder%", "/opt/lyr/bases/"}};
        host.settings.folderVariables.insert(host.settings.folderVariables.end(), c.extra.begin(), c.extra.end());
        Parsed update;
        parse(index(description), update, false);
        ASSERT_TRUE(update.ok) << update.log.all();
        ASSERT_EQ(update.entries.size(), 1u);
        EXPECT_EQ(update.entries[0].localPath, c.localPath);
    }
}

// An empty list offers no value. Multiplying by zero leaves no entry in retranslation, while
// update mode still keeps its single entry. In both modes the description that follows is read as
// usual.
TEST_F(IndexReader, EmptyValueListsAndTheVariantLimit) {
    Parsed retranslation, update;
    const std::string empty = index("<FileDescription Filename=\"f\" SubEnvrnmnt=\"Arch=()\"/>"
                                    "<FileDescription Filename=\"g\"/>");
    parse(empty, retranslation, true);
    parse(empty, update, false);
    ASSERT_TRUE(retranslation.ok);
    ASSERT_TRUE(update.ok);
    ASSERT_EQ(retranslation.entries.size(), 1u);
    EXPECT_EQ(retranslation.entries[0].fileName, "g");
    ASSERT_EQ(update.entries.size(), 2u);
    EXPECT_EQ(update.entries[0].fileName, "f");

    // Builds count variables with the given number of values each: items(2, 2) gives
    // "V0=(0,1);V1=(0,1);".
    auto items = [](int count, int values) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "V" + std::to_string(i) + "=(";
            for (int v = 0; v < values; ++v) text += (v ? "," : "") + std::to_string(v);
            text += ");";
        }
        return text;
    };
    struct Case {
        std::string items;
        bool retranslation;
        bool ok;
        size_t entries;
    };
    // The limit of 256 applies to the product, however it comes about: 2 to the 8th and 16 times
    // 16 are just allowed, 2 to the 9th is 512 and fails, and so does one variable with 257
    // values. Twenty variables pass in update mode, where each contributes one value and nothing
    // is multiplied.
    const Case cases[] = {
        {items(8, 2), true, true, 256},  {items(9, 2), true, false, 0},  {items(20, 2), true, false, 0},
        {items(20, 2), false, true, 1},  {items(2, 16), true, true, 256}, {items(1, 257), true, false, 0},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(index("<FileDescription Filename=\"f\" SubEnvrnmnt=\"" + c.items + "\"/>"), p, c.retranslation);
        EXPECT_EQ(p.ok, c.ok) << c.items;
        // Going over the limit fails the parse without leaving a partial set of variants.
        EXPECT_EQ(p.entries.size(), c.entries) << c.items;
        if (!c.ok) {
            ASSERT_EQ(p.log.lines.size(), 1u);
            EXPECT_EQ(p.log.lines[0], "Index file parse exception: 'too many sub-environment variants'");
        }
    }
}

// A refused entry costs one log line and the parse goes on, unlike the failures that end it.
TEST_F(IndexReader, UnsafeEntriesAreDroppedWithTheirLineAndTheRestIsRead) {
    struct Case {
        std::string attributes;
        bool retranslation;
        std::string shown;  // empty: accepted
    };
    // The guard judges expanded values, so "%Up%/etc/" is refused and shown as "../etc/". A server
    // path with ".." is refused even inside a longer name such as "..x". Control bytes are shown
    // as \x codes, which keeps the message on one line. In update mode the local path is folded
    // first and must stay under a configured folder: "%BaseFolder%/a/../b" does,
    // "%BaseFolder%/../x" becomes "/opt/lyr/x/" and does not. Retranslation accepts "/etc/" as a
    // local path.
    const Case cases[] = {
        {"Filename=\"../x\"", false, "../x"},
        {"Filename=\"a/b\"", false, "a/b"},
        {"Filename=\"a\\b\"", true, "a\\b"},
        {"Filename=\".\"", false, "."},
        {"Filename=\"..\"", true, ".."},
        {"Filename=\"a&#13;&#10;b\"", false, "a\\x0d\\x0ab"},
        {"Filename=\"a&#9;b\"", false, "a\\x09b"},
        {"Filename=\"a&#127;\"", false, "a\\x7f"},
        {"Filename=\"ok\" RelativeSrvPath=\"../../etc/\"", true, "../../etc/"},
        {"Filename=\"ok\" RelativeSrvPath=\"bases/..x/\"", false, "bases/..x/"},
        {"Filename=\"ok\" RelativeSrvPath=\"%Up%/etc/\"", true, "../etc/"},
        {"Filename=\"ok\" ServerFolder=\"a&#10;/\"", false, "index/a\\x0a/"},
        {"Filename=\"ok\" LocalPath=\"/etc/\"", false, "/etc/"},
        {"Filename=\"ok\" LocalPath=\"%BaseFolder%/../x\"", false, "/opt/lyr/x/"},
        {"Filename=\"ok\" LocalPath=\"/etc/\"", true, ""},
        {"Filename=\"ok\" LocalPath=\"%DataFolder%/sub\"", false, ""},
        {"Filename=\"ok\" LocalPath=\"%BaseFolder%/a/../b\"", false, ""},
        {"Filename=\"ok.avc\" RelativeSrvPath=\"/abs/\"", true, ""},
    };
    for (const Case& c : cases) {
        host.settings.folderVariables = {{"%BaseFolder%", "/opt/lyr/bases/"}, {"%DataFolder%", "/opt/lyr/data/"},
                                         {"%Up%", ".."}};
        Parsed p;
        // One refinement sits inside the tested description and one right after it. If the
        // description is refused, both must be discarded with it and not attach to another entry.
        parse(index("<FileDescription " + c.attributes + "><LocLang Lang=\"en\"/></FileDescription>"
                    "<LocLang Lang=\"de\"/><FileDescription Filename=\"next\"/>"),
              p, c.retranslation, "index/");
        ASSERT_TRUE(p.ok) << c.attributes << "\n" << p.log.all();
        if (c.shown.empty()) {
            // An accepted entry is kept together with "next", which makes two.
            EXPECT_EQ(p.entries.size(), 2u) << c.attributes << "\n" << p.log.all();
            continue;
        }
        ASSERT_EQ(p.entries.size(), 1u) << c.attributes;
        EXPECT_EQ(p.entries[0].fileName, "next");
        // "next" comes after both LocLang elements, so a language here would mean that a
        // refinement of the refused entry was carried over.
        EXPECT_TRUE(p.entries[0].languages.empty());
        ASSERT_EQ(p.log.lines.size(), 1u) << c.attributes;
        EXPECT_EQ(p.log.lines[0], "Index entry refused, unsafe name or path: '" + c.shown + "'") << c.attributes;
    }
}

// Bodies of the REGISTRY and VXKEY types are handed to the checker as keys while the entries are
// still listed as usual. A Registry element is read in the same way as a FileDescription.
TEST_F(IndexReader, RegistryAndKeyBodiesReachTheCheckerOncePerElement) {
    Parsed p;
    parse(index("<Registry Filename=\"r.vxrg\" UpdateType=\"REGISTRY\" Body=\"AQID\" SubEnvrnmnt=\"A=(1,2)\"/>"
                "<FileDescription Filename=\"k.key\" UpdateType=\"VXKEY\" Body=\"BAUG\"/>"
                "<FileDescription Filename=\"r2.vxrg\" UpdateType=\"REGISTRY\" Body=\"AQID\"/>"
                "<FileDescription Filename=\"b.avc\" Body=\"BwgJ\"/>"
                "<FileDescription Filename=\"empty.key\" UpdateType=\"VXKEY\"/>"),
          p, true);
    ASSERT_TRUE(p.ok) << p.log.all();
    // Two distinct bodies count, "AQID" and "BAUG". The two variants of r.vxrg and the later
    // r2.vxrg bring "AQID" again and add nothing, b.avc is not of a key type, and empty.key has no
    // body.
    EXPECT_EQ(p.keys, 2u);
    // The first element yields two entries through A=(1,2) and the other four yield one each,
    // which makes six.
    ASSERT_EQ(p.entries.size(), 6u);
    EXPECT_TRUE(p.entries[0].isInlined());
    EXPECT_EQ(p.entries[0].type, VXUPD::TYPE_REGISTRY);
}

TEST_F(IndexReader, AnIndexSignedInsideCountsUpToItsBlock) {
    // A whole block is a four-byte marker, 88 characters, then "#" and a newline, 94 bytes in all.
    const std::string block = std::string("\r\n;:") + std::string(88, 'q') + "#\n";
    const std::string signedPart = index("<FileDescription Filename=\"a\"/>");
    const std::string appended = "<FileDescription Filename=\"smuggled\"/>";
    struct Case {
        std::string content;
        size_t length;
        std::vector<std::string> names;
    };
    // With a block present, the length stops where its marker begins, so a description placed
    // after it is not read. With no block the whole content counts, and a description after the
    // root is read like any other.
    const Case cases[] = {
        {signedPart + block + appended, signedPart.size(), {"a"}},
        {signedPart + block, signedPart.size(), {"a"}},
        {signedPart + appended, signedPart.size() + appended.size(), {"a", "smuggled"}},
        // A marker without a whole block after it is no signature.
        // Text after the root ends the reading there.
        {signedPart + "\r\n;:" + appended, 0, {"a"}},
        {signedPart + "\r\n;:" + std::string(88, 'q') + "#x" + appended, 0, {"a"}},
    };
    for (const Case& c : cases) {
        const Bytes content(c.content.begin(), c.content.end());
        // A length of 0 in the table stands for the full content, which is what signedIndexLength
        // returns when it finds no complete block.
        const size_t expected = c.length ? c.length : content.size();
        EXPECT_EQ(VXUPD::signedIndexLength(content), expected);
        Parsed p;
        parse(c.content, p);
        EXPECT_TRUE(p.ok) << p.log.all();
        std::vector<std::string> names;
        for (const FileInfo& e : p.entries) names.push_back(e.fileName.str());
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(IndexReader, IndexDateAndItsFailureLines) {
    testsupport::TempDir dir;
    // Called while the table below is being built, so the files are on disk before the loop
    // starts. It returns the full path, which the expected messages quote.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    };
    struct Case {
        std::string path;
        std::string date;
        std::string line;
    };
    // An empty date alone is not a failure: a document without an UpdateFiles element gives "" and
    // no line. The failing cases also give "", so the log line is what tells a caller that the
    // file was empty, broken or unreadable.
    const Case cases[] = {
        {write("dated.xml", index("<FileDescription Filename=\"a\"/>")), "01022024 1030", ""},
        {write("undated.xml", "<Index><x/></Index>"), "", ""},
        {write("empty.xml", ""), "", "Failed to get date from XML index file '" + dir.file("empty.xml") +
                                         "', file is corrupted, file size is 0"},
        {write("broken.xml", "<UpdateFiles UpdateDate=\"01022024 1030\">"), "",
         "Failed to get date from XML index file '" + dir.file("broken.xml") + "', parse error"},
        {dir.file("missing.xml"), "",
         "Failed to get date from XML index file '" + dir.file("missing.xml") +
             "', failed to read file, result 'No such file or directory'"},
    };
    for (const Case& c : cases) {
        // The cases write to the fixture's shared log, so lines from an earlier one must not be
        // counted here.
        log.lines.clear();
        EXPECT_EQ(VXUPD::getIndexDate(c.path, host), c.date) << c.path;
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines.empty()) << log.all();
        } else {
            ASSERT_FALSE(log.lines.empty()) << c.path;
            // The last line is the one compared, which leaves room for others logged before it on
            // the way to the failure.
            EXPECT_EQ(log.lines.back(), c.line);
        }
    }
}

TEST_F(IndexReader, TheCheckersKeyReaderIsTheIndexReader) {
    // Installed before the checker reads keys, because readKeys is expected to go through the
    // index reader here.
    VXUPD::installIndexKeyReader();
    VXUPD::SignatureChecker checker(&log);
    // Three bodies of which two count. The first sits under an unknown element and is skipped with
    // it. The last is taken although its file name is one the index reader would refuse, and the
    // log stays empty, so no refusal is reported when keys alone are read.
    const std::string xml = index("<Other><Registry Filename=\"skipped\" UpdateType=\"REGISTRY\" Body=\"AQID\"/></Other>"
                                  "<Registry Filename=\"r\" UpdateType=\"REGISTRY\" Body=\"BAUG\"/>"
                                  "<FileDescription Filename=\"../unsafe\" UpdateType=\"VXKEY\" Body=\"BwgJ\"/>");
    checker.readKeys(Bytes(xml.begin(), xml.end()), host);
    EXPECT_EQ(checker.keySet().size(), 2u);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    // The root is not closed, so the parse fails at the end of the input, after the Registry
    // element has been seen. The failure shows in the log, where contains() allows other lines
    // beside the expected one.
    const std::string broken = "<UpdateFiles><Registry Filename=\"r\" UpdateType=\"REGISTRY\" Body=\"CgsM\"/>";
    checker.readKeys(Bytes(broken.begin(), broken.end()), host);
    EXPECT_TRUE(log.contains("Failed to read signature 6 first and second level keys, XML parse error"));
}

}  // namespace
