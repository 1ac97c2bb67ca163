// Whole updates through lyrkit_upd from nginx on loopback, with a product two
// versions behind the source (lyrkit_updtree): which files arrive through
// differences or compressed twins, which fall through to the plain download,
// and the rollback of such an update.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "difffixtures.h"
#include "netservers.h"
#include "passrun.h"
#include "testsupport/tempdir.h"
#include "unpack/xmldiff.h"
#include "unpackfixtures.h"
#include "updater.h"

namespace {

namespace fs = std::filesystem;
using VXUPD::Bytes;

const std::string kBuild = LYR_BINARY_DIR;
const std::string kTree = kBuild + "/testkit/updkit/lyrkit_updtree";
const std::string kKit = kBuild + "/testkit/updkit/lyrkit_upd";

Bytes read(const fs::path& path) {
    const std::string text = testsupport::readFile(path.string());
    return Bytes(text.begin(), text.end());
}

void put(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    testsupport::writeFile(path.string(), std::string(data.begin(), data.end()));
}

std::string differenceName(const std::string& name, const Bytes& from) {
    return name + "." + VXUPD::extensionFromDigest(updkit::md5Of(from));
}

using passrun::ToolRun;

class UpdateRoutes : public ::testing::Test {
public:  // the cases' arrangements reach the fixture
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        fs::create_directories(folder->path() / "tree/source");
        server.reset(new netservers::Nginx(folder->file("nginx"), folder->file("tree/source")));
        if (!server->start()) startError = server->error();
    }
    static void TearDownTestSuite() {
        server.reset();
        folder.reset();
    }

    void SetUp() override {
        ASSERT_EQ(startError, "");
        tree = folder->path() / "tree";
        older = folder->path() / "older";
        source = tree / "source";
        product = tree / "product";
        build();
    }

    // tree/source at version 3 over an installed product at version 1 (the
    // product of older/), with no difference or twin on the source yet.
    void build() {
        fs::remove_all(tree / "work");
        fs::remove_all(tree / "mirror");
        ASSERT_EQ(std::system((kTree + " " + tree.string() + " --version 2").c_str()), 0);
        ASSERT_EQ(std::system((kTree + " " + older.string() + " --version 1").c_str()), 0);
        fs::remove_all(product);
        fs::copy(older / "product", product, fs::copy_options::recursive);
        // The update alone: a retranslation would fetch the indexes first, for a mirror that has none.
        std::string settings = testsupport::readFile((tree / "settings.conf").string());
        const size_t retranslate = settings.find("retranslate=1");
        ASSERT_NE(retranslate, std::string::npos);
        settings[retranslate + 12] = '0';
        settings += "source=3,0,http://127.0.0.1:" + std::to_string(server->port()) + "/,diffs/\n";
        testsupport::writeFile((tree / "settings.conf").string(), settings);
        v1 = read(product / "base2.avc");
        v2 = read(older / "source/bases/base2.avc");
        v3 = read(source / "bases/base2.avc");
        ASSERT_NE(v1, v2);
        ASSERT_NE(v2, v3);
        mark = requests().size();
    }

    std::vector<std::string> requests() const {
        std::vector<std::string> uris;
        std::istringstream lines(testsupport::readFile(server->accessLog()));
        std::string connection, status, uri, bytes;
        while (lines >> connection >> status >> uri >> bytes) uris.push_back(uri);
        return uris;
    }
    // Requests since the last build() or mark.
    std::vector<std::string> recent() const {
        const std::vector<std::string> all = requests();
        return std::vector<std::string>(all.begin() + long(std::min(mark, all.size())), all.end());
    }
    size_t asked(const std::string& uri) const {
        const std::vector<std::string> r = recent();
        return size_t(std::count(r.begin(), r.end(), uri));
    }

    ToolRun kit(const std::string& command) {
        return passrun::runTool(kKit + " " + command + " " + (tree / "settings.conf").string() + " rollbackInfo=" +
                                    (tree / "work/rollback.conf").string(),
                                (folder->path() / "stderr.txt").string());
    }

    fs::path diffs() const { return source / "diffs/bases"; }
    fs::path cache() const { return tree / "work/temporaryFolder/bases/ForDiff"; }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> server;
    static std::string startError;

    fs::path tree, older, source, product;
    Bytes v1, v2, v3;  // base2.avc installed, one version on, on the source
    size_t mark = 0;
};

std::unique_ptr<testsupport::TempDir> UpdateRoutes::folder;
std::unique_ptr<netservers::Nginx> UpdateRoutes::server;
std::string UpdateRoutes::startError;

TEST_F(UpdateRoutes, DifferencesAndTwinThenRollback) {
    const std::string first = differenceName("base2.avc", v1), second = differenceName("base2.avc", v2);
    put(diffs() / first, updkit::diffRecord(v1, v2, 0));
    put(diffs() / second, updkit::diffRecord(v2, v3, 0));
    const Bytes oldIndex = read(product / "bases.xml"), newIndex = read(source / "index/bases.xml");
    put(source / "index/bases.xml.dif",
        updkit::vxdSet(VXUPD::indexVersion(newIndex), {{VXUPD::indexVersion(oldIndex), VXUPD::indexVersion(oldIndex),
                                                        false, updkit::scriptBetween(oldIndex, newIndex)}}));
    const Bytes extra = read(source / "index/extra.xml");
    put(source / "index/extra.xml.vxz", updkit::makeVxz(extra));

    const ToolRun update = kit("update");
    ASSERT_TRUE(update.has("result 0")) << update.err;
    EXPECT_EQ(read(product / "base2.avc"), v3);
    EXPECT_EQ(read(product / "bases.xml"), newIndex);
    EXPECT_EQ(read(product / "extra.xml"), extra);
    EXPECT_EQ(asked("/diffs/bases/" + first), 1u);
    EXPECT_EQ(asked("/diffs/bases/" + second), 1u);
    EXPECT_EQ(asked("/bases/base2.avc"), 0u);
    EXPECT_EQ(update.errCount("trying to download next recursive difference file"), 1u);
    EXPECT_EQ(asked("/index/bases.xml.dif"), 1u) << update.err;
    EXPECT_EQ(asked("/index/bases.xml"), 0u);
    EXPECT_EQ(asked("/index/extra.xml.vxz"), 1u);
    EXPECT_EQ(asked("/index/extra.xml"), 0u);
    EXPECT_EQ(update.errCount("has been got and checked with vxz-file"), 1u);
    EXPECT_EQ(asked("/bases/base1.avc"), 1u);  // no difference for it: the plain download

    // The rollback puts every replaced file back byte for byte and leaves the added one.
    const ToolRun rollback = kit("rollback");
    EXPECT_TRUE(rollback.has("result 0")) << rollback.err;
    for (const auto& item : fs::recursive_directory_iterator(older / "product")) {
        if (!item.is_regular_file()) continue;
        const fs::path relative = fs::relative(item.path(), older / "product");
        EXPECT_EQ(read(product / relative), read(item.path())) << relative;
    }
    EXPECT_TRUE(fs::exists(product / "new.avc"));
    EXPECT_TRUE(!fs::exists(tree / "work/update/rollback") || fs::is_empty(tree / "work/update/rollback"));
    EXPECT_TRUE(kit("rollback").has("result 21"));

    // Again, with both differences of base2.avc in ForDiff/: no request for it at all.
    fs::remove(tree / "work/temporaryFolder/bases/base2.avc");
    mark = requests().size();
    const ToolRun again = kit("update");
    ASSERT_TRUE(again.has("result 0")) << again.err;
    EXPECT_EQ(read(product / "base2.avc"), v3);
    EXPECT_EQ(asked("/diffs/bases/" + first) + asked("/diffs/bases/" + second) + asked("/bases/base2.avc"), 0u);
    EXPECT_EQ(again.errCount("Local difference file found, using difference file from local cache '" +
                             cache().string() + "/base2.avc."),
              2u);
}

TEST_F(UpdateRoutes, FallThroughToThePlainDownload) {
    const std::string cycling = "Error: cycling in difference file apply algorithm";
    struct Case {
        const char* what;
        std::function<void(UpdateRoutes&)> arrange;
        const char* line;
        std::vector<std::string> differencesAsked;  // base2.avc's, in order
        const char* plain;
    };
    auto name = [](const Bytes& from) { return differenceName("base2.avc", from); };
    const Case cases[] = {
        {"twin with a bad CRC",
         [](UpdateRoutes& t) {
             Bytes twin = updkit::makeVxz(read(t.source / "index/extra.xml"));
             twin[12] ^= 0x5a;
             put(t.source / "index/extra.xml.vxz", twin);
         },
         "Failed to unpack VXZ, CRC", {"a"}, "/index/extra.xml"},
        {"difference made for another base",
         [&](UpdateRoutes& t) { put(t.diffs() / name(t.v1), updkit::diffRecord(t.v3, t.v2, 0)); },
         "compatible index is not found", {"a"}, "/bases/base2.avc"},
        {"difference whose result repeats its input",
         [&](UpdateRoutes& t) { put(t.diffs() / name(t.v1), updkit::diffRecord(t.v1, t.v1, 0)); }, cycling.c_str(),
         {"a"}, "/bases/base2.avc"},
        {"three names in a cycle",
         [&](UpdateRoutes& t) {
             const Bytes other = updkit::baseLikeBytes(3000, 5);
             put(t.diffs() / name(t.v1), updkit::diffRecord(t.v1, t.v2, 0));
             put(t.diffs() / name(t.v2), updkit::diffRecord(t.v2, other, 0));
             put(t.diffs() / name(other), updkit::diffRecord(other, t.v1, 0));
         },
         cycling.c_str(), {"a", "b", "c"}, "/bases/base2.avc"},
        {"cut difference left in ForDiff/",
         [&](UpdateRoutes& t) {
             Bytes cut = updkit::diffRecord(t.v1, t.v3, 0);
             cut.resize(cut.size() / 2);
             put(t.cache() / name(t.v1), cut);
             put(t.diffs() / name(t.v1), updkit::diffRecord(t.v1, t.v3, 0));
         },
         "Failed to apply difference on file", {}, "/bases/base2.avc"},
        {"index difference set asking for too much work",
         [](UpdateRoutes& t) {
             put(t.source / "index/bases.xml.dif", updkit::costlyVxdSet(read(t.product / "bases.xml"), 1000));
         },
         "Failed apply XML difference set, work passes its bound", {"a"}, "/index/bases.xml"},
        {"index difference set growing its script",
         [](UpdateRoutes& t) {
             put(t.source / "index/bases.xml.dif", updkit::growingVxdSet(read(t.product / "bases.xml"), 20, 3000));
         },
         "Failed apply XML incremental difference set, script of ", {"a"}, "/index/bases.xml"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        build();
        test.arrange(*this);
        std::vector<std::string> expected;
        const Bytes other = updkit::baseLikeBytes(3000, 5);
        for (const std::string& step : test.differencesAsked)
            expected.push_back("/diffs/bases/" + name(step == "a" ? v1 : step == "b" ? v2 : other));

        const ToolRun update = kit("update");
        ASSERT_TRUE(update.has("result 0")) << update.err;
        EXPECT_NE(update.err.find(test.line), std::string::npos) << update.err;
        std::vector<std::string> differences;
        for (const std::string& uri : recent())
            if (uri.rfind("/diffs/bases/base2.avc.", 0) == 0) differences.push_back(uri);
        EXPECT_EQ(differences, expected);
        EXPECT_EQ(asked(test.plain), 1u);
        EXPECT_EQ(read(product / "base2.avc"), v3);
        EXPECT_EQ(read(product / "extra.xml"), read(source / "index/extra.xml"));
        if (std::string(test.what).rfind("cut", 0) == 0) {
            EXPECT_FALSE(fs::exists(cache() / name(v1)));  // gone, fetched afresh next time
        }
    }
}

}  // namespace
