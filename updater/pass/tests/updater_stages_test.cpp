// Stages of the update pass called one by one on an Updater with a test host:
// the bases date check, the date comparison of secondary indexes, the tried
// files memo, the primary index entry, the reuse of local copies and the
// installation's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "base/digests.h"
#include "base/results.h"
#include "kit_keys.h"
#include "kit_signer.h"
#include "passfixture.h"
#include "testsupport/tempdir.h"
#include "updater.h"

using namespace VXUPD;

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string indexText(const std::string& date) {
    return "<UpdateFiles UpdateDate=\"" + date + "\">\n<FileDescription Filename=\"a.avc\"/>\n</UpdateFiles>\n";
}

Bytes md5Of(const std::string& text) {
    Bytes digest(16);
    calculateBufferMd5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

// Remembers the level of each line written through printLevel.
class LevelLog : public passtest::LinesLog {
public:
    void printLevel(int level, const char* format, ...) override {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        levels.push_back(std::to_string(level) + " " + line);
    }
    std::vector<std::string> levels;
};

class Host : public passtest::Host {
public:
    using passtest::Host::Host;
    bool checkDownloadedFiles(const FileList&, bool) override { return acceptSet; }
    bool saveRollbackInformation(const FileList&, bool, const STRING&, bool) override { return saveWorks; }
    bool componentsSelected(const FileInfo&, bool) override { return optional; }
    void setUpdatePeriods(const UpdatePeriods& given) override { periods = given; }
    bool acceptSet = true;
    bool saveWorks = true;
    bool optional = false;
    UpdatePeriods periods{0, 0};
};

class Stages : public ::testing::Test {
protected:
    Stages() : host(&log), updater(&host, &journal, &log) {
        product = dir.file("product") + "/";
        mirror = dir.file("mirror") + "/";
        temporary = dir.file("work") + "/temporaryFolder/";
        fs::create_directories(product);
        host.settings.folderVariables = {{"%BaseFolder%", product}, {"%DataFolder%", product}};
        host.settings.temporaryFolder = dir.file("work") + "/";
        host.settings.retranslationFolder = mirror;
        source(SOURCE_VENDOR);
        updater.updateLocalConsistent = true;
        updater.retranslationLocalConsistent = true;
    }
    void source(int type) {
        updater.sources.sources.clear();
        updater.sources.add(type, "http://127.0.0.1/", false, "");
        updater.sources.rewind(false);
    }
    UpdateFileList list(bool retranslation = false) {
        return UpdateFileList(updater.fileListContext(retranslation), checker, retranslation);
    }
    FileInfo primary() {
        FileInfo entry(STRING("master.xml"), STRING("index/"), TYPE_INDEX, true);
        entry.localPath = product;
        return entry;
    }

    testsupport::TempDir dir;
    std::string product, mirror, temporary;
    LevelLog log;
    passtest::EventJournal journal;
    Host host;
    Updater updater;
    SignatureChecker checker{nullptr};
};

TEST_F(Stages, BasesDatesCompareAsUnsigned32BitTimes) {
    struct Case {
        const char* local;
        const char* source;
        int result;
        std::string line;
    };
    const Case cases[] = {
        {"02012024 1200", "01012024 1200", 20,
         "Nothing to update, date of local update '02012024 1200' is newer then update on source '01012024 1200'"},
        {"01012024 1200", "01012024 1200", 10, "Nothing to update, date on source is the same as local date '01012024 1200'"},
        {"01012024 1200", "01022024 0000", 0,
         "Update needed: local update date '01012024 1200' is older then update on source '01022024 0000'"},
        // Before 1970 the time is negative: as an unsigned number it is the later one.
        {"01011960 0000", "01012024 1200", 20, "is newer then update on source '01012024 1200'"},
        {nullptr, "01012024 1200", 0, "Failed to get date for file 'master.xml', local date '', date of downloaded file "
                                      "'01012024 1200'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(product + "master.xml");
        if (c.local) writeFile(product + "master.xml", indexText(c.local));
        writeFile(temporary + "index/master.xml", indexText(c.source));
        UpdateFileList files = list();
        files.entries.push_back(primary());
        log.lines.clear();
        EXPECT_EQ(updater.checkBasesDate(files), c.result);
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        EXPECT_EQ(updater.indexVersion.str(), c.source);
    }
    EXPECT_TRUE(log.contains("Error while checking bases date: can not get date for no primary index"));

    // No comparison for a damaged local set or a source that is not the maker's.
    writeFile(product + "master.xml", indexText("02012024 1200"));
    UpdateFileList files = list();
    files.entries.push_back(primary());
    updater.updateLocalConsistent = false;
    EXPECT_EQ(updater.checkBasesDate(files), 0);
    EXPECT_TRUE(log.contains("Bases date check is not performed, because local files are damaged"));
    updater.updateLocalConsistent = true;
    source(SOURCE_USER_URL);
    EXPECT_EQ(updater.checkBasesDate(files), 0);
    EXPECT_TRUE(log.contains("Bases date check is not performed for user-specified sources"));
}

TEST_F(Stages, ALocalSecondaryIndexNotOlderThanTheDownloadedOneIsKept) {
    FileInfo entry(STRING("bases.xml"), STRING("index/"), TYPE_INDEX);
    const STRING tmp(temporary + "index/"), local(product);
    auto decide = [&](const char* downloaded, const char* installed) {
        writeFile(temporary + "index/bases.xml", indexText(downloaded));
        writeFile(product + "bases.xml", indexText(installed));
        return updater.compareFileDates(entry, tmp, local, checker, false);
    };
    EXPECT_FALSE(decide("01012024 1200", "01012024 1200"));
    EXPECT_TRUE(log.contains("\tDownloaded file date '01012024 1200' is the same then local one '01012024 1200'. Local "
                             "file will be used 'index/bases.xml'"));
    EXPECT_FALSE(decide("01012024 1200", "02012024 1200"));
    EXPECT_TRUE(log.contains("\tDownloaded file date '01012024 1200' is NOT newer then local one '02012024 1200'. Local "
                             "file will be used 'index/bases.xml'"));
    EXPECT_TRUE(decide("03012024 1200", "02012024 1200"));
    updater.updateLocalConsistent = false;
    EXPECT_TRUE(decide("01012024 1200", "02012024 1200"));
    updater.updateLocalConsistent = true;
    source(SOURCE_USER_URL);
    EXPECT_TRUE(decide("01012024 1200", "02012024 1200"));
    source(SOURCE_VENDOR);
    entry.md5 = md5Of("anything");
    EXPECT_TRUE(decide("01012024 1200", "01012024 1200"));
}

TEST_F(Stages, AFileTriedOnceGivesItsStoredResultWithItsLine) {
    UpdateFileList files = list();
    updater.triedFiles[STRING("bases/x.avc")] = 17;
    EXPECT_EQ(updater.downloadFile(FileInfo(STRING("x.avc"), STRING("bases/")), files), 17);
    EXPECT_TRUE(log.contains("File has already been tried to be downloaded in this session 'bases/x.avc', result '" +
                             resultText(17) + "'"));
}

TEST_F(Stages, APrimaryIndexLikeTheLocalOneByteForByteIsUnchanged) {
    writeFile(product + "master.xml", indexText("01012024 1200"));
    writeFile(temporary + "index/master.xml", indexText("01012024 1200"));
    EXPECT_EQ(updater.primaryIndexEntry(false, false).change.status, STATUS_MODIFIED);
    EXPECT_EQ(updater.primaryIndexEntry(true, false).change.status, STATUS_UNCHANGED);
    EXPECT_TRUE(log.contains("Update primary index information: "));

    Updater other(&host, &journal, &log);
    writeFile(temporary + "index/master.xml", indexText("01012024 1201"));
    EXPECT_EQ(other.primaryIndexEntry(true, false).change.status, STATUS_MODIFIED);
    // The retranslation's lies in the mirror at the server's path.
    EXPECT_EQ(other.primaryIndexEntry(false, true).localPath.str(), mirror + "index/");
    EXPECT_EQ(other.primaryIndexEntry(false, true).change.status, STATUS_ADDED);
}

TEST_F(Stages, ALocalCopySparesTheDownloadButNeverForThePrimaryIndex) {
    const std::string content = "base content\n";
    FileInfo entry(STRING("b.avc"), STRING("bases/"));
    entry.localPath = product;
    entry.md5 = md5Of(content);

    // Only in the retranslation's mirror: copied into the temporary folder.
    writeFile(mirror + "bases/b.avc", content);
    writeFile(temporary + "bases/b.avc", "partial");
    log.lines.clear();
    EXPECT_TRUE(updater.reuseLocalCopy(entry, checker, false));
    EXPECT_EQ(readFile(temporary + "bases/b.avc"), content);
    ASSERT_EQ(log.lines.size(), 2u) << log.all();  // the copy's own line, then the reuse line: no failed check
    EXPECT_EQ(log.lines.back(), "\t  Download is not requested, because local file found '" + mirror +
                                    "bases/b.avc' which is copied to '" + temporary + "bases/'");

    log.lines.clear();
    EXPECT_TRUE(updater.reuseLocalCopy(entry, checker, false));
    EXPECT_TRUE(log.contains("\t  Download is not requested, because local file found '" + temporary +
                             "bases/b.avc' in temporary folder '" + temporary + "bases/'"));

    entry.primaryIndex = true;
    EXPECT_FALSE(updater.reuseLocalCopy(entry, checker, false));
}

TEST_F(Stages, DownloadsRestartAfterADroppedOptionalFileAndTakeTheUpdatersPeriods) {
    auto changed = [&](const char* name, const char* relative, const char* component) {
        FileInfo entry{STRING(name), STRING(relative)};
        entry.localPath = product;
        entry.components = {component};
        entry.change.status = STATUS_MODIFIED;
        updater.triedFiles[STRING(std::string(relative) + name)] = 0;
        return entry;
    };
    const std::string sites = "<UpdaterSettingsSection>\n<UpdatePeriod SuccPeriod=\"77\" FailPeriod=\"7\"/>\n"
                              "</UpdaterSettingsSection>\n";
    const Bytes signedSites = lyrkit::signData(Bytes(sites.begin(), sites.end()), {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
    writeFile(temporary + "index/updcfg.xml", std::string(signedSites.begin(), signedSites.end()));
    UpdateFileList files = list();
    files.entries = {changed("a.avc", "bases/", "A"), changed("gone.avc", "bases/", "B"),
                     changed("updcfg.xml", "index/", "Updater")};
    updater.triedFiles[STRING("bases/gone.avc")] = 6;

    EXPECT_EQ(updater.downloadFiles(files), 6);  // mandatory: the stage ends with it
    EXPECT_EQ(files.entries.size(), 3u);
    host.optional = true;
    log.lines.clear();
    EXPECT_EQ(updater.downloadFiles(files), 0);
    ASSERT_EQ(files.entries.size(), 2u);
    EXPECT_EQ(files.entries[1].fileName.str(), "updcfg.xml");
    EXPECT_EQ(log.count("File has already been tried to be downloaded in this session 'bases/a.avc'"), 2u);
    EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "117|B|"), 1);
    EXPECT_EQ(host.periods.success, 77);
    EXPECT_EQ(host.periods.failure, 7);
}

TEST_F(Stages, TheInstallationRefusesAnEscapingEntryAndASetTheHostRejects) {
    writeFile(product + "b.avc", "old");
    writeFile(temporary + "bases/b.avc", "new");
    FileInfo entry(STRING("b.avc"), STRING("bases/"));
    entry.localPath = product;
    entry.change = ChangeRecord(STATUS_MODIFIED, STRING(product), STRING(temporary + "bases/"));

    UpdateFileList escaping = list();
    FileInfo outside = entry;
    outside.localPath = dir.file("elsewhere") + "/";
    outside.change.currentLocation = outside.localPath;
    escaping.entries = {entry, outside};
    EXPECT_EQ(updater.replaceFiles(escaping), 27);
    EXPECT_TRUE(log.contains("** File refused, its temporary or product location leaves its folder: "));
    EXPECT_EQ(readFile(product + "b.avc"), "old");
    EXPECT_FALSE(fs::exists(dir.file("elsewhere")));

    UpdateFileList files = list();
    files.entries = {entry};
    host.acceptSet = false;
    EXPECT_EQ(updater.replaceFiles(files), 39);
    EXPECT_TRUE(log.contains("** Check downloaded files by application failed **"));
    EXPECT_EQ(readFile(product + "b.avc"), "old");

    // Installed even when the rollback information cannot be kept; that is an error line.
    host.acceptSet = true;
    host.saveWorks = false;
    EXPECT_EQ(updater.replaceFiles(files), 0);
    EXPECT_EQ(readFile(product + "b.avc"), "new");
    EXPECT_EQ(log.levels, std::vector<std::string>{"1 Failed to save update lists in update mode"});
}

}  // namespace
