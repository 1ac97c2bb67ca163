// The update sites: the signed sites file, the built-in list and the weighted
// order for a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kit_signer.h"
#include "recordinghosts.h"
#include "testsupport/tempdir.h"
#include "transport/sites.h"

using namespace VXUPD;
using testsupport::writeFile;

namespace {

// The tests share one site list, one pair of periods and one recorder through this fixture, and
// read() fills them. A refused file can leave sites behind, so the tests empty the list before
// they read another one.
class SitesTest : public ::testing::Test {
protected:
    // The clock and the built-in list are set through free functions and would outlast the test
    // that changed them, so they are put back here.
    void TearDown() override {
        setSitesClock(nullptr);
        setHardcodedSites({});
    }
    // Writes the XML signed with the kit's built-in key.
    std::string signedFile(const std::string& name, const std::string& xml) {
        const std::vector<uint8_t> content(xml.begin(), xml.end());
        const std::vector<uint8_t> signedContent = lyrkit::signData(content, {&lyrkit::kitKey(lyrkit::KitKey::Builtin)});
        const std::string path = folder.file(name);
        writeFile(path, std::string(signedContent.begin(), signedContent.end()));
        return path;
    }
    bool read(const std::string& path, bool oldFormat = false) {
        return readSitesFile(sites, periods, STRING(path), oldFormat, &log);
    }
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const SiteInfo& site : sites) out.push_back(site.url.str());
        return out;
    }
    bool traced(const std::string& text) const { return recorder.contains(text); }

    testsupport::TempDir folder;
    updtest::Recorder recorder;
    // Holds on to recorder from its construction, so it must stay declared after it.
    updtest::RecordingLog log{recorder};
    std::vector<SiteInfo> sites;
    // Preset so that a period read from a file differs from one left alone: after kSitesXml
    // success is 90, while failure keeps its 20 because "x5" is no number.
    UpdatePeriods periods{120, 20};
};

// Mixes usable sites with special cases: weights that are no positive number, an unknown
// attribute, an old-format tag, a site hidden under UpdateFileDescription, an empty region between
// two commas, and a site outside sites_list, which is still taken.
const char* kSitesXml =
    "<?xml version=\"1.0\"?>\n"
    "<UpdaterSettingsSection>\n"
    " <UpdatePeriod SuccPeriod=\"90\" FailPeriod=\"x5\"/>\n"
    " <sites_list>\n"
    "  <site2 url=\"http://eu1.example\" region=\"EU, de\" weight=\"3\" diff_url=\"d/\" color=\"red\"/>\n"
    "  <site2 url=\"http://all.example\" region=\"*\" weight=\"letters\"/>\n"
    "  <site url=\"http://old.example\" region=\"*\" weight=\"2\"/>\n"
    "  <UpdateFileDescription><site2 url=\"http://hidden.example\" region=\"*\" weight=\"5\"/></UpdateFileDescription>\n"
    "  <site2 url=\"http://us.example\" region=\"us,,ca \" weight=\"0\"/>\n"
    " </sites_list>\n"
    " <site2 url=\"http://top.example\" weight=\"-4\"/>\n"
    "</UpdaterSettingsSection>\n";

TEST_F(SitesTest, ASignedFileGivesItsSitesOfTheAskedFormat) {
    const std::string path = signedFile("sites.xml", kSitesXml);
    ASSERT_TRUE(read(path)) << recorder.lines().size();
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://eu1.example", "http://all.example", "http://us.example",
                                                "http://top.example"}));
    EXPECT_EQ(periods.success, 90);
    EXPECT_EQ(periods.failure, 20);
    EXPECT_EQ(sites[0].weight, 3u);
    EXPECT_EQ(sites[0].differenceFolder, "d/");
    EXPECT_EQ(sites[0].parsedRegions, (std::vector<std::string>{"EU", "de"}));
    EXPECT_EQ(sites[2].parsedRegions, (std::vector<std::string>{"us", "ca"}));
    // The weights "letters", "0" and "-4" all end up as 1, with one trace line apiece.
    for (size_t i : {1u, 2u, 3u}) EXPECT_EQ(sites[i].weight, 1u) << i;
    EXPECT_EQ(recorder.count("No (or zero) site weight specified for size "), 3u);
    EXPECT_TRUE(traced("Unexpected tag while parsed 'site2' tag for site 'region EU, de, url 'http://eu1.example', "
                       "weight 3, difference folder 'd/', parsed regions EU,de'"));
    EXPECT_TRUE(traced("\tSource site found : region *, url 'http://all.example', weight 1, difference folder 'diffs/'"));
    // A region has to match as a whole, though without regard to case, so "e" is not enough for
    // "EU".
    EXPECT_TRUE(sites[0].matchesRegion("eu"));
    EXPECT_FALSE(sites[0].matchesRegion("e"));

    sites.clear();
    ASSERT_TRUE(read(path, true));
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://old.example"}));
}

TEST_F(SitesTest, BadFilesAreRefusedWithTheirLine) {
    const std::string good = signedFile("good.xml", kSitesXml);
    const std::string signedText = testsupport::readFile(good);
    writeFile(folder.file("unsigned.xml"), kSitesXml);
    writeFile(folder.file("empty.xml"), "");
    // One byte over the limit; such a file is refused with the same message as a missing one.
    writeFile(folder.file("huge.xml"), std::string(kMaxSitesFileSize + 1, ' '));
    writeFile(folder.file("truncated.xml"), signedText.substr(0, signedText.size() - 30));
    // The two nested texts fix the depth limit at 20: here 21 nested tags are refused, while 19
    // lists around a self-closing site2 make 20 levels and pass.
    std::string deep;
    for (int i = 0; i < 21; ++i) deep += "<sites_list>";
    for (int i = 0; i < 21; ++i) deep += "</sites_list>";
    std::string deepSelfClosing;
    for (int i = 0; i < 19; ++i) deepSelfClosing += "<sites_list>";
    deepSelfClosing += "<site2 url=\"http://deep.example\"/>";
    for (int i = 0; i < 19; ++i) deepSelfClosing += "</sites_list>";
    struct Case {
        std::string path;
        std::string line;
        // Sites read before an error stay in the list although the read fails. In nourl.xml the
        // first site is kept, the second stops the parse and the third is not reached; in
        // broken.xml the site is already added when the wrong closing tag turns up.
        size_t sitesKept;
    } cases[] = {
        {folder.file("missing.xml"), "Failed to read XML sites configuration file '" + folder.file("missing.xml") + "'", 0},
        {folder.file("unsigned.xml"), "XML sites file has wrong signature '" + folder.file("unsigned.xml") + "'", 0},
        {folder.file("huge.xml"), "Failed to read XML sites configuration file '" + folder.file("huge.xml") + "'", 0},
        {folder.file("empty.xml"), "XML sites configuration file '" + folder.file("empty.xml") +
                                       "' is corrupted, file size is 0", 0},
        {folder.file("truncated.xml"), "XML sites file has wrong signature", 0},
        {signedFile("nourl.xml", "<sites_list><site2 url=\"http://first.example\"/><site2 region=\"*\"/>"
                                 "<site2 url=\"http://after.example\"/></sites_list>"),
         "XML exception while parsing sites: 'No site URL specified while parsing site information'", 1},
        {signedFile("deep.xml", deep), "Parse error: too deep sites XML structure", 0},
        {signedFile("broken.xml", "<sites_list><site2 url=\"http://a.example\"></sites_list>"),
         "XML exception while parsing sites", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sites.clear();
        recorder.clear();
        EXPECT_FALSE(read(c.path));
        EXPECT_TRUE(traced(c.line));
        EXPECT_EQ(sites.size(), c.sitesKept);
    }
    sites.clear();
    EXPECT_TRUE(read(signedFile("deepok.xml", deepSelfClosing)));
    EXPECT_EQ(urls(), (std::vector<std::string>{"http://deep.example"}));
}

// The second site has no URL, so reading fails with one site taken. Without the fallback
// getSites() returns false; with it the ten built-in sites follow the one that was read, which
// makes 11 and a true result.
TEST_F(SitesTest, FallbackGivesTheBuiltInSitesAfterWhatWasRead) {
    const std::string path = signedFile("nourl.xml", "<sites_list><site2 url=\"http://first.example\"/><site2/></sites_list>");
    EXPECT_FALSE(getSites(sites, STRING(path), false, &log, false));
    sites.clear();
    EXPECT_TRUE(getSites(sites, STRING(path), false, &log, true));
    ASSERT_EQ(sites.size(), 11u);
    EXPECT_EQ(sites[0].url, "http://first.example");
    const uint32_t weights[] = {30000, 40000, 40000, 10000, 40000, 10000, 20000, 30000, 30000, 30000};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(sites[i + 1].weight, weights[i]);
        EXPECT_TRUE(sites[i + 1].matchesRegion("*"));
        EXPECT_EQ(sites[i + 1].differenceFolder, "diffs/");
    }
    EXPECT_TRUE(traced("Using hardcoded source list"));
    // makeHardcodedSites() returns entries whose regions are still unparsed, unlike those that
    // getSites() has put into the list, which already match "*".
    EXPECT_TRUE(makeHardcodedSites()[0].parsedRegions.empty());
}

// For "US" the leading group is us, euus and both; the sites with just "*" or no region follow.
// selectSites() replaces the old content of order, as its size is 5 again after the second call.
TEST_F(SitesTest, TheRegionGroupComesFirstThenTheRest) {
    sites = {SiteInfo("us", STRING("http://us"), 5), SiteInfo("*", STRING("http://star"), 5),
             SiteInfo("", STRING("http://none"), 5), SiteInfo("EU,us", STRING("http://euus"), 5),
             SiteInfo("*, us", STRING("http://both"), 5)};
    for (SiteInfo& site : sites) site.parseRegions();
    std::vector<STRING> order;
    // The order inside a group is drawn by weight, so the names are sorted before they are
    // compared. The caller must make sure that n does not exceed order.size().
    auto firstGroup = [&](size_t n) {
        std::vector<std::string> group;
        for (size_t i = 0; i < n; ++i) group.push_back(order[i].str());
        std::sort(group.begin(), group.end());
        return group;
    };
    selectSites(sites, "US", order, &log);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(firstGroup(3), (std::vector<std::string>{"http://both", "http://euus", "http://us"}));
    // No site names the region: the "*" sites first, every other site after them.
    selectSites(sites, "jp", order, &log);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(firstGroup(2), (std::vector<std::string>{"http://both", "http://star"}));
    // An empty region is treated like one that no site names: the "*" sites lead.
    selectSites(sites, "", order, &log);
    EXPECT_TRUE(traced("No region specified, going default\n"));
    EXPECT_EQ(firstGroup(2), (std::vector<std::string>{"http://both", "http://star"}));
}

// With no sites given, the clock's seconds modulo 10 choose one built-in site: 1000 gives entry 0,
// 1007 entry 7 and 1009 entry 9.
TEST_F(SitesTest, NoSitesGiveTheBuiltInSiteOfTheTime) {
    std::vector<STRING> order;
    for (time_t t : {time_t(1000), time_t(1007), time_t(1009)}) {
        setSitesClock([t] { return t; });
        selectSites({}, "eu", order, &log);
        ASSERT_EQ(order.size(), 1u);
        EXPECT_EQ(order[0], makeHardcodedSites()[size_t(t % 10)].url);
    }
    EXPECT_TRUE(traced("No site URL's found, adding site from hardcoded list"));
}

TEST_F(SitesTest, WeightedDrawsFollowTheWeights) {
    // Counts how often each site comes first in 4000 draws. List and region stay the same; the
    // clock moves on by one second per draw and is the one input that changes.
    auto firstShares = [&](const std::vector<SiteInfo>& list) {
        std::map<std::string, int> firsts;
        std::vector<STRING> order;
        for (int draw = 0; draw < 4000; ++draw) {
            setSitesClock([draw] { return time_t(1700000000 + draw); });
            selectSites(list, "*", order, nullptr);
            ++firsts[order.front().str()];
        }
        return firsts;
    };
    std::vector<SiteInfo> pair = {SiteInfo("*", STRING("light"), 1), SiteInfo("*", STRING("heavy"), 3)};
    for (SiteInfo& site : pair) site.parseRegions();
    std::map<std::string, int> firsts = firstShares(pair);
    EXPECT_NEAR(firsts["light"], 2000, 200);
    EXPECT_NEAR(firsts["heavy"], 2000, 200);

    std::vector<SiteInfo> builtIn;
    addHardcodedSites(builtIn, nullptr);
    firsts = firstShares(builtIn);
    // The expected counts are weight over the sum of the ten weights, times 4000; the tolerances
    // allow 340 to 540 here and 83 to 203 below.
    EXPECT_NEAR(firsts[builtIn[0].url.str()], 440, 100);  // 30000 / 280000 ≈ 11 %
    EXPECT_NEAR(firsts[builtIn[3].url.str()], 143, 60);   // 10000 / 280000 ≈ 3.6 %
}

// A list set here replaces the ten defaults, and addHardcodedSites() parses its regions, so
// matchesRegion() works at once. Setting an empty list brings the defaults back instead of leaving
// no sites, and TearDown() relies on that.
TEST_F(SitesTest, TheBuiltInListIsASetting) {
    setHardcodedSites({SiteInfo("*", STRING("http://127.0.0.1:1/a"), 7)});
    std::vector<SiteInfo> list;
    addHardcodedSites(list, nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].weight, 7u);
    EXPECT_TRUE(list[0].matchesRegion("*"));
    setHardcodedSites({});
    EXPECT_EQ(makeHardcodedSites().size(), 10u);
}

}  // namespace
