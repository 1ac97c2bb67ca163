// The file list as checks drive it: lyrkit_updtree builds a source and a
// product, lyrkit_upd list reads the source's indexes against the product.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "passrun.h"
#include "testsupport/tempdir.h"

namespace {

// Runs the built kit programs as child processes and checks the list lines on their output and the
// trace on their error stream. Each test builds a fresh source and product in its own temporary
// folder, lets the list command read one or more source indexes, then matches entries, settings,
// journal events or notes. The kit paths come from the build directory fixed at compile time, so
// both programs must be built before the tests run.
const std::string kBuild = LYR_BINARY_DIR;
const std::string kTree = kBuild + "/testkit/updkit/lyrkit_updtree";
const std::string kKit = kBuild + "/testkit/updkit/lyrkit_upd";

using passrun::ToolRun;

ToolRun run(const std::string& command, const std::string& errFile) { return passrun::runTool(command, errFile); }

class ToolList : public ::testing::Test {
protected:
    // Calling it again in one test runs the builder over the same folder, as the broken index
    // cases do. A failed assertion here leaves only this helper, so the test body still goes on.
    void build(const std::string& options = "") {
        ASSERT_EQ(std::system((kTree + " " + dir.path().string() + " " + options).c_str()), 0);
    }
    // Changes into the temporary folder first, which is why indexes, settings and keys can use
    // relative paths such as source/index/master.xml. Several indexes go in one string separated
    // by spaces, in the order they are to be read.
    ToolRun list(const std::string& keys, const std::string& indexes, const std::string& settings = "settings.conf") {
        return run("cd " + dir.path().string() + " && " + kKit + " list " + settings + " basePath=index/ " + keys +
                       " " + indexes,
                   dir.file("stderr.txt"));
    }
    // The note the trace gives the entry of a file name.
    static std::string noteOf(const ToolRun& r, const std::string& name) {
        // The name is matched with its quotes, so stable.avc can't match a longer name. The
        // parenthesis is looked for only after the status, and the rest of the line is kept, so a
        // note with parentheses inside it, like that of sig6.avc, comes back whole. The last
        // matching line wins; no match gives an empty string.
        std::istringstream lines(r.err);
        std::string line, note;
        while (std::getline(lines, line))
            if (line.find("\tFile matches download criteria: ") == 0 && line.find(" '" + name + "'") != std::string::npos)
                note = line.substr(line.find(" (", line.find(", status '")));
        return note;
    }

    testsupport::TempDir dir;
};

TEST_F(ToolList, SubEnvironmentVariantsByMode) {
    build();
    // The temporary streams close at the end of this statement, so chosen.conf is complete on disk
    // before the tool reads it.
    std::ofstream(dir.file("chosen.conf")) << std::ifstream(dir.file("settings.conf")).rdbuf()
                                           << "folderVariable=%Arch%=b\nfolderVariable=%Lng%=q\n";
    const ToolRun retranslation = list("list=retranslation", "source/index/master.xml");
    ASSERT_EQ(retranslation.status, 0) << retranslation.err;
    const std::string product = dir.file("product") + "/";
    for (const char* variant : {"a/x/", "a/y/", "b/x/", "b/y/"})
        EXPECT_TRUE(retranslation.has("entry Unchanged|0|1|1030|env.avc|bases/" + std::string(variant) + "|" + product +
                                      variant + "|DAZ"))
            << variant;
    // Together with the loop above this proves the four variants are there once each, with no
    // extra one.
    EXPECT_EQ(retranslation.count("entry Unchanged|0|1|1030|env.avc|"), 4u);

    const ToolRun first = list("", "source/index/master.xml");
    EXPECT_TRUE(first.has("entry Unchanged|0|1|1030|env.avc|bases/a/x/|" + product + "a/x/|DAZ")) << first.err;
    EXPECT_EQ(first.count("entry Unchanged|0|1|1030|env.avc|"), 1u);
    // Of the two values set, b names an existing folder but q matches none of the variants, so the
    // expected folder is b/x/: the first part follows the setting and the second stays at x, as in
    // the run without settings.
    const ToolRun chosen = list("", "source/index/master.xml", "chosen.conf");
    EXPECT_TRUE(chosen.has("entry Unchanged|0|1|1030|env.avc|bases/b/x/|" + product + "b/x/|DAZ")) << chosen.err;
    EXPECT_EQ(chosen.count("entry Unchanged|0|1|1030|env.avc|"), 1u);
    EXPECT_TRUE(chosen.has("setting BasesVersion|int|2"));
}

TEST_F(ToolList, EachStatusAgainstTheProduct) {
    build();
    const ToolRun r = list("compare=1", "source/index/master.xml source/index/bases.xml source/index/extra.xml");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        std::string name;
        std::string status;
        std::string note;
    };
    // Notes are compared whole. No local index is given here, hence the "not consistent" wording
    // for the files with signature 6.
    const Case cases[] = {
        {"base1.avc", "Modified", " (signature 5 is changed)"},
        {"stable.avc", "Unchanged", " (signature 5 is not changed)"},
        {"base2.avc", "Modified", " (md5 changed)"},
        {"same.avc", "Unchanged", " (md5 unchanged)"},
        {"inline.cfg", "Unchanged", " (inlined file is not changed)"},
        {"new.avc", "Added", " (original files does not exist)"},
        {"stable6.avc", "Unchanged", " (date from index '01012024 1200', local bases are not consistent, signature 6 "
                                     "check unchanged)"},
        {"sig6.avc", "Modified", " (date from index '02012024 1200', local bases are not consistent, signature 6 "
                                 "check changed (Signature 6 check failed, result 'Hash is not found'. Current file '" +
                                     dir.file("product") + "/sig6.avc'))"},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const std::string& line : r.out)
            found = found || (line.rfind("entry " + c.status + "|", 0) == 0 &&
                              line.find("|" + c.name + "|") != std::string::npos);
        EXPECT_TRUE(found) << c.name << "\n" << r.err;
        EXPECT_EQ(noteOf(r, c.name), c.note) << c.name;
    }
}

TEST_F(ToolList, DatesWithAConsistentLocalSet) {
    build();
    struct Case {
        std::string sourceType;
        std::string name;
        std::string note;
    };
    // Dates are written day first: sig6.avc has 2 January in the index against 1 January locally,
    // so it is modified. The dates of stable6.avc are equal, which gives Unchanged for source type
    // 2, yet Modified for type 3, where dates are ignored.
    const Case cases[] = {
        {"2", "sig6.avc", " (date from index '02012024 1200', local bases are consistent, modified not-index file is "
                          "found in local consistent set with date '01012024 1200')"},
        {"2", "stable6.avc", " (date from index '01012024 1200', local bases are consistent, Unchanged not-index file "
                             "is found in local consistent set with date '01012024 1200')"},
        {"3", "stable6.avc", " (date from index '01012024 1200', local bases are consistent, dates are ignored for "
                             "user-specified sources, Modified not-index file is found in local consistent set with "
                             "date '01012024 1200')"},
    };
    for (const Case& c : cases) {
        const ToolRun r = list("compare=1 sourceType=" + c.sourceType + " localIndex=product/bases.xml",
                           "source/index/bases.xml");
        ASSERT_EQ(r.status, 0) << r.err;
        // The local index must have parsed, or the notes would describe an inconsistent set.
        EXPECT_TRUE(r.has("local product/bases.xml|0"));
        EXPECT_EQ(noteOf(r, c.name), c.note) << c.sourceType << " " << c.name;
    }
}

TEST_F(ToolList, BrokenSecondaryIndexesAddNothing) {
    struct Case {
        std::string kind;
        int result;
        std::string line;  // the reader's or the list's own line
    };
    // The deep20 and deep21 rows pin the nesting limit from both sides: the first still parses,
    // the second is refused.
    const Case cases[] = {
        {"badxml", 22, "Index file XML parse exception: 'XML:"},
        {"deep21", 22, "Parse error: too deep index file XML structure"},
        {"deep20", 0, ""},
        {"nofilename", 22, "Index file parse exception: 'File name is not specified while parsing XML file section'"},
        {"month13", 22, "Index file parse exception: 'Invalid date format '01132024 1200''"},
        {"emptydate", 22, "Index file parse exception: 'Invalid date format '''"},
        {"empty", 22, "Index XML file 'source/index/bases.xml' is corrupted, file size is 0"},
        {"missing", 3, "Failed to read XML index file 'source/index/bases.xml', result 'No such file or directory'"},
        {"nodesc", 22, "\tXML file parse error 'source/index/bases.xml', file number found 0"},
    };
    for (const Case& c : cases) {
        build("--broken " + c.kind);
        const ToolRun r = list("", "source/index/master.xml source/index/bases.xml");
        EXPECT_TRUE(r.has("parse source/index/master.xml|0")) << c.kind;
        EXPECT_TRUE(r.has("parse source/index/bases.xml|" + std::to_string(c.result))) << c.kind << "\n" << r.err;
        // The exit status only tells success from failure; the exact code is in the parse line.
        EXPECT_EQ(r.status, c.result == 0 ? 0 : 1);
        const size_t fromMaster = 6;  // three registries, bases.xml, env.avc, lang.avc
        // A good secondary index brings the total to 6 + 19 = 25. A broken one must leave exactly
        // the 6 of the primary index, so entries read before the error don't stay behind.
        EXPECT_EQ(r.count("entry "), c.result == 0 ? fromMaster + 19 : fromMaster) << c.kind;
        if (!c.line.empty()) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << c.kind << "\n" << r.err;
        }
        // An empty file fails with the same code but has its own message, so the parse error line
        // isn't expected for it.
        if (c.result == 22 && c.kind != "empty") {
            EXPECT_NE(r.err.find("\tXML file parse error 'source/index/bases.xml', file number found "), std::string::npos);
        }
    }
}

TEST_F(ToolList, PlainLayoutKeepsEveryFileAtTheRoot) {
    build("--plain --version 3");
    for (const char* name : {"updcfg.xml", "master.xml", "bases.xml", "extra.xml", "base1.avc", "new.avc", "env.avc"})
        EXPECT_TRUE(std::ifstream(dir.file("source/") + name).good()) << name;
    EXPECT_FALSE(std::ifstream(dir.file("source/index/master.xml")).good());
    EXPECT_TRUE(std::ifstream(dir.file("product/a/y/env.avc")).good());
    EXPECT_FALSE(std::ifstream(dir.file("product/new.avc")).good());
    // With version 3 the product index reports 3 and the source index 4, one step ahead.
    const ToolRun source = list("", "source/master.xml");
    EXPECT_TRUE(source.has("setting BasesVersion|int|4")) << source.err;
    const ToolRun product = list("", "product/master.xml");
    EXPECT_TRUE(product.has("setting BasesVersion|int|3")) << product.err;
}

TEST_F(ToolList, DroppedComponentGoesOnceWithItsEntries) {
    build();
    // The index is passed twice to show that a dropped component is still reported once. The key
    // says daz while entries carry DAZ, so the match ignores case and the journal repeats the
    // key's spelling.
    const ToolRun r = list("drop=daz,Other", "source/index/master.xml source/index/master.xml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.count("entry "), 0u);
    EXPECT_EQ(r.count("journal event 117|daz|"), 1u);
    EXPECT_EQ(r.count("journal event 117|Other|"), 1u);
}

}  // namespace
