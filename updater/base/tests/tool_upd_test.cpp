// lyrkit_upd's foundation commands as a held-out check would run them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_keys.h"
#include "kit_signer.h"
#include "testsupport/program.h"
#include "testsupport/tempdir.h"

namespace {

const std::string kKit = std::string(LYR_BINARY_DIR) + "/testkit/updkit/lyrkit_upd";

// Starts the program directly, without a shell. DataFolder and BaseFolder are removed from its
// environment, so values set on the build machine cannot slip into the results.
testsupport::ProgramRun kit(const testsupport::TempDir& dir, std::vector<std::string> args) {
    std::vector<std::string> argv{kKit};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.folder = dir.path().string();
    options.unsetEnv = {"DataFolder", "BaseFolder"};
    return testsupport::runProgram(argv, options);
}

// Splits at newlines: a final newline adds no empty entry, empty lines in the middle are kept, and
// text after the last newline counts as a line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        // This has to come before the next step: npos + 1 wraps to 0, and the loop would start
        // over without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(UpdKitFoundations, Codes) {
    testsupport::TempDir dir;
    const auto run = kit(dir, {"codes"});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> out = lines(run.out);
    // The command covers the codes from -1 to 120, which makes 122 lines, and the line for code n
    // is out[n + 1].
    ASSERT_EQ(out.size(), 122u);
    size_t known = 0;
    std::vector<std::string> successes;
    for (const std::string& line : out) {
        // The bar in front ties the search to the start of the text field. The field before it is
        // 1 for codes that count as success.
        if (line.find("|unknown error code ") == std::string::npos) ++known;
        if (line.find("|1|") != std::string::npos) successes.push_back(line);
    }
    EXPECT_EQ(known, 57u);
    EXPECT_EQ(out[0], "code -1|0|unknown error code -1");
    EXPECT_EQ(out[1], "code 0|1|Success");
    EXPECT_EQ(out[5], "code 4|0|unknown error code 4");
    EXPECT_EQ(out[120], "code 119|0|Replacing files");
    EXPECT_EQ(out[121], "code 120|0|unknown error code 120");
    // Success is wider than code 0: nothing new to fetch, a partial update, or a good update whose
    // retranslation failed count as well.
    EXPECT_EQ(successes, (std::vector<std::string>{
                             "code 0|1|Success", "code 10|1|All files are up-to-date",
                             "code 11|1|Not all components are updated", "code 20|1|Bases local version is newer",
                             "code 35|1|Retranslation successful and update is not requested",
                             "code 37|1|Update successful, but retranslation failed"}));
    EXPECT_EQ(kit(dir, {"codes", "x"}).status, 2);
}

TEST(UpdKitFoundations, SettingsFile) {
    testsupport::TempDir dir;
    // Each setting is name=value, split at the first '=', so folderVariable keeps the second one
    // in its value. A source holds type, proxy flag, URL and difference path, the last one empty
    // here; authorization holds a type and its flag.
    testsupport::writeFile(dir.file("s"),
                           "# a comment\n"
                           "installationIdentifier=1234567\napplication=7\nbuildIdentifier=abc\n"
                           "sessionIdentifier=5\n"
                           "folderVariable=%BaseFolder%=/opt/b\n"
                           "region=eu\nupdateObjects=1,0,0\nupdateComponents=KAV,AH\n"
                           "source=3,1,ftp://u:p@h/,\n"
                           "proxyHost=proxy\nproxyPort=3128\nproxyCredentials=me:s3cret\nauthorization=2,1\n"
                           "passiveFtp=0\nnetworkTimeout=30\n");
    const auto run = kit(dir, {"settings", dir.file("s")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The prefix is one tab, so the statistics lines have two. The source does not appear in the
    // dump. Application 7, build abc, installation 1234567 and session 5 give the same identity
    // string as in the test of the settings record.
    EXPECT_EQ(run.out,
              "\tlocal region eu\n"
              "\tlanguage: \n"
              "\tOS: OS  \n"
              "\tUpdate objects: update bases enabled\n"
              "\tUpdate white list component filter: KAV,AH\n"
              "\tRetranslation is not required\n"
              "\tretranslation folder: \n"
              "\ttemporary folder: \n"
              "\tCastellan transport is disabled\n"
              "\tnetwork timeout: 30\n"
              "\tFTP works in active mode\n"
              "\tproxy server address: proxy:3128\n"
              "\tproxy user name for authorization: me\n"
              "\tauthorization methods: Basic authorization\n"
              "\tUpdate build number filter: ''\n"
              "\tversion: ''\n"
              "\t  ** Data for statistics (not used for filtering) **\n"
              "\t\tapplication: 7\n"
              "\t\tbuild identifier: abc\n"
              "\t\tinstallation identifier: 1234567\n"
              "\t\tsession identifier: 5\n"
              "\t\tupdater identity string: HAAAn01FFAEYWJj\n");
    // Both streams are searched, since a password could just as well come out in a message on
    // standard error.
    EXPECT_EQ((run.out + run.err).find("s3cret"), std::string::npos);

    testsupport::writeFile(dir.file("bad"), "region=eu\nnoSuchField=1\n");
    // Exit status 2 stands for content that is refused, an unknown name or a value that is no
    // number; 1 stands for a file that does not exist.
    EXPECT_EQ(kit(dir, {"settings", dir.file("bad")}).status, 2);
    testsupport::writeFile(dir.file("bad"), "passiveFtp=yes\n");
    EXPECT_EQ(kit(dir, {"settings", dir.file("bad")}).status, 2);
    EXPECT_EQ(kit(dir, {"settings", dir.file("missing")}).status, 1);
}

TEST(UpdKitFoundations, Sources) {
    testsupport::TempDir dir;
    // In each argument, type 3 is a user URL and type 2 the vendor. The whole list is printed
    // first, then "--", then the sources at which the cursor stops.
    auto run = kit(dir, {"sources", "--skip", "3,1,http://a/,", "3,0,http://b/,", "3,1,ftp://u:p@c/,"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "user defined URL http://a/, proxy enabled, difference path '/'\n"
              "user defined URL http://b/, proxy disabled, difference path '/'\n"
              "user defined URL ftp://c/, proxy enabled, difference path '/'\n"
              "--\n"
              "current user defined URL http://b/, proxy disabled, difference path '/'\n");
    EXPECT_EQ(run.err,
              "Source skipped, because it uses proxy server: user defined URL http://a/, proxy enabled, difference "
              "path '/'\n"
              "Source skipped, because it uses proxy server: user defined URL ftp://c/, proxy enabled, difference "
              "path '/'\n");

    // Five arguments make four sources: the second normalises to the URL of the first and is
    // dropped, while another type or difference path keeps the third and fourth apart. The folder
    // loses its proxy flag.
    run = kit(dir, {"sources", "3,0,http://h/x/,", "3,0,http://h\\x,", "2,0,http://h/x/,", "3,0,http://h/x/,d",
                    "3,1,/srv/u,"});
    EXPECT_EQ(run.out,
              "user defined URL http://h/x/, proxy disabled, difference path '/'\n"
              "Vexadyne Laboratory http://h/x/, proxy disabled, difference path '/'\n"
              "user defined URL http://h/x/, proxy disabled, difference path 'd/'\n"
              "user defined URL /srv/u/, difference path '/'\n"
              "--\n"
              "current user defined URL http://h/x/, proxy disabled, difference path '/'\n"
              "current Vexadyne Laboratory http://h/x/, proxy disabled, difference path '/'\n"
              "current user defined URL http://h/x/, proxy disabled, difference path 'd/'\n"
              "current user defined URL /srv/u/, difference path '/'\n");
    // An empty list prints as an empty line before the separator.
    EXPECT_EQ(kit(dir, {"sources"}).out, "\n--\n");
    EXPECT_EQ(kit(dir, {"sources", "x"}).status, 2);
}

TEST(UpdKitFoundations, PrimaryIndex) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    testsupport::writeFile(dir.file("updcfg.xml"),
                           "<UpdaterSettingsSection><UpdateFileDescription Filename=\"p.xml\" RelativeSrvPath=\"i\" "
                           "LocalPath=\"%DataFolder%/i\"/></UpdaterSettingsSection>");
    lyrkit::signFile(dir.file("updcfg.xml"), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    auto run = kit(dir, {"primary", folder});
    ASSERT_EQ(run.status, 0);
    // All three values come from the signed file. Both folders gain a closing slash, and
    // %DataFolder% is printed without being expanded.
    EXPECT_EQ(run.out, "primary p.xml|i/|%DataFolder%/i/\n");
    EXPECT_NE(run.err.find("Using hardcoded primary index 'version 1': "), std::string::npos);

    // With an empty file the default values step in: master.xml, index/ and the folder given on
    // the command line. The messages must follow one another directly, so the reason stands right
    // before the fallback.
    testsupport::writeFile(dir.file("updcfg.xml"), "");
    run = kit(dir, {"primary", folder});
    EXPECT_EQ(run.out, "primary master.xml|index/|" + folder + "/\n");
    EXPECT_NE(run.err.find("is corrupted, file size is 0\nFailed to get primary index 'version 1' from updater "
                           "configuration file, default value is used\nUsing hardcoded primary index"),
              std::string::npos);
}

TEST(UpdKitFoundations, Progress) {
    testsupport::TempDir dir;
    // The 1399 + 1 steps take the figure from 1 to 8, and each percent between is printed. Zero
    // expected bytes leave it at 8. A million bytes against 100 expected stop at 99, which keeps
    // 100 for the last phase, and the two steps at the end print that 100 just once.
    auto run = kit(dir, {"progress", "phase:0", "step:1399", "step:1", "phase:1", "phase:2", "expect:0", "bytes:10",
                         "expect:100", "bytes:1000000", "phase:3", "step:1", "step:5"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "progress 1\njournal event 118||\n"
              "progress 2\nprogress 3\nprogress 4\nprogress 5\nprogress 6\nprogress 7\n"
              "progress 8\n"
              "progress 8\n"                 // phase 1
              "progress 8\n"                 // phase 2
              "progress 8\n"                 // nothing expected
              "progress 99\n"                // far past the expected bytes
              "progress 99\njournal event 119||\n"
              "progress 100\n");
    EXPECT_EQ(kit(dir, {"progress", "jump:1"}).status, 2);
    // A negative count is refused as a wrong call, with the same status as an unknown word.
    EXPECT_EQ(kit(dir, {"progress", "step:-1"}).status, 2);
}
