// The difference and compressed-twin routes of an Updater on one nginx source:
// chains of file differences (cached in ForDiff/), index differences and
// compressed twins, with the access log telling which files were asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/digests.h"
#include "difffixtures.h"
#include "netservers.h"
#include "passfixture.h"
#include "testsupport/tempdir.h"
#include "unpackfixtures.h"
#include "unpack/xmldiff.h"
#include "updater.h"
#include "verify/sig6.h"

namespace {

namespace fs = std::filesystem;
using VXUPD::Bytes;
using VXUPD::STRING;

// The same base bytes are requested for each number; the number changes only the text of the mark
// and its spacing, so two versions of one size differ in a few short places. For version 1 and
// 6000 bytes the step is 997 + 13 = 1010, which puts marks at 0, 1010, 2020, 3030, 4040 and 5050.
Bytes version(int number, size_t size = 6000) {
    Bytes data = updkit::baseLikeBytes(size, 77);
    const std::string mark = "version " + std::to_string(number);
    // The bound keeps the whole mark inside the buffer; data no longer than the mark is left
    // unmarked.
    for (size_t at = 0; at + mark.size() < data.size(); at += 997 + 13 * number)
        std::copy(mark.begin(), mark.end(), data.begin() + long(at));
    return data;
}

// Parent folders are created on the way, so tests can delete whole trees such as the docroot's
// diffs folder or the target folder and then simply put files again.
void put(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    testsupport::writeFile(path.string(), std::string(data.begin(), data.end()));
}

Bytes read(const fs::path& path) {
    const std::string text = testsupport::readFile(path.string());
    return Bytes(text.begin(), text.end());
}

// The name a difference made against these bytes has on the server.
std::string differenceName(const std::string& name, const Bytes& from) {
    // The digest is that of the input, not of the result. This is what links a chain: the digest
    // of v1 names the difference to v2, and the digest of the v2 just produced names the next one.
    return name + "." + VXUPD::extensionFromDigest(updkit::md5Of(from));
}

// One nginx serves the whole suite, while the folders, log and Updater belong to a single test.
// Whatever outlives a test on the server side, namely the docroot files and the access log, is
// therefore reset or offset in SetUp.
class Routes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        fs::create_directories(folder->file("docroot"));
        server.reset(new netservers::Nginx(folder->file("nginx"), folder->file("docroot")));
        // A failed start is only recorded here; SetUp asserts that the text is empty, so each test
        // then fails with the server's own message.
        if (!server->start()) startError = server->error();
    }
    static void TearDownTestSuite() {
        // The server goes first because its files lie inside the temporary folder.
        server.reset();
        folder.reset();
    }

    Routes() : host(&log), updater(&host, &journal, &log), checker(&log) {}

    void SetUp() override {
        ASSERT_EQ(startError, "");
        docroot = folder->path() / "docroot";
        // Files left in the shared docroot by an earlier test could answer requests that this test
        // expects to fail.
        fs::remove_all(docroot);
        fs::create_directories(docroot);
        product = dir.path() / "product";
        tmp = dir.path() / "work/temporaryFolder/bases";
        fs::create_directories(product);
        host.settings.temporaryFolder = (dir.path() / "work").string() + "/";
        host.settings.folderVariables = {{"%BaseFolder%", product.string() + "/"}};
        // The last argument is the folder of the file differences: these are requested below
        // /diffs/, while index differences and compressed twins are requested beside the plain
        // file, as in /index/bases.xml.dif.
        updater.sources.add(VXUPD::SOURCE_USER_URL, "http://127.0.0.1:" + std::to_string(server->port()) + "/", false,
                            "diffs/");
        // requests() itself skips requestsBefore entries. The field is still 0 at this point, so
        // the call counts the whole log; calling it again later to refresh the field would give a
        // wrong offset.
        requestsBefore = requests().size();
    }

    // Request URIs nginx logged since the test began.
    std::vector<std::string> requests() const {
        std::vector<std::string> uris;
        // Each log line must consist of exactly four fields separated by white space, or the
        // fields of all later lines would shift.
        std::istringstream lines(testsupport::readFile(server->accessLog()));
        std::string connection, status, uri, bytes;
        while (lines >> connection >> status >> uri >> bytes) uris.push_back(uri);
        // With 5 requests logged before the test and 7 now, the last 2 are returned. The min keeps
        // the start within the vector if the log holds fewer lines than before.
        return std::vector<std::string>(uris.begin() + long(std::min(requestsBefore, uris.size())), uris.end());
    }

    // Digest and size describe the file wanted at the end, not the local copy or a step in
    // between; a chain is finished only when its result matches them.
    VXUPD::FileInfo baseEntry(const Bytes& wanted) {
        VXUPD::FileInfo entry("base.avc", "bases/");
        entry.localPath = product.string() + "/";
        entry.md5 = updkit::md5Of(wanted);
        entry.size = int(wanted.size());
        return entry;
    }
    int fileDifference(const VXUPD::FileInfo& entry) {
        // The local copy lies directly in the product folder, without the entry's "bases/" part,
        // which shows up only in the request path.
        return updater.downloadFileDifference(STRING((product / entry.fileName.str()).string()), entry,
                                              STRING(tmp.string() + "/"), checker);
    }
    fs::path diffsOnServer() const { return docroot / "diffs/bases"; }
    // The cache is inside the target folder, so removing tmp empties it as well.
    fs::path cache() const { return tmp / "ForDiff"; }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> server;
    static std::string startError;

    testsupport::TempDir dir;
    fs::path docroot, product, tmp;
    size_t requestsBefore = 0;
    // Members are built in the order of declaration: log and journal must stay above host and
    // updater, which receive pointers to them, and are then also destroyed after them.
    passtest::LinesLog log;
    passtest::EventJournal journal;
    passtest::Host host;
    VXUPD::Updater updater;
    VXUPD::SignatureChecker checker;
};

std::unique_ptr<testsupport::TempDir> Routes::folder;
std::unique_ptr<netservers::Nginx> Routes::server;
std::string Routes::startError;

TEST_F(Routes, ChainOfTwoDifferencesThenFromTheCache) {
    const Bytes v1 = version(1), v2 = version(2), v3 = version(3);
    put(product / "base.avc", v1);
    const std::string first = differenceName("base.avc", v1), second = differenceName("base.avc", v2);
    put(diffsOnServer() / first, updkit::diffRecord(v1, v2, 0));
    put(diffsOnServer() / second, updkit::diffRecord(v2, v3, 0));
    // The complete file is on offer too; the exact request list below proves that the route
    // reached v3 through the two differences alone.
    put(docroot / "bases/base.avc", v3);

    const VXUPD::FileInfo entry = baseEntry(v3);
    ASSERT_EQ(fileDifference(entry), 0) << log.all();
    EXPECT_EQ(read(tmp / "base.avc"), v3);
    EXPECT_EQ(requests(), (std::vector<std::string>{"/diffs/bases/" + first, "/diffs/bases/" + second}));
    // Two differences mean one step onward: the first is looked up from the local copy, and only
    // the second counts as a next one.
    EXPECT_EQ(log.count("trying to download next recursive difference file"), 1u) << log.all();
    EXPECT_TRUE(log.contains("has been downloaded with difference file. Validity check passed"));
    EXPECT_EQ(read(product / "base.avc"), v1);  // the product copy is only read

    // Both differences are in ForDiff/ now: no request at all.
    fs::remove(tmp / "base.avc");
    log.lines.clear();
    // The access log cannot be cleared like the line log, so the second run is measured by the
    // number of requests before and after it.
    const size_t before = requests().size();
    ASSERT_EQ(fileDifference(entry), 0) << log.all();
    EXPECT_EQ(read(tmp / "base.avc"), v3);
    EXPECT_EQ(requests().size(), before);
    EXPECT_EQ(log.count("Local difference file found, using difference file from local cache"), 2u);
}

// Each case starts from v1 in the product folder and varies what the server and the cache hold.
// The cycle case goes v1 to v2 to v3 and back to v1, whose name was already used, so the run stops
// after three requests without meeting v4. A cached difference is taken before the server's: the
// cut one fails with no request, though a good one is on offer, and is gone from the cache
// afterwards.
TEST_F(Routes, FileDifferenceFailures) {
    const Bytes v1 = version(1), v2 = version(2), v3 = version(3), v4 = version(4), other = version(9);
    const std::string a = differenceName("base.avc", v1), b = differenceName("base.avc", v2),
                      c = differenceName("base.avc", v3);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> server;  // differences on the server
        std::vector<std::pair<std::string, Bytes>> cached;  // differences in ForDiff/
        Bytes wanted;
        int result;  // -1: any failure
        std::vector<std::string> asked;
        const char* line;
        std::vector<std::string> leftInCache;
    };
    // The cases keep only a pointer into this string, so it has to outlive them.
    const std::string cycling = "Error: cycling in difference file apply algorithm";
    const Case cases[] = {
        {"made for another base", {{a, updkit::diffRecord(other, v2, 0)}}, {}, v2, 27, {a},
         "Failed to apply binary difference, compatible index is not found", {}},
        {"result repeats its input", {{a, updkit::diffRecord(v1, v1, 0)}}, {}, v2, 27, {a}, cycling.c_str(), {a}},
        {"three names in a cycle",
         {{a, updkit::diffRecord(v1, v2, 0)}, {b, updkit::diffRecord(v2, v3, 0)}, {c, updkit::diffRecord(v3, v1, 0)}},
         {},
         v4,
         27,
         {a, b, c},
         cycling.c_str(),
         {a, b, c}},
        {"cut difference in the cache", {{a, updkit::diffRecord(v1, v2, 0)}},
         {{a, [&] {
               Bytes cut = updkit::diffRecord(v1, v2, 0);
               // Half a record keeps its valid beginning, so the failure comes from the missing
               // rest.
               cut.resize(cut.size() / 2);
               return cut;
           }()}},
         v2, 27, {}, "Failed to apply difference on file", {}},
        {"no difference on the server", {}, {}, v2, -1, {a}, "can not be downloaded with difference file compression", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Both sides are emptied, since a difference left over from the previous case would change
        // which names are requested.
        fs::remove_all(docroot / "diffs");
        fs::remove_all(tmp);
        put(product / "base.avc", v1);
        for (const auto& file : test.server) put(diffsOnServer() / file.first, file.second);
        for (const auto& file : test.cached) put(cache() / file.first, file.second);
        log.lines.clear();
        const size_t before = requests().size();

        const int result = fileDifference(baseEntry(test.wanted));
        EXPECT_NE(result, 0);
        if (test.result >= 0) {
            EXPECT_EQ(result, test.result);
        }
        std::vector<std::string> asked;
        for (const std::string& name : test.asked) asked.push_back("/diffs/bases/" + name);
        const std::vector<std::string> all = requests();
        // The comparison covers order as well as names, so a repeated or additional request fails
        // the case.
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), asked);
        EXPECT_TRUE(log.contains(test.line)) << log.all();
        // Nothing but the entry's checked file may stand under its name.
        EXPECT_FALSE(fs::exists(tmp / "base.avc"));
        std::vector<std::string> left;
        if (fs::exists(cache()))
            for (const auto& item : fs::directory_iterator(cache())) left.push_back(item.path().filename().string());
        // Directory order is unspecified and the names contain digests, so both lists are sorted
        // before they are compared.
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = test.leftInCache;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        EXPECT_EQ(read(product / "base.avc"), v1);
    }
}

// Each precondition is missing in turn and has its own result: 27 without a local copy, 9 with the
// copy present but no source. Neither call may reach the server.
TEST_F(Routes, FileDifferenceNeedsLocalCopyAndSource) {
    const VXUPD::FileInfo entry = baseEntry(version(2));
    EXPECT_EQ(fileDifference(entry), 27);  // no local copy
    put(product / "base.avc", version(1));
    updater.sources.sources.clear();
    EXPECT_EQ(fileDifference(entry), 9);
    EXPECT_TRUE(log.contains("Unable to generate difference file extension, because can not get current source"));
    EXPECT_TRUE(requests().empty());
}

// Unlike file differences, which are reused from ForDiff/, the index difference is fetched again
// even when a file of that name is already there.
TEST_F(Routes, IndexDifference) {
    const Bytes oldIndex = updkit::indexText("15122026 2206", 20000, 1);
    const Bytes newIndex = updkit::indexText("18122026 0101", 21000, 2);
    const Bytes set = updkit::vxdSet(VXUPD::indexVersion(newIndex),
                                     {{VXUPD::indexVersion(oldIndex), VXUPD::indexVersion(oldIndex), false,
                                       updkit::scriptBetween(oldIndex, newIndex)}});
    VXUPD::FileInfo entry("bases.xml", "index/", VXUPD::TYPE_INDEX);
    entry.md5 = updkit::md5Of(newIndex);
    const STRING local((product / "bases.xml").string());
    const STRING target(tmp.string() + "/");

    EXPECT_EQ(updater.downloadIndexDifference(local, entry, target, checker), 27);  // nothing to apply it to
    put(product / "bases.xml", oldIndex);
    put(docroot / "index/bases.xml.dif", set);
    put(cache() / "bases.xml.dif", Bytes(10, 'x'));  // a stale one is replaced
    ASSERT_EQ(updater.downloadIndexDifference(local, entry, target, checker), 0) << log.all();
    EXPECT_EQ(read(tmp / "bases.xml"), newIndex);
    // A single entry also shows that the first call, which had no local index, failed before
    // sending anything.
    EXPECT_EQ(requests(), std::vector<std::string>{"/index/bases.xml.dif"});
    EXPECT_TRUE(log.contains("has been downloaded with difference for index file. Validity check passed"));
    EXPECT_EQ(read(cache() / "bases.xml.dif"), set);

    // A result that fails its check is not moved under the entry's name.
    fs::remove(tmp / "bases.xml");
    // The set still applies cleanly and yields the new index, but the entry now expects the old
    // digest, so only the final check can fail.
    entry.md5 = updkit::md5Of(oldIndex);
    EXPECT_EQ(updater.downloadIndexDifference(local, entry, target, checker), 27);
    EXPECT_TRUE(log.contains("Difference file has been applied on file '" + tmp.string() + "/bases.xml', bug signature "
                             "check failed"));
    EXPECT_FALSE(fs::exists(tmp / "bases.xml"));
    fs::remove(docroot / "index/bases.xml.dif");
    EXPECT_NE(updater.downloadIndexDifference(local, entry, target, checker), 0);
    EXPECT_TRUE(log.contains("can not be downloaded with difference for index compression mechanism, result"));
}

// A twin is fetched, unpacked and checked against the entry. Damaged data or a content larger than
// the stated size gives 27, while a twin that unpacks well but holds another file gives 17.
TEST_F(Routes, CompressedTwin) {
    const Bytes index = updkit::indexText("18122026 0101", 30000, 3);
    VXUPD::FileInfo entry("extra.xml", "index/", VXUPD::TYPE_INDEX);
    entry.md5 = updkit::md5Of(index);
    const STRING target(tmp.string() + "/");
    const fs::path twin = tmp / "extra.xml.vxz";
    Bytes badCrc = updkit::makeVxz(index);
    // XOR with a nonzero value is certain to change the byte, whatever it was.
    badCrc[12] ^= 0x55;

    struct Case {
        const char* what;
        Bytes onServer;
        bool twinBefore;
        int size;  // the entry's size, -1 unknown
        int result;
        // Two requests are expected only when a twin was there before and the content turns out
        // wrong: the file is then downloaded once more from scratch, and here the server hands out
        // the same wrong one again. A stale twin with good content on the server costs one
        // request.
        size_t asked;
    };
    const Case cases[] = {
        {"good twin", updkit::makeVxz(index), false, -1, 0, 1},
        {"good twin, a stale one before", updkit::makeVxz(index), true, int(index.size()), 0, 1},
        {"bad CRC", badCrc, false, -1, 27, 1},
        {"another file inside", updkit::makeVxz(version(5)), false, -1, 17, 1},
        {"another file inside, a twin before", updkit::makeVxz(version(5)), true, -1, 17, 2},
        {"larger than the index says", updkit::makeVxz(index), false, int(index.size()) - 1, 27, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // This must come before the stale twin is put, as both are in the same folder.
        fs::remove_all(tmp);
        put(docroot / "index/extra.xml.vxz", test.onServer);
        if (test.twinBefore) put(twin, Bytes(100, 'z'));
        entry.size = test.size;
        log.lines.clear();
        const size_t before = requests().size();
        EXPECT_EQ(updater.downloadVxzFile(entry, target, checker), test.result) << log.all();
        const std::vector<std::string> all = requests();
        EXPECT_EQ(all.size() - before, test.asked);
        for (size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i], "/index/extra.xml.vxz");
        if (test.result == 0) {
            EXPECT_EQ(read(tmp / "extra.xml"), index);
            EXPECT_EQ(read(twin), test.onServer);  // the twin stays
        } else {
            EXPECT_FALSE(fs::exists(tmp / "extra.xml"));
        }
        if (test.asked == 2) {
            EXPECT_TRUE(log.contains("trying to download vxz-file from scratch")) << log.all();
        }
    }
}

}  // namespace
