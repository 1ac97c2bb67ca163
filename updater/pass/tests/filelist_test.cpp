// The file list: reading indexes with the download and obligation criteria,
// the comparison with the local files, duplicates, dropped components and the
// naming of difference files and compressed twins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "filelist.h"
#include "indexhandler.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "passfixture.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "sig6.h"
#include "testsupport/tempdir.h"

namespace {

using VXUPD::Bytes;
using VXUPD::FileInfo;
using VXUPD::STRING;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The encoder's buffer is read as a C string, so the text ends at its first zero byte.
std::string base64(const Bytes& bytes) {
    const Bytes text = VXUPD::base64EncodeBuffer(bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(text.data()));
}

Bytes md5Of(const Bytes& content) {
    Bytes digest(16);
    VXUPD::calculateBufferMd5(content.data(), content.size(), digest.data());
    return digest;
}

// Gives each test its own product, source, work and mirror folders and a context that points at
// the fixture's members. Because the context holds pointers, a test may change host settings,
// sources, localFiles or consistent after construction, and lists built on the context see the new
// values.
class FileListTest : public ::testing::Test {
protected:
    FileListTest() : host(&log) {
        product = dir.file("product") + "/";
        source = dir.file("source") + "/";
        std::filesystem::create_directories(product);
        std::filesystem::create_directories(source);
        host.settings.folderVariables = {{"%BaseFolder%", product}};
        host.settings.temporaryFolder = dir.file("work") + "/";
        host.settings.retranslationFolder = dir.file("mirror") + "/";
        // The three flags stand for what ObligationAgainstTheRequestedObjects calls bases, urgent
        // and patches. With this choice mandatory bases and indexes and optional patches are
        // requested, while an optional base is filtered out.
        host.settings.updateObjects = VXUPD::UpdateObjects(true, false, true);
        host.settings.retranslationObjects = VXUPD::UpdateObjects(true, false, true);
        // Entries without a ComponentID pass this list; one that names just "Gui" is filtered out,
        // which several tests rely on.
        host.settings.updateComponents = {"DAZ", "Core"};
        sources.add(VXUPD::SOURCE_VENDOR, "http://127.0.0.1/", false, "");
        context.callbacks = &host;
        context.journal = &journal;
        context.sources = &sources;
        context.localFiles = &localFiles;
        context.localSetConsistent = &consistent;
    }

    void writeFile(const std::string& path, const Bytes& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                   std::streamsize(content.size()));
    }
    std::string writeIndex(const std::string& name, const std::string& body) {
        // The body goes inside an UpdateFiles element with a valid date, so tests need to write
        // the descriptions and settings alone.
        writeFile(source + name, bytesOf("<UpdateFiles UpdateDate=\"01022024 1030\">\n" + body + "</UpdateFiles>\n"));
        return name;
    }
    // The relative path becomes the server folder of entries that name none, which is why
    // temporary locations in these tests end in "index/".
    int parse(VXUPD::UpdateFileList& list, const std::string& name, int compare = 1, bool quiet = false,
              const std::string& relative = "index/") {
        return list.parseIndex(STRING(source), FileInfo(STRING(name), STRING(relative), VXUPD::TYPE_INDEX), compare,
                               quiet);
    }
    static std::vector<std::string> names(const VXUPD::UpdateFileList& list) {
        std::vector<std::string> out;
        for (const FileInfo& e : list.entries) out.push_back(e.fileName.str());
        return out;
    }

    // Declared first, so the folder exists before the other members and the constructor body use
    // it and is destroyed after them.
    testsupport::TempDir dir;
    std::string product, source;
    passtest::LinesLog log;
    passtest::EventJournal journal;
    // Must stay below log, whose address its constructor receives.
    passtest::Host host;
    VXUPD::SourceList sources;
    VXUPD::FileList localFiles;
    bool consistent = false;
    VXUPD::FileListContext context;
};

// One index holds an entry for each way of comparing with a local file: digest, signature 5,
// inlined body and signature 6. Each entry must end with the expected status and the matching note
// in the log.
TEST_F(FileListTest, EachComparisonGivesItsStatusAndNote) {
    // No call is made on this checker; it is there for what its construction does, and has to
    // exist before the root registry is set.
    VXUPD::SignatureChecker installsTreeHooks(nullptr);
    const Bytes root = qvslkit::rootKeyRegistry();
    QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));

    const Bytes plain = bytesOf("base content one\n");
    const Bytes listed = bytesOf("a base listed by the registry\n");
    const Bytes signedBase = lyrkit::signData(bytesOf("a signed base\n"), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    // The signature text is cut out of the signed file itself, from 60 bytes before its end up to
    // the first zero byte. The index thus carries exactly the signature that signed.avc ends with.
    const std::string signText(reinterpret_cast<const char*>(signedBase.data()) + signedBase.size() - 60, 58);
    const std::string fileSign = signText.substr(0, signText.find('\0'));
    for (const char* name : {"same.avc", "changed.avc", "both.avc", "inlined.avc", "inlined2.avc", "unlisted.avc"})
        writeFile(product + name, plain);
    writeFile(product + "listed.avc", listed);
    writeFile(product + "signed.avc", signedBase);
    writeFile(product + "resigned.avc", signedBase);
    // The tree holds a hash for listed.avc alone, so unlisted.avc later fails with "Hash is not
    // found" although the keys are good.
    const qvslkit::Chain chain = qvslkit::makeChain({qvslkit::objectHash(listed, {qvslkit::nameProperty("listed.avc")})});

    std::string body;
    // The length of the body so far goes into the file name, starting with r0.vxrg. Distinct names
    // keep the three registries from being merged as duplicates of one file.
    for (const Bytes* registry : {&chain.root, &chain.keys, &chain.typed})
        body += "<Registry Filename=\"r" + std::to_string(body.size()) + ".vxrg\" UpdateType=\"REGISTRY\" Body=\"" +
                base64(*registry) + "\" ComponentID=\"Core\"/>\n";
    // The resigned entry differs from the real signature in its first character. The both entry
    // has a matching MD5 but a signature that its unsigned local file lacks, so its result shows
    // that signature 5 is tried before the digest.
    body += "<FileDescription Filename=\"missing.avc\" MD5=\"" + base64(md5Of(plain)) + "\"/>\n"
            "<FileDescription Filename=\"same.avc\" MD5=\"" + base64(md5Of(plain)) + "\"/>\n"
            "<FileDescription Filename=\"changed.avc\" MD5=\"" + base64(md5Of(listed)) + "\"/>\n"
            "<FileDescription Filename=\"signed.avc\" FileSign=\"" + fileSign + "\"/>\n"
            "<FileDescription Filename=\"resigned.avc\" FileSign=\"X" + fileSign.substr(1) + "\"/>\n"
            "<FileDescription Filename=\"both.avc\" FileSign=\"" + fileSign + "\" MD5=\"" + base64(md5Of(plain)) + "\"/>\n"
            "<FileDescription Filename=\"inlined.avc\" Body=\"" + base64(plain) + "\"/>\n"
            "<FileDescription Filename=\"inlined2.avc\" Body=\"" + base64(listed) + "\"/>\n"
            "<FileDescription Filename=\"listed.avc\"/>\n"
            "<FileDescription Filename=\"unlisted.avc\"/>\n";
    writeIndex("master.xml", body);

    VXUPD::SignatureChecker checker(&log);
    VXUPD::UpdateFileList list(context, checker, false);
    ASSERT_EQ(parse(list, "master.xml"), 0) << log.all();

    struct Case {
        std::string name;
        int status;
        std::string note;
    };
    // Status 0 is unchanged, 1 is changed and 2 means there is no local file. The last note stops
    // before the path of the file, which differs from run to run.
    const Case cases[] = {
        {"missing.avc", 2, "(original files does not exist)"},
        {"same.avc", 0, "(md5 unchanged)"},
        {"changed.avc", 1, "(md5 changed)"},
        {"signed.avc", 0, "(signature 5 is not changed)"},
        {"resigned.avc", 1, "(signature 5 is changed)"},
        {"both.avc", 1, "(signature 5 is changed)"},
        {"inlined.avc", 0, "(inlined file is not changed)"},
        {"inlined2.avc", 1, "(inlined file differs from the content in the index)"},
        {"listed.avc", 0, "(date from index '', local bases are not consistent, signature 6 check unchanged)"},
        {"unlisted.avc", 1,
         "(date from index '', local bases are not consistent, signature 6 check changed (Signature 6 check failed, "
         "result 'Hash is not found'. Current file '"},
    };
    // The lookup by FileInfo may miss because the probe carries just a name, without the paths of
    // the real entry; the lambda then searches by name alone.
    for (const Case& c : cases) {
        FileInfo found;
        ASSERT_TRUE(VXUPD::FileList::find(list.entries, FileInfo(c.name), found, false) ||
                    [&] {
                        for (const FileInfo& e : list.entries)
                            if (e.fileName == c.name) {
                                found = e;
                                return true;
                            }
                        return false;
                    }())
            << c.name;
        EXPECT_EQ(found.change.status, c.status) << c.name;
        // The current location is the product folder even for missing.avc, which has no local
        // file.
        EXPECT_EQ(found.change.currentLocation, product) << c.name;
        EXPECT_EQ(found.change.newLocation, dir.file("work") + "/temporaryFolder/index/") << c.name;
        // A later matching line overwrites the flag, so the last line logged for the file is the
        // one that must contain the note.
        bool noted = false;
        for (const std::string& line : log.lines)
            if (line.find("\tFile matches download criteria: ") == 0 && line.find("'" + c.name + "'") != std::string::npos)
                noted = line.find(c.note) != std::string::npos;
        EXPECT_TRUE(noted) << c.name << "\n" << log.all();
    }
}

// Calls compareWithLocal directly with entries that have no digest, signature or body, so the
// decision falls to the dates. Where dates cannot decide, signature 6 is tried, and with no keys
// loaded it reports a change.
TEST_F(FileListTest, DatesDecideWithAConsistentLocalSet) {
    const Bytes plain = bytesOf("no signature at all\n");
    writeFile(product + "base.avc", plain);
    // The date of a local index is read from the file itself, not from its list entry. The Index
    // element is unknown to the reader, so undated.xml parses well and still yields an empty date.
    writeFile(product + "sub.xml", bytesOf("<UpdateFiles UpdateDate=\"01022024 1030\"/>"));
    writeFile(product + "undated.xml", bytesOf("<Index/>"));

    FileInfo local("base.avc");
    local.localPath = product;
    local.date = "01022024 1030";
    FileInfo undatedLocal("nodate.avc");
    undatedLocal.localPath = product;
    FileInfo localIndex("sub.xml", "index/", VXUPD::TYPE_INDEX);
    localIndex.localPath = product;
    FileInfo localUndated("undated.xml", "index/", VXUPD::TYPE_INDEX);
    localUndated.localPath = product;
    // unknown.avc is written to disk but left out of this list, and nodate.avc is listed without a
    // date. Both must fall through to signature 6.
    localFiles = {local, undatedLocal, localIndex, localUndated};
    writeFile(product + "nodate.avc", plain);
    writeFile(product + "unknown.avc", plain);

    const std::string sig6Failed = ", signature 6 check changed (Signature 6 check error: registry set is empty";
    struct Case {
        bool consistent;
        int sourceType;
        std::string name;
        int type;
        std::string date;
        int status;
        std::string note;
    };
    // Dates are written day first, so "31012024 1030" is one day before "01022024 1030". For
    // source type 2 a later index date means changed, while an equal one for the base and an
    // earlier one for the index mean unchanged. Source type 3 is reported as user-specified, and
    // there even an equal or earlier date counts as changed.
    const Case cases[] = {
        {false, 2, "base.avc", 0, "02022024 1030", 1,
         "date from index '02022024 1030', local bases are not consistent" + sig6Failed},
        {true, 2, "base.avc", 0, "", 1, "date from index '', local bases are consistent" + sig6Failed},
        {true, 2, "base.avc", 0, "02022024 1030", 1,
         "date from index '02022024 1030', local bases are consistent, modified not-index file is found in local "
         "consistent set with date '01022024 1030'"},
        {true, 2, "base.avc", 0, "01022024 1030", 0,
         "date from index '01022024 1030', local bases are consistent, Unchanged not-index file is found in local "
         "consistent set with date '01022024 1030'"},
        {true, 3, "base.avc", 0, "31012024 1030", 1,
         "date from index '31012024 1030', local bases are consistent, dates are ignored for user-specified sources, "
         "Modified not-index file is found in local consistent set with date '01022024 1030'"},
        {true, 2, "unknown.avc", 0, "01022024 1030", 1,
         "date from index '01022024 1030', local bases are consistent, file is not found in local consistent set" +
             sig6Failed},
        {true, 2, "nodate.avc", 0, "01022024 1030", 1,
         "date from index '01022024 1030', local bases are consistent, not-index file is found in local consistent "
         "set, but there is no date in index specified" + sig6Failed},
        {true, 2, "sub.xml", 2, "01022024 1031", 1,
         "date from index '01022024 1031', local bases are consistent, modified index file is found in local "
         "consistent set, date from file '01022024 1030'"},
        {true, 3, "sub.xml", 2, "01022024 1030", 1,
         "date from index '01022024 1030', local bases are consistent, dates are ignored for user-specified sources, "
         "Modified index file is found in local consistent set, date from file '01022024 1030'"},
        {true, 2, "sub.xml", 2, "01012024 1030", 0,
         "date from index '01012024 1030', local bases are consistent, Unchanged index file is found in local "
         "consistent set, date from file '01022024 1030'"},
        {true, 2, "undated.xml", 2, "01012024 1030", 1,
         "date from index '01012024 1030', local bases are consistent, index file is found in local consistent set "
         "with empty date" + sig6Failed},
    };
    for (const Case& c : cases) {
        consistent = c.consistent;
        // Assigning to the member keeps its address, so the context goes on pointing at the new
        // list.
        sources = VXUPD::SourceList();
        sources.add(c.sourceType, "http://127.0.0.1/", false, "");
        // A new checker without keys makes the signature 6 fallback fail in the same way for each
        // case.
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::UpdateFileList list(context, checker, false);
        FileInfo entry(c.name, "index/", c.type);
        entry.localPath = product;
        entry.date = c.date;
        std::string note;
        EXPECT_EQ(list.compareWithLocal(entry, note), c.status) << c.name << " " << c.date;
        // Finding the text at position 0 makes this a prefix test, which leaves the variable end
        // of the signature 6 message out of the comparison.
        EXPECT_EQ(note.rfind(c.note, 0), 0u) << note;
    }
}

// Sets one product description and runs single entries against it, so each case shows one filter
// passing or giving its reason.
TEST_F(FileListTest, DownloadCriteriaOfAnUpdate) {
    host.settings.language = "en-US";
    host.settings.buildNumberFilter = "1150";
    host.settings.versionFilter = "5.0";
    host.settings.osName = "Linux";
    host.settings.osVersion = "2.6";
    struct Case {
        std::string refinements;
        std::string attributes;
        bool matches;
        std::string reason;
    };
    // A shorter "en" accepts "en-US" but a longer tag does not, and an empty language accepts any.
    // One fitting language, component, version or platform is enough. Component names ignore case
    // while the OS name does not. In the last case language, component and platform all fail, and
    // the language is the one reported.
    const Case cases[] = {
        {"", "", true, "matches"},
        {"<LocLang Lang=\"en\"/>", "", true, "matches"},
        {"<LocLang Lang=\"de\"/><LocLang Lang=\"\"/>", "", true, "matches"},
        {"<LocLang Lang=\"de\"/>", "", false, "language check failed"},
        {"<LocLang Lang=\"en-US-x\"/>", "", false, "language check failed"},
        {"", "ApplicationID=\"1100-1200\"", true, "matches"},
        {"", "Build=\"1200-1300;Other\"", false, "Build number filter does not match (required: 1150)"},
        {"", "ComponentID=\"daz\"", true, "matches"},
        {"", "ComponentID=\"Gui;CORE\"", true, "matches"},
        {"", "ComponentID=\"Gui\"", false, "component does not match"},
        {"<FromAppVersion Version=\"5.0.0.1\"/>", "", true, "matches"},
        {"<FromAppVersion Version=\"4.9\"/><FromAppVersion Version=\"5\"/>", "", true, "matches"},
        {"<FromAppVersion Version=\"4.9\"/>", "", false, "product version failed"},
        {"<OS Name=\"Linux\"/>", "", true, "matches"},
        {"<OS Name=\"Linux\" Version=\"2.4\"/><OS Name=\"Linux\" Version=\"2.6\"/>", "", true, "matches"},
        {"<OS Name=\"linux\"/>", "", false, "platform check failed"},
        {"<OS Name=\"Linux\" Version=\"2.4\"/>", "", false, "platform check failed"},
        {"<LocLang Lang=\"de\"/><OS Name=\"Windows\"/>", "ComponentID=\"Gui\"", false, "language check failed"},
    };
    for (const Case& c : cases) {
        // The entry is built by the real index reader from a lone FileDescription; the handler
        // does not ask for an UpdateFiles element around it.
        std::vector<FileInfo> read;
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::IndexHandler handler(read, checker, "", false, host, &log);
        const std::string xml = "<FileDescription Filename=\"f\" " + c.attributes + ">" + c.refinements +
                                "</FileDescription>";
        ASSERT_TRUE(VXUPD::parseIndexContent(handler, bytesOf(xml))) << log.all();
        ASSERT_EQ(read.size(), 1u);
        VXUPD::UpdateFileList list(context, checker, false);
        // The leading character must survive, which shows that the reason is appended to the
        // caller's text and does not replace it.
        std::string reason = "<";
        EXPECT_EQ(list.matchesDownloadCriteria(reason, read[0]), c.matches) << xml;
        EXPECT_EQ(reason, "<" + c.reason) << xml;
    }
}

// Covers missing parts, text that is no number, and numbers too large for the usual range; equal
// versions count as not newer.
TEST_F(FileListTest, VersionsCompareNumberByNumber) {
    struct Case {
        std::string a, b;
        bool notNewer;
    };
    // Parts compare as numbers, so 5.10 is newer than 5.9. Missing parts count as 0, as does
    // "abc". Four parts matter: 5.0.0.0.9 and 5.0.0.0.1 differ in the fifth and are still equal.
    // 99999999999 must stay newer than 1 and not wrap to a negative value.
    const Case cases[] = {
        {"5.0", "5.0.0.1", true}, {"5.0.0.1", "5.0", false}, {"5.0", "5.0", true},   {"5.0", "5", true},
        {"5", "5.0", true},       {"6", "5.9.9.9", false},   {"5.10", "5.9", false}, {"abc", "0", true},
        {"1", "abc", false},      {"", "", true},            {"5.0.0.0.9", "5.0.0.0.1", true},
        {"-1", "0", true},        {"99999999999", "1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VXUPD::versionNotNewer(c.a, c.b), c.notNewer) << c.a << " vs " << c.b;
}

// With listed-only retranslation on, an entry has to pass the application list and then the
// component list. Each list works as a white list in mode 1 and as a black list in mode 0.
TEST_F(FileListTest, RetranslationListsByApplicationAndComponent) {
    host.settings.retranslateListedOnly = true;
    struct Case {
        int applicationMode;
        VXUPD::NamedLists applications;
        int componentMode;
        std::vector<std::string> components;
        std::string attributes;
        std::string refinements;
        bool matches;
        std::string reason;
    };
    // An application with an empty version list is matched by its identifier alone; the versioned
    // one also looks at the FromAppVersion elements of the entry.
    const VXUPD::NamedLists lyr{{"1100", {}}};
    const VXUPD::NamedLists lyrVersioned{{"1100", {"5.0"}}};
    // An entry that names no application or component passes the white lists. Under the component
    // black list a single listed name is enough to drop the entry: "Gui" passes while "Gui,DAZ"
    // does not.
    const Case cases[] = {
        {1, lyr, 1, {"DAZ"}, "", "", true, ""},
        {1, lyr, 1, {"DAZ"}, "ApplicationID=\"1000-1200\" ComponentID=\"daz\"", "", true, ""},
        {1, lyr, 1, {"DAZ"}, "ApplicationID=\"1300\"", "", false,
         "Not matches retranslation application filter (White List mode)does not match retranslation list"},
        {0, lyr, 1, {"DAZ"}, "ApplicationID=\"1300\"", "", true, ""},
        {0, lyr, 1, {"DAZ"}, "ApplicationID=\"1100\"", "", false,
         "Not matches retranslation application filter (Black List mode)does not match retranslation list"},
        {1, lyrVersioned, 1, {}, "ApplicationID=\"1100\"", "<FromAppVersion Version=\"5.0.1\"/>", true, ""},
        {1, lyrVersioned, 1, {}, "ApplicationID=\"1100\"", "<FromAppVersion Version=\"4.0\"/>", false,
         "Not matches retranslation application version filter (While List mode)does not match retranslation list"},
        {1, lyr, 1, {"DAZ"}, "ComponentID=\"Gui\"", "", false,
         "Matches retranslation list components failed: ComponentID not found in retranslation list, White List "
         "mode, entry is filtered outdoes not match retranslation list"},
        {1, lyr, 0, {"DAZ"}, "ComponentID=\"Gui\"", "", true, ""},
        {1, lyr, 0, {"DAZ"}, "ComponentID=\"Gui,DAZ\"", "", false,
         "Matches retranslation list components failed: Black List mode, entry is filtered outdoes not match "
         "retranslation list"},
    };
    for (const Case& c : cases) {
        host.settings.retranslationFilter.applicationMode = c.applicationMode;
        host.settings.retranslationFilter.applications = c.applications;
        host.settings.retranslationFilter.componentMode = c.componentMode;
        host.settings.retranslationFilter.components = c.components;
        std::vector<FileInfo> read;
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::IndexHandler handler(read, checker, "", true, host, &log);
        const std::string xml = "<FileDescription Filename=\"f\" " + c.attributes + ">" + c.refinements +
                                "</FileDescription>";
        ASSERT_TRUE(VXUPD::parseIndexContent(handler, bytesOf(xml))) << log.all();
        VXUPD::UpdateFileList list(context, checker, true);
        std::string reason;
        EXPECT_EQ(list.matchesDownloadCriteria(reason, read[0]), c.matches) << xml;
        // The whole text is compared, so the parts of the message must follow each other exactly
        // as they are joined in the table.
        EXPECT_EQ(reason, c.reason) << xml;
    }
    // With the setting off, the entry matches and no reason is written.
    host.settings.retranslateListedOnly = false;
    VXUPD::SignatureChecker checker(nullptr);
    VXUPD::UpdateFileList list(context, checker, true);
    FileInfo entry("f");
    entry.components = {"Gui"};
    std::string reason;
    EXPECT_TRUE(list.matchesDownloadCriteria(reason, entry));
    EXPECT_EQ(reason, "");
}

// Checks which mix of file type, obligation and requested objects lets an entry through, and that
// the reason names the part that decided.
TEST_F(FileListTest, ObligationAgainstTheRequestedObjects) {
    struct Case {
        VXUPD::UpdateObjects objects;
        bool retranslation;
        int type;
        bool mandatory;
        bool inlined;
        bool requested;
        std::string reason;
    };
    // Each set but the first turns on one flag, so a case shows the effect of that flag alone.
    const VXUPD::UpdateObjects none, bases(true, false, false), urgent(false, true, false), patches(false, false, true);
    // Types 0, 1 and 2 are reported as base, patch and index. Mandatory patches come with urgent,
    // optional ones with patches. An optional base or index is refused even when bases are
    // requested, and types 4 and 5 pass with nothing requested. The last two cases differ in the
    // mode alone: an inlined entry is refused in retranslation and accepted in an update.
    const Case cases[] = {
        {urgent, false, 1, true, false, true, "mandatory element"},
        {urgent, false, 1, false, false, false, "optional element, 'patch' is not requested for update"},
        {patches, false, 1, false, false, true, "optional element"},
        {patches, false, 0, false, false, false, "optional element, base is not requested for update"},
        {bases, false, 0, false, false, false, "optional element, base is not requested for update"},
        {bases, false, 0, true, false, true, "mandatory element"},
        {patches, false, 0, true, false, false, "mandatory element, 'base' is not requested for update"},
        {bases, false, 2, true, false, true, "mandatory element"},
        {none, false, 2, true, false, false, "mandatory element, 'index' is not requested for update"},
        {bases, false, 2, false, false, false, "optional element, 'index' is not requested for update"},
        {none, false, 4, true, false, true, "mandatory element"},
        {none, false, 5, false, false, true, "optional element"},
        {bases, true, 0, true, true, false, "inlined files are not copied in retranslation mode"},
        {bases, false, 0, true, true, true, "mandatory element"},
    };
    for (const Case& c : cases) {
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::UpdateFileList list(context, checker, c.retranslation);
        FileInfo entry("f", "/", c.type);
        entry.mandatory = c.mandatory;
        if (c.inlined) entry.inlinedBody = {1};
        // Old text in the reason must be gone afterwards: unlike matchesDownloadCriteria, this
        // check replaces what it is given.
        std::string reason = "left over";
        EXPECT_EQ(list.checkRequested(reason, entry, c.objects), c.requested) << c.reason;
        EXPECT_EQ(reason, c.reason);
    }
}

// Feeds several indexes to one list and follows what stays: filtered entries, a repeated index,
// duplicates across and within indexes, and failures that must leave the list as it was.
TEST_F(FileListTest, ReadingIndexesIntoOneList) {
    // c.avc falls out as an optional base and d.avc because of its component, leaving two of the
    // four entries.
    writeIndex("first.xml", "<UpdateSettings Name=\"S1\" Type=\"int\" Value=\"1\"/>"
                            "<FileDescription Filename=\"a.avc\"/><FileDescription Filename=\"B.avc\"/>"
                            "<FileDescription Filename=\"c.avc\" UpdateObligation=\"optional\"/>"
                            "<FileDescription Filename=\"d.avc\" ComponentID=\"Gui\"/>");
    // b.AVC repeats B.avc of the first index in other case, and e.avc appears twice in this one,
    // which makes the two duplicate lines counted below.
    writeIndex("second.xml", "<FileDescription Filename=\"b.AVC\" Comment=\"later\"/>"
                             "<FileDescription Filename=\"e.avc\"/><FileDescription Filename=\"e.avc\" Comment=\"x\"/>"
                             "<UpdateSettings Name=\"S2\" Value=\"2\"/>");
    writeIndex("nodesc.xml", "<UpdateSettings Name=\"S3\" Value=\"3\"/>");
    // The second description has no file name, so the reader fails after z.avc has been read. This
    // is why the log reports one file found although none reaches the list.
    writeIndex("broken.xml", "<FileDescription Filename=\"z.avc\"/><FileDescription>");
    // The name is not a plain path component, so the guard drops the entry and the index ends up
    // with no file at all.
    writeIndex("unsafe.xml", "<FileDescription Filename=\"../z.avc\"/>");
    writeFile(source + "empty.xml", Bytes());

    VXUPD::SignatureChecker checker(&log);
    VXUPD::UpdateFileList list(context, checker, false);
    ASSERT_EQ(parse(list, "first.xml", 0), 0) << log.all();
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.avc", "B.avc"}));
    EXPECT_TRUE(log.contains("\tFile filtered, mandatory criteria does not matches: 'optional element, base is not "
                             "requested for update', base 'c.avc'"));
    EXPECT_TRUE(log.contains("\tFile filtered, download criteria does not matches: 'component does not match', base "
                             "'d.avc'"));

    // An index that was read successfully is remembered: the second request succeeds at once,
    // without a log line or a new entry.
    log.lines.clear();
    EXPECT_EQ(parse(list, "first.xml", 0), 0);
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_EQ(list.entries.size(), 2u);

    ASSERT_EQ(parse(list, "second.xml", 0), 0);
    // The later duplicate takes the place of the earlier entry, with its own spelling and comment,
    // so the order of the list does not change.
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.avc", "b.AVC", "e.avc"}));
    EXPECT_EQ(list.entries[1].comment, "later");
    EXPECT_EQ(list.entries[2].comment, "x");
    EXPECT_EQ(log.count("\tDuplicate file information updated: "), 2u) << log.all();
    ASSERT_EQ(list.settings.size(), 2u);
    EXPECT_EQ(list.settings[1].name, "S2");

    struct Case {
        std::string name;
        int result;
        std::string line;
    };
    const Case cases[] = {
        {"missing.xml", 3, "Failed to read XML index file '" + source + "missing.xml', result 'No such file or directory'"},
        {"empty.xml", 22, "Index XML file '" + source + "empty.xml' is corrupted, file size is 0"},
        {"nodesc.xml", 22, "\tXML file parse error '" + source + "nodesc.xml', file number found 0"},
        {"broken.xml", 22, "\tXML file parse error '" + source + "broken.xml', file number found 1"},
        {"unsafe.xml", 22, "\tXML file parse error '" + source + "unsafe.xml', file number found 0"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        EXPECT_EQ(parse(list, c.name, 1, true), c.result) << c.name;
        ASSERT_FALSE(log.lines.empty());
        // The last line is compared because the reader may have logged its own message before the
        // summary.
        EXPECT_EQ(log.lines.back(), c.line);
        EXPECT_EQ(names(list), (std::vector<std::string>{"a.avc", "b.AVC", "e.avc"})) << c.name;
        // A failed index is not marked as attached, so a later attempt would read it again.
        EXPECT_FALSE(list.isAttached(FileInfo(c.name, "index/", VXUPD::TYPE_INDEX)));
    }
    // The setting S3 of nodesc.xml was parsed, but since that index failed it must not appear
    // here.
    EXPECT_EQ(list.settings.size(), 2u);

    // nodesc.xml gave 22 above. With cancellation requested it gives 19 and logs nothing, so the
    // cancel is noticed before the file is judged.
    host.cancel = true;
    log.lines.clear();
    EXPECT_EQ(parse(list, "nodesc.xml", 1, true), 19);
    EXPECT_TRUE(log.lines.empty());
}

// Twenty items with two values each would make 1048576 entries in retranslation. Eight items reach
// the limit of 256 and the ninth fails, as 256 is more than 256 / 2.
TEST_F(FileListTest, TooManyVariantsFailTheIndex) {
    std::string items;
    for (int i = 0; i < 20; ++i) items += "V" + std::to_string(i) + "=(a,b);";
    writeIndex("variants.xml", "<FileDescription Filename=\"first.avc\"/>"
                               "<FileDescription Filename=\"f.avc\" SubEnvrnmnt=\"" + items + "\"/>");
    struct Case {
        bool retranslation;
        int result;
        size_t entries;
    };
    // An update keeps one value per item, so the same index gives first.avc and a single f.avc. In
    // retranslation the list stays empty, although the log counts first.avc as found.
    for (const Case& c : {Case{true, 22, 0}, Case{false, 0, 2}}) {
        log.lines.clear();
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::UpdateFileList list(context, checker, c.retranslation);
        EXPECT_EQ(parse(list, "variants.xml", 0, true), c.result);
        EXPECT_EQ(list.entries.size(), c.entries);
        if (c.result != 0) {
            EXPECT_EQ(log.lines, (std::vector<std::string>{
                                     "Index file parse exception: 'too many sub-environment variants'",
                                     "\tXML file parse error '" + source + "variants.xml', file number found 1"}));
        }
    }
}

// The third entry shares its local folder with the second and its server path with the first,
// apart from case. Which of them it replaces shows what identifies a file in each mode.
TEST_F(FileListTest, SameFilesByModeFoundWithoutRegardToCase) {
    writeIndex("one.xml", "<FileDescription Filename=\"a.avc\" RelativeSrvPath=\"x/\"/>"
                          "<FileDescription Filename=\"a.avc\" RelativeSrvPath=\"y/\" LocalPath=\"%BaseFolder%/y\"/>"
                          "<FileDescription Filename=\"A.AVC\" RelativeSrvPath=\"X/\" LocalPath=\"%BaseFolder%/y\"/>");
    struct Case {
        bool retranslation;
        std::vector<std::string> paths;
    };
    // In an update, name and local folder decide, so X/ replaces the second entry. In
    // retranslation name and server path decide, so it replaces the first and brings its own local
    // folder along.
    const Case cases[] = {
        {false, {"x/|" + product, "X/|" + product + "y/"}},
        {true, {"X/|" + product + "y/", "y/|" + product + "y/"}},
    };
    for (const Case& c : cases) {
        VXUPD::SignatureChecker checker(nullptr);
        VXUPD::UpdateFileList list(context, checker, c.retranslation);
        ASSERT_EQ(parse(list, "one.xml", 0), 0) << log.all();
        std::vector<std::string> paths;
        for (const FileInfo& e : list.entries) paths.push_back(e.relativeUrlPath.str() + "|" + e.localPath.str());
        EXPECT_EQ(paths, c.paths);
    }
}

// Dropping a component removes the entries that belong to nothing else, while shared entries lose
// just that identifier and entries without components stay.
TEST_F(FileListTest, DroppingComponents) {
    writeIndex("comp.xml", "<FileDescription Filename=\"a-only\" ComponentID=\"A\"/>"
                           "<FileDescription Filename=\"a-and-b\" ComponentID=\"a;B\"/>"
                           "<FileDescription Filename=\"a-twice\" ComponentID=\"A,a\"/>"
                           "<FileDescription Filename=\"none\"/>"
                           "<FileDescription Filename=\"b-only\" ComponentID=\"B\" UpdateObligation=\"optional\" "
                           "UpdateType=\"patch\"/>");
    // "A" appears in both cases to show that one drop removes both spellings from the requested
    // components.
    host.settings.updateComponents = {"A", "b", "a"};
    VXUPD::SignatureChecker checker(nullptr);
    VXUPD::UpdateFileList list(context, checker, false);
    ASSERT_EQ(parse(list, "comp.xml", 0), 0) << log.all();
    // All five pass at first; b-only is optional but is a patch, and the fixture requests patches.
    ASSERT_EQ(list.entries.size(), 5u);

    // a-only goes, and so does a-twice, whose two identifiers are the same one in different case.
    // a-and-b survives with "B" left.
    list.dropComponents({"A"});
    EXPECT_EQ(names(list), (std::vector<std::string>{"a-and-b", "none", "b-only"}));
    EXPECT_EQ(list.entries[0].components, (std::vector<std::string>{"B"}));
    EXPECT_EQ(list.requestedComponents, (std::vector<std::string>{"b"}));
    EXPECT_EQ(list.notUpdatedComponents, (std::vector<std::string>{"A"}));
    // One event is sent per dropped component, not one per removed file.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"117|A|"}));
    EXPECT_EQ(log.count("\tRemoved optional file from download list with Component Identifier 'A': "), 1u);
    EXPECT_EQ(log.count("\tRemoved optional file from download list, because all its Component Identifiers are "
                        "optional: base 'a-twice'"),
              1u);

    // Now a-and-b has no other component left and goes together with b-only. The log shows the
    // identifier as the entry spells it, "B", while the event keeps the spelling of the caller,
    // "b".
    list.dropComponents({"b"});
    EXPECT_EQ(names(list), (std::vector<std::string>{"none"}));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"117|A|", "117|b|"}));
    EXPECT_EQ(log.count("\tRemoved optional file from download list with Component Identifier 'B': "), 2u);
    EXPECT_TRUE(list.requestedComponents.empty());
}

TEST_F(FileListTest, DifferenceExtensionAndCompressedTwin) {
    struct Case {
        Bytes digest;
        std::string extension;
    };
    // The first three bytes are read as one number, lowest byte first, and give three characters
    // of six bits each; a fourth byte has no effect. 0x40 is 0 + 1 * 64, hence "aba", and 00 00 01
    // is 16 * 4096, hence "aaq". Values 0 and 26 both give "a", so different digests can share an
    // extension.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0xff}, "aaa"}, {{0x3f, 0x00, 0x00}, "_aa"}, {{0x3e, 0x00, 0x00}, "-aa"},
        {{0x1a, 0x00, 0x00}, "aaa"},       {{0x34, 0x00, 0x00}, "0aa"}, {{0xff, 0xff, 0xff}, "___"},
        {{0x40, 0x00, 0x00}, "aba"},       {{0x00, 0x00, 0x01}, "aaq"},
    };
    for (const Case& c : cases) EXPECT_EQ(VXUPD::extensionFromDigest(c.digest), c.extension);

    const Bytes content = bytesOf("a base\n");
    writeFile(product + "f.avc", content);
    // The preset text shows whether the output is written: the digest of the local file replaces
    // it on success, and for a missing file it must stay as it was.
    std::string extension = "unchanged";
    ASSERT_TRUE(VXUPD::differenceFileExtension(product + "f.avc", extension));
    EXPECT_EQ(extension, VXUPD::extensionFromDigest(md5Of(content)));
    extension = "unchanged";
    EXPECT_FALSE(VXUPD::differenceFileExtension(product + "none.avc", extension));
    EXPECT_EQ(extension, "unchanged");

    STRING twinPath, twinName;
    // The twin lies in the same folder, and its suffix is added after the full name, so the
    // original extension stays.
    VXUPD::makeVxzFileName("bases/av/", "f.avc", twinPath, twinName);
    EXPECT_EQ(twinPath, "bases/av/");
    EXPECT_EQ(twinName, "f.avc.vxz");
}

}  // namespace
