// The host callbacks' own operations: folders and their caches, the updater
// configuration file with its built-in fallback, and the progress accounting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/configreader.h"
#include "base/hostinterfaces.h"
#include "base/signature5key.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "recordinghosts.h"
#include "testsupport/tempdir.h"

using namespace VXUPD;

namespace {

// Stands in for a product: it owns the settings, answers expandVariable from the map "known" and
// records every percentage passed to progress(). Whatever it does not override runs the
// CallbackInterface body, which is what the tests below examine.
class Host : public CallbackInterface {
public:
    explicit Host(Log* log) : CallbackInterface(log), settings(log) {}
    UpdaterSettings& updaterSettings() override { return settings; }
    bool expandVariable(const STRING& name, STRING& value, bool) override {
        // Counted before the lookup, so a failed question counts too. The folder test compares
        // this number to see whether the host was asked again.
        ++expandCalls;
        const auto found = known.find(name.value());
        if (found == known.end()) return false;
        value = found->second;
        return true;
    }
    void progress(int percent) override { reported.push_back(percent); }

    UpdaterSettings settings;
    std::map<std::string, std::string> known;
    std::vector<int> reported;
    int expandCalls = 0;
};

// Overrides event() and nothing else, so the other journal calls fall through to the bodies of
// JournalInterface; the last test relies on this.
class EventOnlyJournal : public JournalInterface {
public:
    void event(const int& code, const STRING& first, const STRING& second) override {
        // Flattened to one string so that whole sequences compare at once: code 118 with two empty
        // texts becomes "118||".
        events.push_back(std::to_string(code) + "|" + first.value() + "|" + second.value());
    }
    std::vector<std::string> events;
};

// Writes the content, signs the file in place with the built-in kit key and returns the signed
// bytes, so a test can alter them or write them again later. The signed file also stays at the
// path.
std::string signedFile(const std::string& path, const std::string& content) {
    testsupport::writeFile(path, content);
    lyrkit::signFile(path, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    return testsupport::readFile(path);
}

// The description sits directly inside UpdaterSettingsSection, where the reader accepts it. Its
// two paths have no final slash, which lets a test see that one is added.
const char kGoodConfiguration[] =
    "<?xml version=\"1.0\"?>\n<UpdaterSettingsSection>\n"
    "  <sites_list><site2 url=\"http://example.invalid/\"/></sites_list>\n"
    "  <UpdateFileDescription Filename=\"u0607g.xml\" RelativeSrvPath=\"index/6\" LocalPath=\"%BaseFolder%/idx\"/>\n"
    "</UpdaterSettingsSection>\n";

}  // namespace

TEST(UpdCallbacks, FoldersAreExpandedAndCachedOnce) {
    ::unsetenv("DataFolder");
    // With DataFolder gone from the environment, no value set on the machine can resolve the
    // reference that is expected to stay unexpanded below.
    Host host(nullptr);
    host.settings.folderVariables = {{"%BaseFolder%", "/opt/b"}};
    // The doubled slash here and the backslash in the next setting must both come out as single
    // forward slashes, and each folder must gain a final slash.
    host.settings.temporaryFolder = "%BaseFolder%//tmp";
    host.settings.retranslationFolder = "/srv\\mirror";
    EXPECT_EQ(host.workFolder(), "/opt/b/tmp/");
    EXPECT_EQ(host.temporaryFolder(), "/opt/b/tmp/temporaryFolder/");
    // The flag picks the subtree: true for "retranslation", false for "update". Rollback data lies
    // under the work folder, its temporary counterpart under the temporary folder.
    EXPECT_EQ(host.rollbackFolder(true), "/opt/b/tmp/retranslation/rollback/");
    EXPECT_EQ(host.rollbackFolder(false), "/opt/b/tmp/update/rollback/");
    EXPECT_EQ(host.rollbackTemporaryFolder(true), "/opt/b/tmp/temporaryFolder/retranslation/rollbackTemporary/");
    EXPECT_EQ(host.rollbackTemporaryFolder(false), "/opt/b/tmp/temporaryFolder/update/rollbackTemporary/");
    EXPECT_EQ(host.baseFolder(), "/opt/b/");
    // Nothing knows DataFolder: the reference stays.
    EXPECT_EQ(host.productFolder(false), "%DataFolder%/");
    // With true the answer comes from the retranslation folder setting, so the unresolved
    // DataFolder does not matter here.
    EXPECT_EQ(host.productFolder(true), "/srv/mirror/");

    FileInfo entry("a.dat", "/", TYPE_BASE);
    entry.localPath = "%BaseFolder%/bases";
    // The entry's relative path is "/" at this point and adds nothing, so the file lands directly
    // in the temporary folder.
    EXPECT_EQ(host.temporaryFilePath(entry), "/opt/b/tmp/temporaryFolder/");
    EXPECT_EQ(host.productFilePath(entry, true), "/srv/mirror/");
    // With false the entry's own localPath is expanded and used; with true, as above, the path is
    // the retranslation folder plus the relative URL path.
    EXPECT_EQ(host.productFilePath(entry, false), "/opt/b/bases/");
    entry.relativeUrlPath = "index\\6";
    EXPECT_EQ(host.temporaryFilePath(entry), "/opt/b/tmp/temporaryFolder/index/6/");
    EXPECT_EQ(host.productFilePath(entry, true), "/srv/mirror/index/6/");

    // Filled once: later changes of the settings or the host's answers are not seen.
    const int calls = host.expandCalls;
    host.settings.temporaryFolder = "/elsewhere";
    host.settings.retranslationFolder = "/elsewhere";
    host.settings.folderVariables = {{"%BaseFolder%", "/elsewhere"}};
    host.known["DataFolder"] = "/data";
    EXPECT_EQ(host.workFolder(), "/opt/b/tmp/");
    EXPECT_EQ(host.baseFolder(), "/opt/b/");
    EXPECT_EQ(host.productFolder(false), "%DataFolder%/");
    EXPECT_EQ(host.productFolder(true), "/srv/mirror/");
    // An unchanged count shows that the repeated questions were served from the cache without
    // asking the host, not even for DataFolder, which it could now answer.
    EXPECT_EQ(host.expandCalls, calls);

    // The host's answer wins over the folder variables.
    Host answered(nullptr);
    // The host is asked for the bare name, while the folder variables in the settings are keyed
    // with the percent signs.
    answered.known["DataFolder"] = "/data//x";
    answered.settings.folderVariables = {{"%DataFolder%", "/ignored"}};
    EXPECT_EQ(answered.productFolder(false), "/data/x/");
}

TEST(UpdCallbacks, DefaultBodies) {
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Host host(&log);
    host.settings.folderVariables = {{"%BaseFolder%", "/opt/b"}};
    FileList files;
    Credentials credentials;
    // None of the functions called here is overridden by Host. The optional features answer false
    // or an empty set, while the file checks and the saving of rollback information answer true.
    EXPECT_FALSE(host.removeRollbackInformation());
    EXPECT_FALSE(host.readRollbackInformation(files));
    EXPECT_FALSE(host.writeUpdateSettings(SettingsVariable{"A", "int", "1"}, false));
    EXPECT_FALSE(host.cancelled());
    EXPECT_FALSE(host.componentsSelected(FileInfo("a"), false));
    EXPECT_TRUE(host.substitutedIndexes(false).empty());
    EXPECT_FALSE(host.askProxyCredentials(credentials));
    EXPECT_TRUE(host.checkFilesToUpdate(files));
    EXPECT_TRUE(host.checkDownloadedFiles(files, true));
    EXPECT_TRUE(host.saveRollbackInformation(files, true, "/r/", false));
    EXPECT_FALSE(host.replaceFileOnReboot("/n", "/o"));
    host.switchToSystemContext();
    host.switchToUserContext();
    // The comparison is exact, so it also proves that the other default bodies called above trace
    // nothing.
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{
                  "log: Write 'UpdateSettings' variable to settings storage is not implemented in this product",
                  "log: Replace file on reboot by product is not implemented '/n' into '/o'",
                  "log: Switch to system context is not implemented",
                  "log: Switch to user context is not implemented"}));

    // Cleared so that the list compared at the end holds just what the two file descriptions
    // trace: one line for the configuration file and none for the sites file.
    recorder.clear();
    const FileInfo configuration = host.updaterConfigurationFile();
    EXPECT_EQ(configuration.fileName, "updcfg.xml");
    EXPECT_EQ(configuration.relativeUrlPath, "index/");
    EXPECT_EQ(configuration.localPath, "/opt/b/");
    EXPECT_EQ(configuration.type, TYPE_BASE);
    EXPECT_FALSE(configuration.primaryIndex);
    const FileInfo sites = host.sitesFile();
    EXPECT_EQ(sites.fileName, "sites.xml");
    EXPECT_EQ(sites.localPath, "/opt/b/");
    EXPECT_EQ(recorder.lines(), std::vector<std::string>{"log: Using hardcoded updater configuration file 'product "
                                                         "line 5': " + configuration.toString()});
}

// Runs defaultPrimaryIndex() against one good configuration file and eight unusable ones. A good
// file supplies the entry; in the other cases the built-in entry is returned, and the trace must
// give the reason.
TEST(UpdCallbacks, PrimaryIndexFromTheSignedConfigurationOrBuiltIn) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string path = dir.file("updcfg.xml");
    const std::string good = signedFile(path, kGoodConfiguration);
    std::string flipped = good;
    // One changed bit leaves the size as it was, so the refusal has to come from the signature
    // check and not from the size check.
    flipped[40] ^= 1;
    const std::string unsigned_(kGoodConfiguration);
    // This and the following calls overwrite the same path. That does no harm, because the loop
    // writes each case's content anew from the returned strings.
    const std::string outside = signedFile(
        path, "<UpdateFileDescription Filename=\"u.xml\"/><UpdaterSettingsSection></UpdaterSettingsSection>");
    const std::string nameless = signedFile(path, "<UpdaterSettingsSection><sites_list/></UpdaterSettingsSection>");
    // This file and the climbing one are properly signed, so their refusal comes from the location
    // check: one names an absolute folder outside the base folder, the other climbs with ".." in
    // the file name.
    const std::string etc = signedFile(
        path, "<UpdaterSettingsSection><UpdateFileDescription Filename=\"u.xml\" RelativeSrvPath=\"index\" "
              "LocalPath=\"/etc/\"/></UpdaterSettingsSection>");
    const std::string climbing = signedFile(
        path, "<UpdaterSettingsSection><UpdateFileDescription Filename=\"../u.xml\" RelativeSrvPath=\"index\" "
              "LocalPath=\"%BaseFolder%\"/></UpdaterSettingsSection>");
    const std::string fallbackLine =
        "log: Failed to get primary index 'version 1' from updater configuration file, default value is used";
    // A file of zero bytes is a different case from a null content pointer, for which no file is
    // written, and it has its own message.
    const std::string empty;
    struct Case {
        const char* label;
        const std::string* content;  // null: no file
        std::string reason;          // the line before the fallback line; empty when the file is taken
    } cases[] = {
        {"good", &good, ""},
        {"flipped", &flipped, "log: XML configuration file has wrong signature '" + folder + "/updcfg.xml'"},
        {"zero bytes", &empty, "log: XML configuration file '" + folder + "/updcfg.xml' is corrupted, file size is 0"},
        {"unsigned", &unsigned_, "log: XML configuration file has wrong signature '" + folder + "/updcfg.xml'"},
        {"absent", nullptr,
         "log: Failed to read XML configuration file '" + folder + "/updcfg.xml', result 'No such file or directory'"},
        {"outside", &outside,
         "log: Configuration file parse exception: 'Invalid parent section for UpdateFileDescription'"},
        {"nameless", &nameless, "log: Updater configuration file names no primary index"},
        {"etc", &etc, "log: Primary index location from updater configuration file is refused: "},
        {"climbing", &climbing, "log: Primary index location from updater configuration file is refused: "},
    };
    // The path is shared by all the cases, so the file is removed first; otherwise the "absent"
    // case would find the one written before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(path.c_str());
        if (c.content) testsupport::writeFile(path, *c.content);
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        Host host(&log);
        // Both variables lead to the temporary folder, so the updcfg.xml written there is the one
        // the host looks up.
        host.settings.folderVariables = {{"%BaseFolder%", folder}, {"%DataFolder%", folder}};
        const FileInfo entry = host.defaultPrimaryIndex();
        EXPECT_EQ(entry.type, TYPE_INDEX);
        EXPECT_TRUE(entry.primaryIndex);
        const std::vector<std::string>& lines = recorder.lines();
        ASSERT_GE(lines.size(), 2u);
        // This line ends the trace in every case, even where the signed file supplied the entry.
        // Whether the fallback was used has to be told from the line before it and from the entry
        // itself.
        EXPECT_EQ(lines.back(), "log: Using hardcoded primary index 'version 1': " + entry.toString());
        if (c.reason.empty()) {
            EXPECT_EQ(entry.fileName, "u0607g.xml");
            EXPECT_EQ(entry.relativeUrlPath, "index/6/");
            // An entry from the file keeps the variable unexpanded, whereas the built-in entry
            // below carries the folder already expanded.
            EXPECT_EQ(entry.localPath, "%BaseFolder%/idx/");
            EXPECT_FALSE(recorder.contains(fallbackLine));
        } else {
            EXPECT_EQ(entry.fileName, "master.xml");
            EXPECT_EQ(entry.relativeUrlPath, "index/");
            EXPECT_EQ(entry.localPath, folder + "/");
            ASSERT_GE(lines.size(), 3u);
            // Counted from the end, the trace reads: result, fallback notice, reason. Whatever was
            // logged earlier does not disturb the check.
            EXPECT_EQ(lines[lines.size() - 2], fallbackLine);
            // Compared as a prefix, since the two "is refused: " reasons continue with text that
            // the table leaves out.
            EXPECT_EQ(lines[lines.size() - 3].substr(0, c.reason.size()), c.reason);
        }

        // No log: the same entry.
        Host quiet(nullptr);
        // Same folders and same file, but a null log: tracing must not influence which entry is
        // chosen.
        quiet.settings.folderVariables = host.settings.folderVariables;
        const FileInfo same = quiet.defaultPrimaryIndex();
        EXPECT_EQ(same.toString(), entry.toString());
    }
}

// Covers the two refusals that depend on size alone, empty and too large, by calling
// readXmlConfiguration() directly on a chosen path.
TEST(UpdCallbacks, ConfigurationFileRefusedBeforeParsing) {
    testsupport::TempDir dir;
    const std::string path = dir.file("c.xml");
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    Host host(&log);
    FileInfo entry;

    testsupport::writeFile(path, "");
    EXPECT_FALSE(host.readXmlConfiguration(entry, path));
    EXPECT_EQ(recorder.lines(),
              std::vector<std::string>{"log: XML configuration file '" + path + "' is corrupted, file size is 0"});

    // Larger than the limit: refused like an unreadable file, whatever it holds.
    signedFile(path, std::string("<UpdaterSettingsSection><UpdateFileDescription Filename=\"big.xml\"/>") +
                         std::string(4096, ' ') + "</UpdaterSettingsSection>");
    // The 4096 blanks alone fill this limit, so the tags around them push the file over it.
    host.settings.maxXmlConfigurationSize = 4096;
    recorder.clear();
    EXPECT_FALSE(host.readXmlConfiguration(entry, path));
    EXPECT_EQ(recorder.lines().back(),
              "log: Failed to read XML configuration file '" + path + "', result 'File operation failure'");
    // A refused file must leave the caller's entry as it was.
    EXPECT_TRUE(entry.fileName.empty());
    host.settings.maxXmlConfigurationSize = 1024 * 1024;
    // The very same file passes under the larger limit, which proves that its size, and not its
    // signature or content, was the reason above.
    EXPECT_TRUE(host.readXmlConfiguration(entry, path));
    EXPECT_EQ(entry.fileName, "big.xml");
}

// The file that names the primary index is proven with the key every other
// signature 5 check of the process uses.
TEST(UpdCallbacks, ConfigurationFileIsCheckedWithTheProcesssSignature5Key) {
    testsupport::TempDir dir;
    const std::string path = dir.file("c.xml");
    Host host(nullptr);
    testsupport::writeFile(path, kGoodConfiguration);
    lyrkit::signFile(path, {&lyrkit::kitKey(lyrkit::KitKey::A)});
    FileInfo entry;
    EXPECT_FALSE(host.readXmlConfiguration(entry, path)) << "the built-in key did not sign it";
    // From here on key A replaces the built-in key for the whole process, not just for this host.
    ASSERT_TRUE(setSignature5Key(lyrkit::keyText(lyrkit::kitKey(lyrkit::KitKey::A).record)));
    const bool underKeyA = host.readXmlConfiguration(entry, path);
    // Writes the same content again, now signed with the built-in key, so the next read differs
    // from the previous one in the signer alone.
    signedFile(path, kGoodConfiguration);
    const bool builtinUnderKeyA = host.readXmlConfiguration(entry, path);
    // The empty key brings the built-in one back. Without this the setting would outlast the test
    // and make later signature checks in the process fail.
    ASSERT_TRUE(setSignature5Key(""));
    EXPECT_TRUE(underKeyA);
    EXPECT_EQ(entry.fileName, "u0607g.xml");
    EXPECT_FALSE(builtinUnderKeyA) << "the set key replaces the built-in one";
    // The file still carries the built-in signature, which was refused a moment ago and is
    // accepted again after the reset.
    EXPECT_TRUE(host.readXmlConfiguration(entry, path));
}

TEST(UpdConfigReader, ElementsAndFailures) {
    const std::string description = "<UpdateFileDescription Filename=\"a.xml\" RelativeSrvPath=\"r\" LocalPath=\"l\"/>";
    std::string deep20, deep21;
    // 19 sections plus the description element make 20 nested levels, the deepest the reader
    // accepts. The extra <x> around them below makes 21 and trips the recursion guard.
    for (int i = 0; i < 19; ++i) deep20 += "<UpdaterSettingsSection>";
    deep20 += description;
    for (int i = 0; i < 19; ++i) deep20 += "</UpdaterSettingsSection>";
    deep21 = "<x>" + deep20 + "</x>";
    // The three texts are what the entry holds after the call, also after a failed one: a file cut
    // off inside a tag fails but keeps the values read before. A true result does not promise a
    // file name, as a skipped parent or an empty buffer shows, so callers have to test the name
    // themselves.
    struct Case {
        const char* label;
        std::string xml;
        bool result;
        std::string name, relative, local;
        std::vector<std::string> lines;
    } cases[] = {
        {"in section", "<UpdaterSettingsSection>" + description + "</UpdaterSettingsSection>", true, "a.xml", "r", "l",
         {}},
        {"at the root", description, false, "", "", "",
         {"log: Configuration file parse exception: 'Invalid parent section for UpdateFileDescription'"}},
        {"skipped parent", "<UpdaterSettingsSection><x>" + description + "</x></UpdaterSettingsSection>", true, "", "",
         "", {}},
        {"same-name nesting",
         "<UpdaterSettingsSection><UpdateFileDescription Filename=\"a\" RelativeSrvPath=\"r\">"
         "<UpdateFileDescription Filename=\"b\" LocalPath=\"m\"/></UpdateFileDescription></UpdaterSettingsSection>",
         true, "b", "r", "m", {}},
        {"second overwrites",
         "<UpdaterSettingsSection>" + description +
             "<UpdateFileDescription RelativeSrvPath=\"s\"/></UpdaterSettingsSection>",
         true, "a.xml", "s", "l", {}},
        {"only other attributes", "<UpdaterSettingsSection><UpdateFileDescription Other=\"1\"/></UpdaterSettingsSection>",
         false, "", "", "",
         {"log: Configuration file parse exception: 'Primary index XML parse error: file name is not specified'"}},
        {"no attributes", "<UpdaterSettingsSection><UpdateFileDescription/></UpdaterSettingsSection>", false, "", "", "",
         {"log: Parsing primary index error: empty root update description file information section",
          "log: Configuration file parse exception: 'Empty root update description file information section'"}},
        {"cut off in text", "<UpdaterSettingsSection>" + description + "\n  text", true, "a.xml", "r", "l", {}},
        {"cut off in a tag", "<UpdaterSettingsSection>" + description + "<Update", false, "a.xml", "r", "l",
         {"log: Configuration XML file parse exception: 'XML:ending tag not found'"}},
        {"cut off file", "<UpdaterSettingsSection>" + description, true, "a.xml", "r", "l", {}},
        {"no description", "<UpdaterSettingsSection><sites_list/></UpdaterSettingsSection>", true, "", "", "", {}},
        {"20 levels", deep20, true, "a.xml", "r", "l", {}},
        {"21 levels", deep21, false, "", "", "",
         {"log: Configuration XML file parse error: recursive guard check failed"}},
        {"empty buffer", "", true, "", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        updtest::Recorder recorder;
        updtest::RecordingLog log(recorder);
        FileInfo entry(STRING(), STRING(), TYPE_INDEX, true);
        // Cleared so that an empty relative path after the call means that the parser set none.
        entry.relativeUrlPath = STRING();
        // The input is a pair of pointers, begin and end, so an empty string is simply an empty
        // range and parses successfully.
        EXPECT_EQ(parseUpdaterConfiguration(c.xml.data(), c.xml.data() + c.xml.size(), entry, &log), c.result);
        EXPECT_EQ(entry.fileName, c.name);
        EXPECT_EQ(entry.relativeUrlPath, c.relative);
        EXPECT_EQ(entry.localPath, c.local);
        // Compared in full: a case with no lines listed must trace nothing, including those that
        // succeed without finding a description.
        EXPECT_EQ(recorder.lines(), c.lines);
        FileInfo quiet(STRING(), STRING(), TYPE_INDEX, true);
        EXPECT_EQ(parseUpdaterConfiguration(c.xml.data(), c.xml.data() + c.xml.size(), quiet, nullptr), c.result);
    }

    // Malformed XML is caught and traced as such.
    updtest::Recorder recorder;
    updtest::RecordingLog log(recorder);
    FileInfo entry;
    // The closing tag does not match the open section. The description before it is complete, so
    // its values have already reached the entry when the parser fails.
    const std::string bad = "<UpdaterSettingsSection>" + description + "</Other>";
    EXPECT_FALSE(parseUpdaterConfiguration(bad.data(), bad.data() + bad.size(), entry, &log));
    ASSERT_EQ(recorder.lines().size(), 1u);
    // rfind() with position 0 is a test for the beginning of the line; the rest is the XML
    // parser's own wording and is left open.
    EXPECT_EQ(recorder.lines()[0].rfind("log: Configuration XML file parse exception: '", 0), 0u);
    EXPECT_EQ(entry.fileName, "a.xml");  // set before the failure, kept
}

// Starting the list phase reports 1, and 200 steps then earn one point. 1399 steps give 6 points
// and reach 7; step 1400 gives the seventh and reaches 8. After that the budget is 0 and further
// steps report nothing.
TEST(UpdProgress, ListStepsGrantSevenPoints) {
    Host host(nullptr);
    EventOnlyJournal journal;
    host.startPhase(PHASE_LIST, journal);
    EXPECT_EQ(host.reported, std::vector<int>{1});
    EXPECT_EQ(journal.events, std::vector<std::string>{"118||"});
    for (int i = 0; i < 1399; ++i) host.stepProgress();
    EXPECT_EQ(host.reported, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    host.stepProgress();
    EXPECT_EQ(host.reported.back(), 8);
    for (int i = 0; i < 5000; ++i) host.stepProgress();
    EXPECT_EQ(host.reported.size(), 8u);
    EXPECT_EQ(host.listBudget, 0);
}

TEST(UpdProgress, BytesNeverExceed99NorFall) {
    Host host(nullptr);
    EventOnlyJournal journal;
    host.startPhase(PHASE_INDEX, journal);
    const time_t started = host.downloadStartTime;
    EXPECT_NE(started, 0);
    // In the index phase each step is worth a whole point: 1 at the start plus 5 steps makes 6.
    for (int i = 0; i < 5; ++i) host.stepProgress();  // 6
    host.startPhase(PHASE_DOWNLOAD, journal);
    host.reported.clear();

    // Nothing expected: nothing divided, the percentage stays.
    host.addDownloadedBytes(1000);
    EXPECT_EQ(host.reported, std::vector<int>{6});

    // 5 GiB expected: 64-bit totals; share 0 of (100-7-15-10) points plus 5 granted.
    host.receivedBytes = 0;
    // 5 GiB does not fit in 32 bits, so a total or product cut to that width would give a wrong
    // percentage.
    host.expectedBytes = 5ull << 30;
    host.reported.clear();
    host.addDownloadedBytes(5ull << 29);  // half: 50 * 68 / 100 + 5 = 39
    host.addDownloadedBytes(1ull << 40);  // far past: 99
    // A report is made for each block of bytes even when the percentage stays the same, hence the
    // second 99.
    host.addDownloadedBytes(1);
    EXPECT_EQ(host.reported, (std::vector<int>{39, 99, 99}));

    // A smaller share later never lowers it.
    host.receivedBytes = 0;
    // Counted afresh, one byte of 5 GiB is a share of 0 and would give 5; the higher value already
    // reported has to win.
    host.addDownloadedBytes(1);
    EXPECT_EQ(host.reported.back(), 99);

    // Phase 1 again does not move the start time; phase 3 reaches 100 by a step only.
    host.startPhase(PHASE_INDEX, journal);
    EXPECT_EQ(host.downloadStartTime, started);
    // Neither starting this phase nor the bytes before it may show 100; that takes the step that
    // follows.
    host.startPhase(PHASE_REPLACE, journal);
    EXPECT_EQ(journal.events.back(), "119||");
    EXPECT_EQ(host.reported.back(), 99);
    host.stepProgress();
    EXPECT_EQ(host.reported.back(), 100);
    const size_t count = host.reported.size();
    // Once 100 has been reported, more steps must not report it again.
    host.stepProgress();
    host.stepProgress();
    EXPECT_EQ(host.reported.size(), count);
    // Bytes outside phase 2 are counted but report nothing.
    host.addDownloadedBytes(10);
    EXPECT_EQ(host.reported.size(), count);
    // Of the four phase starts in this test, replacing is the one that raises an event; index and
    // download raise none.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"119||"}));
}

TEST(UpdProgress, AJournalWithOnlyEventChangesNoResult) {
    EventOnlyJournal journal;
    // Calls go through the base interface, so those that EventOnlyJournal does not override run
    // the default bodies.
    JournalInterface& base = journal;
    const int code = 9;
    base.updateResult(code);
    base.retranslationResult(code);
    base.rollbackResult(code);
    base.fileReplaced(FileInfo("a"), code, false);
    base.fileAdded(FileInfo("a"), true);
    base.event(code, "http://h/", "");
    // One entry after six calls: the default bodies of the other five do not pass anything on to
    // event().
    EXPECT_EQ(journal.events, std::vector<std::string>{"9|http://h/|"});
}
