// The complete update pass through the kit's host: N to N+1 over nginx,
// vsftpd and a folder, the retranslation mirror, the maker's date check, and
// the failures that must leave the product folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "netservers.h"
#include "passrun.h"

namespace {

using passrun::ToolRun;
using passrun::readText;
using passrun::snapshot;
namespace fs = std::filesystem;

// Source path (server layout) of every file an N to N+1 update changes or adds,
// with its place in the product. Files of the source that the update leaves:
// stable.avc and same.avc (their check matches), inline.cfg (same body), the
// other three env.avc variants (another platform and language).
const std::vector<std::pair<std::string, std::string>> kChanged = {
    {"index/master.xml", "master.xml"}, {"index/bases.xml", "bases.xml"}, {"index/extra.xml", "extra.xml"},
    {"bases/base1.avc", "base1.avc"},   {"bases/base2.avc", "base2.avc"}, {"bases/sig6.avc", "sig6.avc"},
    {"bases/stable6.avc", "stable6.avc"}, {"bases/opt.avc", "opt.avc"},   {"bases/extra.avc", "extra.avc"},
    {"bases/lang.avc", "lang.avc"},     {"bases/new.avc", "new.avc"},     {"bases/a/x/env.avc", "a/x/env.avc"},
};
const std::set<std::string> kUntouched = {"stable.avc", "same.avc", "inline.cfg", "updcfg.xml", "sites.xml"};

// python3 hashlib's MD5 of each file in base64, one python run for all.
std::vector<std::string> pythonBase64Md5(const std::vector<std::string>& paths) {
    std::string command =
        "python3 -c 'import base64, hashlib, sys\nfor p in sys.argv[1:]: print(base64.b64encode(hashlib.md5(open(p, "
        "\"rb\").read()).digest()).decode())'";
    for (const std::string& path : paths) command += " " + path;
    return passrun::runTool(command, "/dev/null").out;
}

// The request URIs of the access log with status 200, and every URI.
void readAccessLog(const std::string& path, std::multiset<std::string>& served, std::vector<std::string>& all) {
    std::ifstream in(path);
    std::string connection, status, uri, bytes;
    while (in >> connection >> status >> uri >> bytes) {
        all.push_back(status + " " + uri);
        if (status == "200") served.insert(uri.substr(1));
    }
}

class UpdatePass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.build());
        baseSettings = readText(tree.dir.file("settings.conf"));
        before = snapshot(tree.product());
    }
    // Runs a command with the tree's settings and the extra settings lines.
    ToolRun run(const std::string& command, const std::string& settings, const std::string& keys = "") {
        std::ofstream(tree.dir.file("run.conf"), std::ios::trunc) << baseSettings << settings;
        last = passrun::runTool(passrun::kKit + " " + command + " " + tree.dir.file("run.conf") + " " + keys,
                                tree.dir.file("stderr.txt"));
        return last;
    }
    ToolRun update(const std::string& settings, const std::string& keys = "") {
        return run("update", "retranslate=0\n" + settings, "rollbackInfo=" + rollbackInfo() + " " + keys);
    }
    std::string rollbackInfo() const { return tree.dir.file("rollback.conf"); }
    std::string rollbackFolder() const { return tree.work() + "/update/rollback/"; }

    // The product holds every changed file of the source byte for byte and
    // the untouched ones as they were.
    void expectUpdated(const std::string& product) {
        const auto now = snapshot(product);
        for (const auto& file : kChanged) {
            const auto found = now.find(file.second);
            ASSERT_NE(found, now.end()) << file.second;
            EXPECT_EQ(found->second, readText(tree.source() + "/" + file.first)) << file.second;
        }
        for (const std::string& name : kUntouched) EXPECT_EQ(now.at(name), before.at(name)) << name;
        EXPECT_EQ(now.count("a/y/env.avc") + now.count("b/x/env.avc"), 2u);  // the product's own, as they were
    }
    void expectNothingInstalled(const std::string& why) {
        EXPECT_EQ(snapshot(tree.product()), before) << why << "\n" << last.err;
        EXPECT_FALSE(fs::exists(rollbackInfo())) << why;
    }

    passrun::Tree tree;
    std::string baseSettings;
    std::map<std::string, std::string> before;
    ToolRun last;
};

TEST_F(UpdatePass, OverHttpEachChangedFileOnceInstalledWithRollbackData) {
    netservers::Nginx nginx(tree.dir.file("nginx"), tree.source());
    ASSERT_TRUE(nginx.start()) << nginx.error();
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/";

    const ToolRun r = update("source=3,0," + url + ",\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("result 0")) << r.err;
    expectUpdated(tree.product());

    std::multiset<std::string> served;
    std::vector<std::string> all;
    readAccessLog(nginx.accessLog(), served, all);
    std::multiset<std::string> expected;
    for (const auto& file : kChanged) expected.insert(file.first);
    EXPECT_EQ(served, expected);
    for (const std::string& line : all) {
        if (line.rfind("200 ", 0) != 0) {
            EXPECT_EQ(line.rfind("404 ", 0), 0u) << line;  // the routes' misses
        }
    }

    // Journal: start, source, downloads, installation, result, end.
    const std::vector<int> events = r.events();
    ASSERT_GE(events.size(), 6u);
    const auto at = [&](int code) { return std::find(events.begin(), events.end(), code) - events.begin(); };
    EXPECT_LT(at(109), at(100));
    EXPECT_LT(at(100), at(103));
    EXPECT_LT(at(103), at(107));
    EXPECT_EQ(std::count(events.begin(), events.end(), 107), 11);  // replaced
    EXPECT_EQ(std::count(events.begin(), events.end(), 105), 4);   // new.avc and the three registries
    EXPECT_EQ(events.back(), 110);
    const auto updateLine = std::find(r.out.begin(), r.out.end(), "journal update 0");
    ASSERT_NE(updateLine, r.out.end());
    EXPECT_EQ(*(updateLine + 1), "journal event 110||");

    // Rollback copies of the replaced files, and their MD5 in the information file.
    const std::string info = readText(rollbackInfo());
    std::vector<std::string> copies;
    for (const auto& file : kChanged) {
        if (file.second == "new.avc") continue;
        copies.push_back(rollbackFolder() + file.first);
        EXPECT_EQ(readText(copies.back()), before.at(file.second)) << copies.back();
    }
    const std::vector<std::string> digests = pythonBase64Md5(copies);
    ASSERT_EQ(digests.size(), copies.size());
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_NE(info.find("MD5=" + digests[i] + "\n"), std::string::npos) << copies[i];
    EXPECT_NE(info.find("FileName=new.avc\n"), std::string::npos);
    EXPECT_TRUE(r.traced("Result list has been saved in update mode"));

    // Again from the maker's server: the dates match, no base file is asked for.
    const size_t lines = all.size();
    const ToolRun again = update("source=2,0,,\n", "hardcodedSite=" + url + ",1");
    EXPECT_TRUE(again.has("result 10")) << again.err;
    EXPECT_TRUE(again.traced("Nothing to update, date on source is the same as local date '"));
    served.clear();
    all.clear();
    readAccessLog(nginx.accessLog(), served, all);
    // Besides the routes' misses (the index's difference and compressed twin).
    std::vector<std::string> fetched;
    for (auto line = all.begin() + long(lines); line != all.end(); ++line)
        if (line->rfind("404 ", 0) != 0) fetched.push_back(*line);
    EXPECT_EQ(fetched, std::vector<std::string>{"200 /index/master.xml"});
}

TEST_F(UpdatePass, FromVsftpdPassiveAndFromAFolderAfterASourceWithoutIndex) {
    netservers::Vsftpd ftp(tree.dir.file("ftp"), tree.source());
    ASSERT_TRUE(ftp.start()) << ftp.error();
    fs::create_directories(tree.dir.file("empty/index"));
    const std::string empty = tree.dir.file("empty") + "/";
    const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/";
    for (const std::string& source : {ftpUrl, tree.source() + "/"}) {
        SCOPED_TRACE(source);
        fs::remove_all(tree.product());
        fs::remove_all(tree.work());
        fs::remove(rollbackInfo());
        ASSERT_TRUE(tree.build());
        before = snapshot(tree.product());
        const ToolRun r = update("passiveFtp=1\nsource=3,0," + empty + ",\nsource=3,0," + source + ",\n");
        EXPECT_TRUE(r.has("result 0")) << r.err;
        EXPECT_TRUE(r.has("journal event 100|" + empty + "|"));
        EXPECT_TRUE(r.has("journal event 100|" + source + "|"));
        expectUpdated(tree.product());
    }
    EXPECT_NE(readText(ftp.log()).find("PASV"), std::string::npos);
}

TEST_F(UpdatePass, ADamagedFilePassesTheSourceAgainOnlyToSeeItsIndexVersion) {
    netservers::Nginx nginx(tree.dir.file("nginx"), tree.source());
    ASSERT_TRUE(nginx.start()) << nginx.error();
    std::ofstream(tree.source() + "/bases/base2.avc", std::ios::app) << "tampered";
    const ToolRun r = update("source=3,0,http://127.0.0.1:" + std::to_string(nginx.port()) + "/,\n");
    EXPECT_TRUE(r.has("result 17")) << r.err;
    EXPECT_TRUE(r.traced("Try the same source second time to check if bases version changed, current version "));
    EXPECT_TRUE(r.traced("Index downloaded second time, but the version on the source is the same "));
    std::multiset<std::string> served;
    std::vector<std::string> all;
    readAccessLog(nginx.accessLog(), served, all);
    EXPECT_EQ(served.count("index/master.xml"), 2u);
    EXPECT_EQ(served.count("bases/base2.avc"), 1u);
    expectNothingInstalled("damaged file");
    // What was fetched whole stays in the temporary folder for the next run.
    EXPECT_TRUE(fs::exists(tree.work() + "/temporaryFolder/bases/base1.avc"));
}

// Sources that would fill the disk or the log, or hold the run for ever: each
// stops at its bound with its result code and the bases stay as they were.
// The HTTP stub answers the first request (the primary index); the FTP stub
// serves the source tree behind its scripted replies.
TEST_F(UpdatePass, HostileSourcesStopAtTheirBoundsAndTheBasesStayWhole) {
    const std::string endless = "endless\n";
    const struct {
        const char* name;
        bool ftp;
        std::string script;
        int result;  // of the pass
        const char* line;
    } cases[] = {
        {"index announcing more than the cap", false,
         "raw HTTP/1.0 200 OK\\r\\nContent-Length: 300000000\\r\\n\\r\\n\n" + endless, 28,
         "HTTP message body is longer than 268435456 bytes"},
        {"error page without an end", false, "raw HTTP/1.0 404 Not Found\\r\\n\\r\\n\n" + endless, 28,
         "HTTP answer 404 not saved, its body passes 65536 bytes: connection closed"},
        {"header one byte at a time", false,
         "raw HTTP/1.0 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok\ndrip 250\n", 30,
         "HTTP response header not received within 2 seconds"},
        {"flood of continuation lines", true, "lines PASS 1000 0 220-flood\n", 28,
         "FTP reply longer than 200 lines"},
        {"one reply line at a time", true, "lines PASS 40 250 220-slow\n", 30,
         "FTP reply not complete within 2 seconds"},
    };
    int stubs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tree.dir.file("stub" + std::to_string(++stubs));
        std::unique_ptr<netservers::HttpStub> http;
        std::unique_ptr<netservers::FtpStub> ftp;
        std::string url;
        if (c.ftp) {
            ftp.reset(new netservers::FtpStub(
                folder, std::string(LYR_BINARY_DIR) + "/testkit/updkit/ftpstub/lyrkit_ftpstub", c.script,
                tree.source()));
            ASSERT_TRUE(ftp->start()) << ftp->error();
            url = "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/";
        } else {
            // The same answer to each of the index's routes: difference, twin, plain.
            const std::string script = c.script + "next\n" + c.script + "next\n" + c.script;
            http.reset(new netservers::HttpStub(
                folder, std::string(LYR_BINARY_DIR) + "/testkit/updkit/httpstub/lyrkit_httpstub", script));
            ASSERT_TRUE(http->start()) << http->error();
            url = "http://127.0.0.1:" + std::to_string(http->port()) + "/";
        }
        const ToolRun r = update("networkTimeout=2\nsource=3,0," + url + ",\n");
        EXPECT_TRUE(r.traced(c.line)) << r.err;
        EXPECT_TRUE(r.has("result " + std::to_string(c.result))) << r.err;
        expectNothingInstalled(c.name);
    }
}

TEST_F(UpdatePass, TheRetranslationMirrorServesAFreshProductAsAFolderSource) {
    const std::string mirror = tree.dir.file("mirror");
    const ToolRun r = run("update", "updateObjects=0,0,0\nsource=3,0," + tree.source() + "/,\n");
    EXPECT_TRUE(r.has("result 35")) << r.err;
    EXPECT_TRUE(r.has("journal event 35||"));
    EXPECT_TRUE(r.has("journal retranslation 0"));
    // The server's layout, every variant of the sub-environment file.
    for (const auto& file : kChanged)
        EXPECT_EQ(readText(mirror + "/" + file.first), readText(tree.source() + "/" + file.first))
            << file.first;
    for (const char* variant : {"a/x", "a/y", "b/x", "b/y"})
        EXPECT_TRUE(fs::exists(mirror + "/bases/" + variant + "/env.avc")) << variant;
    EXPECT_EQ(snapshot(tree.product()), before);

    const ToolRun u = update("source=3,0," + mirror + "/,\n");
    EXPECT_TRUE(u.has("result 0")) << u.err;
    expectUpdated(tree.product());
}

TEST_F(UpdatePass, TheMakersSourceComparesBasesDates) {
    netservers::Nginx nginx(tree.dir.file("nginx"), tree.source());
    ASSERT_TRUE(nginx.start()) << nginx.error();
    const std::string site = "hardcodedSite=http://127.0.0.1:" + std::to_string(nginx.port()) + "/,1";

    // A product newer than the source: its bases stay.
    passrun::Tree newer;
    ASSERT_TRUE(newer.build("--version 5"));
    const auto newerBefore = snapshot(newer.product());
    std::ofstream(newer.dir.file("settings.conf"), std::ios::app) << "retranslate=0\nsource=2,0,,\n";
    const ToolRun n = newer.tool("update", site);
    EXPECT_TRUE(n.has("result 20")) << n.err;
    EXPECT_TRUE(n.traced("Nothing to update, date of local update '05012024 1200' is newer then update on source "
                         "'02012024 1200'"));
    EXPECT_EQ(snapshot(newer.product()), newerBefore);

    // One altered local file: no date decides, the update runs and mends it.
    std::ofstream(tree.product() + "/stable.avc", std::ios::app) << "altered";
    const ToolRun d = update("source=2,0,,\n", site);
    EXPECT_TRUE(d.has("result 0")) << d.err;
    EXPECT_TRUE(d.traced("*** Failed to enumerate local files, because file is damaged, '" + tree.product() +
                         "/stable.avc' ("));
    EXPECT_TRUE(d.traced("Bases date check is not performed, because local files are damaged"));
    EXPECT_TRUE(d.traced("Saving updater configuration (files number "));
    EXPECT_TRUE(d.traced(" in update mode, local bases were damaged before update"));
    EXPECT_EQ(readText(tree.product() + "/stable.avc"), readText(tree.source() + "/bases/stable.avc"));

    const ToolRun same = update("source=2,0,,\n", site);
    EXPECT_TRUE(same.has("result 10")) << same.err;
}

// Each failure ends the pass with its code before anything is installed.
TEST_F(UpdatePass, FailuresInstallNothing) {
    struct Case {
        const char* name;
        const char* treeOptions;
        void (*spoil)(const std::string& source);
        const char* keys;
        int result;
        const char* trace;
    };
    const Case cases[] = {
        {"missing mandatory file", "", [](const std::string& s) { fs::remove(s + "/bases/base2.avc"); }, "", 6,
         "Error: missing mandatory file 'bases/base2.avc'"},
        {"secondary index that does not parse", "--broken badxml", nullptr, "", 22,
         "Failed to attach secondary update index '"},
        {"file failing its MD5", "", [](const std::string& s) { std::ofstream(s + "/bases/new.avc") << "other"; }, "",
         17, "Error: missing mandatory file 'bases/new.avc'"},
        {"host refusing the set", "", nullptr, "checkDownloaded=0", 39, "** Check downloaded files by application failed **"},
        {"cancel", "", nullptr, "cancelAfter=0", 19, ""},
    };
    netservers::Nginx nginx(tree.dir.file("nginx"), tree.source());
    ASSERT_TRUE(nginx.start()) << nginx.error();
    const std::string source = "source=3,0,http://127.0.0.1:" + std::to_string(nginx.port()) + "/,\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree.work());
        ASSERT_TRUE(tree.build(c.treeOptions));
        before = snapshot(tree.product());
        if (c.spoil) c.spoil(tree.source());
        const ToolRun r = update(source, c.keys);
        EXPECT_TRUE(r.has("result " + std::to_string(c.result))) << r.err;
        EXPECT_TRUE(r.traced(c.trace)) << c.trace;
        expectNothingInstalled(c.name);
    }
}

TEST_F(UpdatePass, AnEntryLeavingTheBasesFolderIsNeverWritten) {
    ASSERT_TRUE(tree.build("--broken escape"));
    before = snapshot(tree.product());
    const ToolRun r = update("source=3,0," + tree.source() + "/,\n");
    EXPECT_TRUE(r.traced("Index entry refused, unsafe name or path: ")) << r.err;
    EXPECT_FALSE(fs::exists(tree.dir.file("escaped")));
    EXPECT_TRUE(r.has("result 0")) << r.err;
    for (const std::string& folder : {tree.product(), tree.work()})
        for (const auto& item : fs::recursive_directory_iterator(folder))
            EXPECT_NE(item.path().filename(), "esc.avc") << item.path();
}

TEST_F(UpdatePass, ASelectedComponentTakesAMissingFileAndItsComponentOut) {
    fs::remove(tree.source() + "/bases/opt.avc");
    const ToolRun r = update("source=3,0," + tree.source() + "/,\n", "selected=daz");
    EXPECT_TRUE(r.has("result 0")) << r.err;
    EXPECT_TRUE(r.traced("Warning: missing optional file 'bases/opt.avc'"));
    EXPECT_EQ(r.count("journal event 117|"), 1u);
    EXPECT_TRUE(r.has("journal event 117|DAZ|"));
    // Every file of the component left the list: none of its files is touched.
    for (const char* name : {"base1.avc", "base2.avc", "bases.xml", "opt.avc"})
        EXPECT_EQ(readText(tree.product() + "/" + name), before.at(name)) << name;
    EXPECT_FALSE(fs::exists(tree.product() + "/new.avc"));

    // Without the selection the same file is mandatory.
    fs::remove_all(tree.work());
    const ToolRun m = update("source=3,0," + tree.source() + "/,\n");
    EXPECT_FALSE(m.has("result 0")) << m.err;
    EXPECT_TRUE(m.traced("Error: missing mandatory file 'bases/opt.avc'"));
}

}  // namespace
