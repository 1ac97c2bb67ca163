// basefresh killed with SIGKILL at random moments of an update of the kit's
// engine bases: no file of the bases folder is ever partly written, the next
// run puts a cut-short installation right, and the last run leaves the next
// version whole, loadable by the engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "bffixture.h"
#include "updatetrees.h"

namespace {

using bftest::Installation;
namespace fs = std::filesystem;

constexpr int kKills = 30;

std::map<std::string, std::string> filesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = testsupport::readFile(entry.path().string());
    return files;
}

TEST(BasefreshKill, EveryBaseFileStaysWholeAndTheNextRunEndsAtTheNewVersion) {
    Installation install;
    const std::string kitBases = std::string(LYR_BINARY_DIR) + "/testkit/bases";
    const std::string next = install.path("next");
    testsupport::ProgramOptions options;
    options.folder = install.path("out");
    ASSERT_EQ(testsupport::runProgram({std::string(LYR_BINARY_DIR) + "/testkit/basekit/lyrkit_bases", next,
                                       "--extra-entries", "20000"},
                                      options)
                  .status,
              0);
    ASSERT_EQ(testsupport::runProgram({BASESOURCE_PROGRAM, install.path("source"), "--from", next}, options).status, 0);

    // Version N is the kit's bases; N+1 the next ones with the source's index.
    const std::map<std::string, std::string> versionN = filesOf(kitBases);
    std::map<std::string, std::string> versionNext = filesOf(next);
    versionNext["master.xml"] = testsupport::readFile(install.path("source/index/master.xml"));
    auto reset = [&] {
        fs::remove_all(install.path("bases"));
        fs::remove_all(install.path("backup"));
        fs::create_directories(install.path("backup"));
        fs::copy(kitBases, install.path("bases"), fs::copy_options::recursive);
    };
    reset();
    install.spec.serverUrls = {install.path("source") + "/"};
    install.spec.reportLevel = 4;
    install.writeConfig();

    // How long a whole run takes here.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(install.run({"-q"}).status, 1);
    const long wholeMs = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(filesOf(install.path("bases")), versionNext);

    std::mt19937 random(20261218);
    int cutShort = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        if (filesOf(install.path("bases")) == versionNext) reset();
        auto run = install.start({"-q"});
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<long>(0, wholeMs)(random)));
        run->signal(SIGKILL);
        cutShort += run->finish(20000) == 128 + SIGKILL ? 1 : 0;
        for (const auto& file : filesOf(install.path("bases"))) {
            const auto old = versionN.find(file.first);
            const auto fresh = versionNext.find(file.first);
            if (old == versionN.end() && fresh == versionNext.end()) continue;  // left beside, taken away next run
            EXPECT_TRUE((old != versionN.end() && old->second == file.second) ||
                        (fresh != versionNext.end() && fresh->second == file.second))
                << file.first << " is neither version";
        }
    }
    EXPECT_GT(cutShort, kKills / 3) << "most kills come before the run's end";

    const auto last = install.run({"-q"});
    EXPECT_TRUE(last.status == 0 || last.status == 1) << last.status;
    EXPECT_EQ(filesOf(install.path("bases")), versionNext);
    EXPECT_EQ(install.runFolders(), 0u) << "the killed runs' folders go with the next run";
    const auto scan = testsupport::runProgram({std::string(LYR_BINARY_DIR) + "/testkit/driver/lyrscan-driver", "--bases",
                                               install.path("bases"),
                                               std::string(LYR_BINARY_DIR) + "/testkit/samples/eicar.com"},
                                              options);
    EXPECT_EQ(scan.status, 1) << scan.out << scan.err;
    EXPECT_NE(scan.out.find("infected: Lyr.Test.EICAR"), std::string::npos) << scan.out;
}

}  // namespace
