// The update operation and its source cycle with scripted stages: which passes
// run on which source, what each mode ends with, and what the journal hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "passfixture.h"
#include "testsupport/tempdir.h"
#include "updater.h"

using namespace VXUPD;

namespace {

// What one pass on a source does at each stage. -1: the stage leaves the
// mode's result alone (for the index stage) or is not expected to run.
struct PassScript {
    bool indexDownloaded = true;
    std::string version = "v1";
    int indexUpdate = -1;
    int indexRetranslation = -1;
    int secondaryUpdate = 0;
    int secondaryRetranslation = 0;
    int downloadUpdate = 0;
    int downloadRetranslation = 0;
    int replaceUpdate = 0;
    int replaceRetranslation = 0;
};

// An Updater whose stages follow a script per source (by URL); each pass takes
// the next script of its source, the last one repeating.
class ScriptedUpdater : public Updater {
public:
    using Updater::Updater;

    bool downloadPrimaryIndex(UpdateFileList&, UpdateFileList&) override {
        const PassScript& s = next();
        calls.push_back("index " + currentUrl());
        indexVersion = s.version;
        if (s.indexRetranslation >= 0 && !retranslationDone) retranslationResult = s.indexRetranslation;
        if (s.indexUpdate >= 0 && !updateDone) updateResult = s.indexUpdate;
        if (isModeEndingResult(retranslationResult)) retranslationDone = true;
        if (isModeEndingResult(updateResult)) updateDone = true;
        return s.indexDownloaded;
    }
    bool enumerateLocalFiles(std::vector<FileInfo>& out, bool retranslation) override {
        out.clear();
        calls.push_back(retranslation ? "local retranslation" : "local update");
        return true;
    }
    void calculateUpdateSize(UpdateFileList&, UpdateFileList&) override {}
    int downloadSecondaryIndexes(UpdateFileList& list, bool) override {
        calls.push_back(std::string("secondary ") + mode(list));
        return list.retranslation ? script.secondaryRetranslation : script.secondaryUpdate;
    }
    int downloadFiles(UpdateFileList& list) override {
        calls.push_back(std::string("download ") + mode(list));
        return list.retranslation ? script.downloadRetranslation : script.downloadUpdate;
    }
    int replaceFiles(UpdateFileList& list) override {
        calls.push_back(std::string("replace ") + mode(list));
        return list.retranslation ? script.replaceRetranslation : script.replaceUpdate;
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls) n += c == call;
        return n;
    }

    std::map<std::string, std::vector<PassScript>> scripts;
    std::map<std::string, size_t> passes;
    std::vector<std::string> calls;
    PassScript script;

private:
    static const char* mode(const UpdateFileList& list) { return list.retranslation ? "retranslation" : "update"; }
    std::string currentUrl() const {
        Source source;
        sources.current(source);
        return source.url.str();
    }
    const PassScript& next() {
        const std::string url = currentUrl();
        const std::vector<PassScript>& list = scripts[url];
        const size_t n = passes[url]++;
        script = list.empty() ? PassScript() : list[n < list.size() ? n : list.size() - 1];
        return script;
    }
};

class CountingHost : public passtest::Host {
public:
    using passtest::Host::Host;
    bool checkFilesToUpdate(const FileList&) override { return productCheck; }
    bool productCheck = true;
};

// Journal lines in order: events as "CODE|T1|T2", results as "update N" / "retranslation N".
class OrderJournal : public passtest::EventJournal {
public:
    void retranslationResult(const int& code) override { events.push_back("retranslation " + std::to_string(code)); }
    void updateResult(const int& code) override { events.push_back("update " + std::to_string(code)); }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const std::string& e : events) out.push_back(e.substr(0, e.find('|')));
        return out;
    }
};

class UpdaterCycle : public ::testing::Test {
protected:
    explicit UpdaterCycle(bool withLog = true) { make(withLog); }
    void make(bool withLog) {
        updater.reset();
        host.reset(new CountingHost(withLog ? &log : nullptr));
        host->settings.temporaryFolder = dir.file("work") + "/";
        host->settings.folderVariables.emplace_back("%DataFolder%", dir.file("product") + "/");
        host->settings.folderVariables.emplace_back("%BaseFolder%", dir.file("product") + "/");
        host->settings.retranslationFolder = dir.file("mirror") + "/";
        host->settings.region = "*";
        host->settings.networkTimeout = 5;
        updater.reset(new ScriptedUpdater(host.get(), &journal, withLog ? &log : nullptr));
    }
    void modes(bool update, bool retranslation) {
        host->settings.updateObjects = UpdateObjects(update, false, false);
        host->settings.retranslate = retranslation;
        host->settings.retranslationObjects = UpdateObjects(retranslation, false, false);
    }
    void addSource(const std::string& url, bool proxy = false) {
        host->settings.sources.add(SOURCE_USER_URL, url, proxy, "diffs/");
    }
    std::vector<PassScript>& script(const std::string& url) { return updater->scripts[url]; }

    testsupport::TempDir dir;
    passtest::LinesLog log;
    OrderJournal journal;
    std::unique_ptr<CountingHost> host;
    std::unique_ptr<ScriptedUpdater> updater;
};

const std::string kA = "http://127.0.0.1:1/a/";
const std::string kB = "http://127.0.0.1:1/b/";

TEST_F(UpdaterCycle, ContentFailurePassesTheSourceAgainOnlyWhenItsVersionChanged) {
    modes(true, false);
    addSource(kA);
    addSource(kB);
    PassScript damaged;
    damaged.downloadUpdate = 17;
    script(kA) = {damaged, damaged};  // the second pass sees the same version "v1"
    EXPECT_EQ(updater->doUpdate(), 0) << log.all();
    EXPECT_EQ(updater->passes[kA], 2u);
    EXPECT_EQ(updater->passes[kB], 1u);
    EXPECT_EQ(updater->count("download update"), 2u);  // the second pass on A stops after its index
    EXPECT_TRUE(log.contains("Try the same source second time to check if bases version changed, current version v1"));
    EXPECT_TRUE(log.contains("Index downloaded second time, but the version on the source is the same v1"));

    // A changed version runs the whole pass again on the same source.
    make(true);
    modes(true, false);
    addSource(kA);
    addSource(kB);
    PassScript changed;
    changed.version = "v2";
    script(kA) = {damaged, changed};
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(updater->passes[kA], 2u);
    EXPECT_EQ(updater->passes[kB], 0u);
    EXPECT_EQ(updater->count("replace update"), 1u);
}

TEST_F(UpdaterCycle, AnIndexWithoutVersionRunsTheWholeFirstPass) {
    modes(true, false);
    addSource(kA);
    PassScript noVersion;
    noVersion.version = "";
    script(kA) = {noVersion};
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(updater->count("secondary update"), 1u);
    EXPECT_EQ(updater->count("download update"), 1u);
    EXPECT_EQ(updater->count("replace update"), 1u);
    EXPECT_FALSE(log.contains("Index downloaded second time"));

    // Damaged files under such an index: no second pass (nothing to compare), the failure stays.
    make(true);
    modes(true, false);
    addSource(kA);
    noVersion.downloadUpdate = 17;
    script(kA) = {noVersion};
    EXPECT_EQ(updater->doUpdate(), 17);
    EXPECT_EQ(updater->passes[kA], 1u);
}

TEST_F(UpdaterCycle, ResultsOfBothModes) {
    struct Case {
        const char* name;
        PassScript pass;
        int result;
        int update;
        int retranslation;
        bool replaced;
    };
    PassScript retranslationReplaceFails;
    retranslationReplaceFails.replaceRetranslation = 18;
    PassScript retranslationDownloadUnreachable;
    retranslationDownloadUnreachable.downloadRetranslation = 28;
    PassScript productCheckRefuses;  // the host's check, below
    const Case cases[] = {
        {"update installed, retranslation failed", retranslationReplaceFails, 37, 0, 18, true},
        {"retranslation unreachable before any replacement", retranslationDownloadUnreachable, 9, 9, 28, false},
        {"both installed", PassScript(), 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(true);
        journal.events.clear();
        modes(true, true);
        addSource(kA);
        script(kA) = {c.pass};
        EXPECT_EQ(updater->doUpdate(), c.result);
        EXPECT_EQ(updater->updateResult, c.update);
        EXPECT_EQ(updater->retranslationResult, c.retranslation);
        EXPECT_EQ(updater->count("replace update") == 1, c.replaced);
        // Downloads update first, replacements retranslation first.
        std::vector<std::string> order;
        for (const std::string& call : updater->calls)
            if (call.rfind("download", 0) == 0 || call.rfind("replace", 0) == 0) order.push_back(call);
        if (c.replaced) {
            EXPECT_EQ(order, (std::vector<std::string>{"download update", "download retranslation",
                                                         "replace retranslation", "replace update"}));
        }
        EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "37||"), c.result == 37 ? 1 : 0);
    }

    make(true);
    modes(true, true);
    addSource(kA);
    host->productCheck = false;
    EXPECT_EQ(updater->doUpdate(), 39);
    EXPECT_EQ(updater->retranslationResult, 39);
    EXPECT_EQ(updater->count("download update"), 0u);
    EXPECT_TRUE(log.contains("Product check of files to retranslate failed, result '"));
}

TEST_F(UpdaterCycle, ConnectionFailureMovesOnWithResultsReset) {
    modes(true, false);
    addSource(kA);
    addSource(kB);
    PassScript unreachable;
    unreachable.indexDownloaded = false;
    unreachable.indexUpdate = 28;
    script(kA) = {unreachable};
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(updater->passes[kA], 1u);
    EXPECT_EQ(updater->passes[kB], 1u);

    // Every source unreachable: the last source's result stays, no 9.
    make(true);
    modes(true, false);
    addSource(kA);
    addSource(kB);
    script(kA) = {unreachable};
    PassScript refused = unreachable;
    refused.indexUpdate = 32;
    script(kB) = {refused};
    EXPECT_EQ(updater->doUpdate(), 32);
}

TEST_F(UpdaterCycle, ModeFinishedOnOneSourceRunsAgainOnTheNext) {
    modes(true, true);
    addSource(kA);
    addSource(kB);
    PassScript first;
    first.downloadRetranslation = 28;  // the update is downloaded, the pass ends before replacing
    script(kA) = {first};
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(updater->count("download update"), 2u);
    EXPECT_EQ(updater->count("replace update"), 1u);
    EXPECT_EQ(updater->count("replace retranslation"), 1u);
}

TEST_F(UpdaterCycle, ARetranslationWithoutItsFolderStaysRefusedOnEverySource) {
    modes(true, true);
    const std::string blocker = dir.file("blocker");
    std::ofstream(blocker) << "a file where the folder should be\n";
    host->settings.retranslationFolder = blocker + "/mirror/";
    addSource(kA);
    addSource(kB);
    PassScript unreachable;
    unreachable.indexDownloaded = false;
    unreachable.indexUpdate = 28;
    script(kA) = {unreachable};
    EXPECT_EQ(updater->doUpdate(), 37);
    EXPECT_EQ(updater->retranslationResult, 1);
    EXPECT_EQ(updater->updateResult, 0);
    EXPECT_EQ(updater->passes[kB], 1u);
    EXPECT_EQ(updater->count("secondary retranslation"), 0u);
    EXPECT_EQ(updater->count("replace update"), 1u);
    EXPECT_TRUE(std::find(journal.events.begin(), journal.events.end(), "1|" + blocker + "/mirror/|") !=
                journal.events.end());
}

TEST_F(UpdaterCycle, CancelSpreadsOnlyToActiveModes) {
    modes(true, true);
    addSource(kA);
    PassScript cancelled;
    cancelled.downloadUpdate = 19;
    script(kA) = {cancelled};
    EXPECT_EQ(updater->doUpdate(), 19);
    EXPECT_EQ(updater->retranslationResult, 19);
    EXPECT_EQ(updater->count("download retranslation"), 0u);

    // A retranslation already finished (10: nothing to do) keeps its result.
    make(true);
    modes(true, true);
    addSource(kA);
    cancelled.secondaryRetranslation = 10;
    script(kA) = {cancelled};
    EXPECT_EQ(updater->doUpdate(), 19);
    EXPECT_EQ(updater->retranslationResult, 10);
    EXPECT_EQ(updater->updateResult, 19);
}

TEST_F(UpdaterCycle, JournalOrderOfOneOperation) {
    modes(true, true);
    addSource(kA);
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(journal.codes(), (std::vector<std::string>{"118", "111", "109", "100", "119", "35", "112",
                                                          "retranslation 0", "update 0", "110"}));
    EXPECT_EQ(journal.events[3], "100|" + kA + "|");

    // Retranslation alone: 35 is the operation's result, the journal hears 0.
    make(true);
    journal.events.clear();
    modes(false, true);
    addSource(kA);
    EXPECT_EQ(updater->doUpdate(), 35);
    EXPECT_EQ(journal.codes(), (std::vector<std::string>{"118", "111", "100", "119", "35", "112", "retranslation 0"}));
}

TEST_F(UpdaterCycle, NoSourceGivesNineWithoutAPass) {
    modes(true, true);
    EXPECT_EQ(updater->doUpdate(), 9);
    EXPECT_EQ(updater->retranslationResult, 9);
    EXPECT_TRUE(updater->passes.empty());
}

TEST_F(UpdaterCycle, UnusableProxySkipsProxiedSources) {
    modes(true, false);
    addSource(kA, true);
    addSource(kB, false);
    updater->proxyUsable = false;
    EXPECT_EQ(updater->doUpdate(), 0);
    EXPECT_EQ(updater->passes[kA], 0u);
    EXPECT_EQ(updater->passes[kB], 1u);
}

TEST_F(UpdaterCycle, NoLogGivesTheSameResultsAndJournal) {
    auto runOnce = [this](bool withLog, std::vector<std::string>& events) {
        make(withLog);
        journal.events.clear();
        modes(true, true);
        addSource(kA);
        addSource(kB);
        PassScript damaged;
        damaged.downloadRetranslation = 17;
        PassScript changed = damaged;
        changed.version = "v2";
        script(kA) = {damaged, changed};
        const int result = updater->doUpdate();
        events = journal.events;
        return std::vector<int>{result, updater->updateResult, updater->retranslationResult,
                                int(updater->passes[kA]), int(updater->passes[kB])};
    };
    std::vector<std::string> withLog, without;
    log.lines.clear();
    const std::vector<int> a = runOnce(true, withLog);
    const size_t traced = log.lines.size();
    const std::vector<int> b = runOnce(false, without);
    EXPECT_EQ(a, b);
    EXPECT_EQ(withLog, without);
    EXPECT_GT(traced, 0u);
    EXPECT_EQ(log.lines.size(), traced);  // nothing more was traced without the log
}

TEST(UpdaterTexts, ResultClassesAndProxyUser) {
    for (int code = 0; code < 130; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(isModeEndingResult(code), code == 10 || code == 20 || code == 36);
        EXPECT_EQ(isConnectionFailureResult(code),
                  (code >= 28 && code <= 30) || code == 32 || code == 33 || code == 34 || code == 38 || code == 41 ||
                      (code >= 42 && code <= 51));
        EXPECT_EQ(isSourceContentFailureResult(code), code == 2 || code == 3 || code == 6 || code == 17 || code == 22);
        EXPECT_EQ(isKeptFromIndexStage(code), code == 2 || code == 3 || code == 6 || code == 10 || code == 20 || code == 36);
    }
    const std::pair<const char*, const char*> names[] = {
        {"user@domain", "domain\\user"}, {"user@", "user"}, {"@domain", "@domain"},
        {"user", "user"},                {"", ""},          {"a@b@c", "b@c\\a"},
    };
    for (const auto& name : names) EXPECT_EQ(normalizeProxyUser(name.first).str(), name.second) << name.first;
}

TEST_F(UpdaterCycle, VersionLineRegionAndSourceFailureTexts) {
    modes(true, false);
    host->settings.region = "";
    host->settings.proxyCredentials.set("me@corp", "pw");
    log.lines.clear();
    ASSERT_EQ(updater->prepare(), 0);
    EXPECT_EQ(log.lines.at(0),
              "Updater build: 1.3.100, project version 5.7.20/RELEASE, component build 57, project build 1");
    EXPECT_TRUE(log.contains("Empty self_region, set to '*'"));
    EXPECT_EQ(host->settings.region.str(), "*");
    EXPECT_EQ(host->settings.proxyCredentials.userName.str(), "corp\\me");
    EXPECT_TRUE(log.contains("Network layer timeout is set to 5 seconds"));

    journal.events.clear();
    updater->proxyAddress.set("proxy.local", 3128);
    updater->reportSourceFailure(41, "http://u:secret@127.0.0.1/");
    updater->reportSourceFailure(28, "http://u:secret@127.0.0.1/");
    EXPECT_EQ(journal.events, (std::vector<std::string>{"41|proxy.local:3128|", "28|http://127.0.0.1/|"}));
}

}  // namespace
