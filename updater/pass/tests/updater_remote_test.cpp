// The Updater's source list, source selection, the two layouts of a source
// and resumed downloads, against kit-signed files, folders and nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "netservers.h"
#include "passfixture.h"
#include "testsupport/tempdir.h"
#include "transport/sites.h"
#include "updater.h"

using namespace VXUPD;

namespace {

using Bytes8 = std::vector<uint8_t>;

Bytes8 bytesOf(const std::string& text) { return Bytes8(text.begin(), text.end()); }

Bytes8 signedBytes(const std::string& text) {
    return lyrkit::signData(bytesOf(text), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
}

// The FileSign value of a file signed with signature 5.
std::string fileSign(const Bytes8& content) {
    const std::string text(reinterpret_cast<const char*>(content.data()) + content.size() - 60, 58);
    return text.substr(0, text.find('\0'));
}

void writeBytes(const std::string& path, const Bytes8& content, size_t length = std::string::npos) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              std::streamsize(length == std::string::npos ? content.size() : length));
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string sitesXml(const std::string& tag, const std::vector<std::string>& urls) {
    std::string text = "<?xml version=\"1.0\"?>\n<UpdaterSettingsSection>\n  <sites_list>\n";
    for (const std::string& url : urls)
        text += "    <" + tag + " url=\"" + url + "\" region=\"*\" weight=\"1\" diff_url=\"diffs/\"/>\n";
    return text + "  </sites_list>\n</UpdaterSettingsSection>\n";
}

// A host whose sites and updater configuration files may be withheld.
class SitesHost : public passtest::Host {
public:
    using passtest::Host::Host;
    FileInfo sitesFile() override { return withhold ? FileInfo(STRING(), STRING("/")) : passtest::Host::sitesFile(); }
    FileInfo updaterConfigurationFile() override {
        return withhold ? FileInfo(STRING(), STRING("/")) : passtest::Host::updaterConfigurationFile();
    }
    bool withhold = false;
};

class UpdaterRemote : public ::testing::Test {
protected:
    UpdaterRemote() : host(&log), updater(&host, &journal, &log) {
        product = dir.file("product") + "/";
        std::filesystem::create_directories(product);
        host.settings.temporaryFolder = dir.file("work") + "/";
        host.settings.folderVariables.emplace_back("%BaseFolder%", product);
        host.settings.folderVariables.emplace_back("%DataFolder%", product);
        host.settings.region = "*";
        host.settings.updateObjects = UpdateObjects(true, false, false);
        updater.setNetworkTimeout(10);
        setHardcodedSites({SiteInfo("*", STRING("http://127.0.0.9/builtin/"), 1)});
    }
    ~UpdaterRemote() override { setHardcodedSites({}); }

    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (const Source& source : updater.sources.sources)
            out.push_back(std::to_string(source.type) + (source.useProxy ? "p " : " ") + source.url.str());
        return out;
    }
    // One source, the cursor on it.
    void useSource(int type, const std::string& url, int structure = STRUCTURE_DIRECTORIED) {
        updater.sources.sources.clear();
        updater.sources.add(type, url, false, "diffs/");
        updater.sources.rewind(false);
        updater.sources.setCurrentUpdateStructure(structure);
    }

    testsupport::TempDir dir;
    std::string product;
    passtest::LinesLog log;
    passtest::EventJournal journal;
    SitesHost host;
    Updater updater;
};

TEST_F(UpdaterRemote, SourceListOrderKeepsTheFirstOccurrence) {
    writeBytes(product + "sites.xml", signedBytes(sitesXml("site2", {"http://127.0.0.1:9/shared/"})));
    writeBytes(product + "updcfg.xml",
               signedBytes(sitesXml("site2", {"http://127.0.0.1:9/shared/", "http://127.0.0.1:9/cfg/"})));
    SourceList configured;
    configured.add(SOURCE_USER_URL, "http://127.0.0.1:9/one/", true, "diffs/");
    configured.add(SOURCE_USER_URL, "%BaseFolder%mirror", false, "diffs/");
    configured.add(SOURCE_VENDOR, "", true, "d2/");
    configured.add(SOURCE_CASTELLAN, "", false, "diffs/");
    ASSERT_TRUE(updater.buildSourceList(configured, updater.sources));
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "3p http://127.0.0.1:9/one/", "3 " + product + "mirror/", "2p http://127.0.0.1:9/shared/",
                            "2p http://127.0.0.1:9/cfg/", "2p http://127.0.0.9/builtin/", "1 /"}))
        << log.all();
    EXPECT_EQ(updater.sources.sources[2].differenceFolder.str(), "d2/");
    EXPECT_TRUE(log.contains("1 user defined sites list are read successfully from file '" + product + "sites.xml'"));
}

TEST_F(UpdaterRemote, SourceListReadsTheOldTagAndFallsBackToOneBuiltInSite) {
    writeBytes(product + "updcfg.xml", signedBytes(sitesXml("site", {"http://127.0.0.1:9/old/"})));
    SourceList configured;
    configured.add(SOURCE_VENDOR, "", false, "diffs/");
    updater.buildSourceList(configured, updater.sources);
    EXPECT_EQ(listed(), (std::vector<std::string>{"2 http://127.0.0.1:9/old/", "2 http://127.0.0.9/builtin/"}));
    EXPECT_TRUE(log.contains("Failed to get user defined sites information from file " + product + "sites.xml"));
    EXPECT_TRUE(log.contains("Getting user defined sites information from file '" + product +
                             "updcfg.xml' (using <site> tag)"));
    EXPECT_TRUE(log.contains("Successfully got 1 sites in old format (using tag <site>) from '" + product +
                             "updcfg.xml'"));

    // Neither file provided: the one built-in site.
    host.withhold = true;
    log.lines.clear();
    updater.buildSourceList(configured, updater.sources);
    EXPECT_EQ(listed(), (std::vector<std::string>{"2 http://127.0.0.9/builtin/"}));
    EXPECT_TRUE(log.contains("Additional sources information file has not been provided by product"));
    EXPECT_TRUE(log.contains("Warning: updater configuration file has not been provided by product"));
}

TEST_F(UpdaterRemote, SelectionJournalsAndDetectsTheProxy) {
    SourceList configured;
    configured.add(SOURCE_USER_URL, "http://user:Secr3t@127.0.0.1:9/a/", true, "diffs/");
    configured.add(SOURCE_CASTELLAN_MASTER, "", false, "diffs/");
    updater.buildSourceList(configured, updater.sources);
    host.settings.detectProxy = true;
    host.settings.bypassProxyForLocal = true;
    updater.updateDone = true;
    updater.proxyAddress.set("p", 1);
    updater.sources.rewind(false);
    updater.selectSource();
    EXPECT_FALSE(updater.updateDone);
    EXPECT_TRUE(updater.proxyAddress.address.empty());
    EXPECT_FALSE(updater.sources.sources[0].useProxy);
    EXPECT_TRUE(log.contains("Automatic proxy server address detection result: direct connection for "
                             "'http://127.0.0.1:9/a/'"));
    updater.sources.next(false);
    updater.selectSource();
    EXPECT_EQ(journal.events, (std::vector<std::string>{"100|http://127.0.0.1:9/a/|", "101||"}));
    EXPECT_EQ(log.all().find("Secr3t"), std::string::npos) << log.all();

    // Without detection the source keeps its proxy.
    host.settings.detectProxy = false;
    updater.buildSourceList(configured, updater.sources);
    updater.sources.rewind(false);
    updater.selectSource();
    EXPECT_TRUE(updater.sources.sources[0].useProxy);
}

// Plain layout: a file missing at the root is looked for under its local
// folder, never outside the source, and not at all on the maker's servers.
TEST_F(UpdaterRemote, PlainLayoutLooksUnderTheLocalFolder) {
    const std::string source = dir.file("source") + "/";
    writeBytes(source + "sub/deep.avc", bytesOf("deep\n"));
    writeBytes(dir.file("outside/up.avc"), bytesOf("outside\n"));
    SignatureChecker checker(&log);
    const std::string target = dir.file("work/t") + "/";

    struct Case {
        const char* name;
        int type;
        const char* file;
        const char* localPath;
        bool found;
    };
    const Case cases[] = {
        {"under its local folder", SOURCE_USER_URL, "deep.avc", "%BaseFolder%/sub", true},
        {"maker's server: one place only", SOURCE_VENDOR, "deep.avc", "%BaseFolder%/sub", false},
        {"local folder climbing out", SOURCE_USER_URL, "up.avc", "%BaseFolder%/../outside", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(target);
        useSource(c.type, source, STRUCTURE_PLAIN);
        FileInfo entry{STRING(c.file), STRING("bases/")};
        entry.localPath = entry.originalLocalPath = c.localPath;
        const int result = updater.downloadWithRegetting(entry, target, checker);
        EXPECT_EQ(result == 0, c.found) << result << "\n" << log.all();
        EXPECT_EQ(std::filesystem::exists(target + c.file), c.found);
    }
    EXPECT_TRUE(log.contains("Copying remote file '" + source + "sub/deep.avc'")) << log.all();
    EXPECT_FALSE(log.contains("outside/up.avc'"));
}

// One nginx for the resumed downloads, serving a signed file and a damaged copy.
class UpdaterRegetting : public UpdaterRemote {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "resumable base line " + std::to_string(i) + "\n";
        content = signedBytes(text);
        Bytes8 damaged = content;
        damaged[damaged.size() / 2] ^= 0x55;
        writeBytes(folder->file("docroot/bases/r.avc"), content);
        writeBytes(folder->file("docroot/bases/bad.avc"), damaged);
        writeBytes(folder->file("docroot/bases/plain.avc"), content);
        nginx.reset(new netservers::Nginx(folder->file("nginx"), folder->file("docroot")));
        if (!nginx->start()) startError = nginx->error();
    }
    static void TearDownTestSuite() {
        nginx.reset();
        folder.reset();
    }
    void SetUp() override {
        ASSERT_EQ(startError, "");
        useSource(SOURCE_USER_URL, "http://127.0.0.1:" + std::to_string(nginx->port()) + "/");
        target = dir.file("work/temporaryFolder/bases") + "/";
        std::filesystem::create_directories(target);
        logStart = readText(nginx->accessLog()).size();
    }
    FileInfo signedEntry(const char* name) const {
        FileInfo entry{STRING(name), STRING("bases/")};
        entry.size = int(content.size());
        entry.signature5 = fileSign(content);
        return entry;
    }
    // The access log lines of this test that name the file.
    std::vector<std::string> requests(const std::string& name) const {
        std::istringstream lines(readText(nginx->accessLog()).substr(logStart));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(lines, line))
            if (line.find("/" + name) != std::string::npos) out.push_back(line);
        return out;
    }
    bool holdsContent(const std::string& name) const {
        const std::string text = readText(target + name);
        return text == std::string(content.begin(), content.end());
    }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> nginx;
    static std::string startError;
    static Bytes8 content;
    std::string target;
    size_t logStart = 0;
    SignatureChecker checker{nullptr};
};

std::unique_ptr<testsupport::TempDir> UpdaterRegetting::folder;
std::unique_ptr<netservers::Nginx> UpdaterRegetting::nginx;
std::string UpdaterRegetting::startError;
Bytes8 UpdaterRegetting::content;

TEST_F(UpdaterRegetting, ACompleteValidCopyIsKeptWithoutARequest) {
    writeBytes(target + "r.avc", content);
    EXPECT_EQ(updater.downloadAndCheck(signedEntry("r.avc"), target, checker), 0);
    EXPECT_TRUE(requests("r.avc").empty());
    EXPECT_TRUE(log.contains("Regetting check detected that file '" + target +
                             "r.avc' is not needs to be downloaded, because valid and consistent"));
}

TEST_F(UpdaterRegetting, APartialCopyIsResumedFromItsPosition) {
    writeBytes(target + "r.avc", content, 10000);
    EXPECT_EQ(updater.downloadAndCheck(signedEntry("r.avc"), target, checker), 0) << log.all();
    EXPECT_TRUE(holdsContent("r.avc"));
    EXPECT_TRUE(log.contains("File downloaded with regetting from position '10000', '" + target + "r.avc'"));
    const std::vector<std::string> lines = requests("r.avc");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 206 "), std::string::npos) << lines[0];
    EXPECT_EQ(journal.events, (std::vector<std::string>{"103|bases/r.avc|", "104|bases/r.avc|"}));
}

TEST_F(UpdaterRegetting, ADamagedResumedFileIsFetchedAfresh) {
    Bytes8 damaged = content;
    damaged[100] ^= 0x20;
    writeBytes(target + "r.avc", damaged, 10000);
    EXPECT_EQ(updater.downloadAndCheck(signedEntry("r.avc"), target, checker), 0) << log.all();
    EXPECT_TRUE(holdsContent("r.avc"));
    EXPECT_TRUE(log.contains("downloaded with Regetting, but is damaged ("));
    EXPECT_TRUE(log.contains("), and was removed. Trying download from scratch"));
    const std::vector<std::string> lines = requests("r.avc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" 200 "), std::string::npos) << lines[1];
}

TEST_F(UpdaterRegetting, AFailedResumedAttemptIsFollowedByOneFreshOne) {
    Bytes8 longer = content;
    longer.resize(content.size() + 5000, 'x');  // the server has nothing past the file's end
    writeBytes(target + "r.avc", longer);
    EXPECT_EQ(updater.downloadWithRegetting(signedEntry("r.avc"), target, checker), 0) << log.all();
    EXPECT_TRUE(holdsContent("r.avc"));
    EXPECT_TRUE(log.contains("Failed to download with regetting. File was deleted and download with no regetting will be "
                             "tried for '" + target + "r.avc'"));
    EXPECT_EQ(requests("r.avc").size(), 2u);
}

TEST_F(UpdaterRemote, AnUnresolvableSourceIs33AndItsLoginStaysHidden) {
    useSource(SOURCE_USER_URL, "ftp://user:Secr3t@/");
    SignatureChecker checker(&log);
    EXPECT_EQ(updater.downloadWithRegetting(FileInfo(STRING("a.avc"), STRING("bases/")), dir.file("t") + "/", checker), 33);
    EXPECT_TRUE(log.contains("Unable to resolve server name URL: 'ftp://")) << log.all();
    EXPECT_EQ(log.all().find("Secr3t"), std::string::npos) << log.all();
    for (const std::string& event : journal.events) EXPECT_EQ(event.find("Secr3t"), std::string::npos) << event;
}

TEST_F(UpdaterRegetting, AFreshDamagedFileIs17) {
    EXPECT_EQ(updater.downloadAndCheck(signedEntry("bad.avc"), target, checker), 17);
    EXPECT_EQ(requests("bad.avc").size(), 1u);
}

TEST_F(UpdaterRegetting, CopiesThatCannotBeJudgedAreRemovedFirst) {
    struct Case {
        const char* name;
        bool withSign;
        int size;  // -1 unknown
        size_t copy;
        bool tail;  // the copy is bigger than the entry says
    };
    const Case cases[] = {
        {"no FileSign", false, int(content.size()), 10000, false},
        {"unknown size", true, -1, 10000, false},
        {"copy larger than the entry", true, int(content.size()), content.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logStart = readText(nginx->accessLog()).size();
        FileInfo entry{STRING("plain.avc"), STRING("bases/")};
        entry.size = c.size;
        if (c.withSign) entry.signature5 = fileSign(content);
        Bytes md5(16);
        calculateBufferMd5(content.data(), content.size(), md5.data());
        entry.md5 = md5;
        Bytes8 copy = content;
        if (c.tail) copy.push_back('x');
        writeBytes(target + "plain.avc", copy, c.tail ? copy.size() : c.copy);
        EXPECT_EQ(updater.downloadAndCheck(entry, target, checker), 0) << log.all();
        EXPECT_TRUE(holdsContent("plain.avc"));
        const std::vector<std::string> lines = requests("plain.avc");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" 200 "), std::string::npos) << lines[0];
    }
}

}  // namespace
