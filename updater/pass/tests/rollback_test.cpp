// The rollback of the last update: lyrkit_upd rollback over the state an update
// leaves behind (rollbackfixture.h), and the check of the kept copies in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/digests.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"
#include "files/transaction.h"
#include "passfixture.h"
#include "passrun.h"
#include "rollbackfixture.h"
#include "testsupport/tempdir.h"
#include "transactionkill.h"
#include "updater.h"

namespace {

namespace fs = std::filesystem;
using rollbackfixture::Layout;

// Builds the state an update leaves behind, runs a rollback over it and compares the result code,
// the journal and log, and what is then on disk. Some tests start lyrkit_upd as a process of its
// own; the check of the kept copies calls the Updater directly, with a log and journal in memory.
// Two tests kill a rollback partway, recover its transaction and roll back again. The product is
// at version 2 after each build and at 1 after a finished rollback; productVersion gives 0 when
// the files are a mixture.
const std::string kKit = std::string(LYR_BINARY_DIR) + "/testkit/updkit/lyrkit_upd";
// The rollback information holds one entry more than this, for the file the update added: 12
// replaced files make 13 entries.
const size_t kCount = 12;
const size_t kSize = 3000;

using passrun::ToolRun;
using passrun::runTool;

// Gives what the command printed, without the line ends at its end. A command that could not start
// or failed without output gives an empty text, since the exit status is not looked at; the caller
// has to check the text itself.
std::string commandOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The MD5 of the file in standard base64, as python3 computes it.
std::string pythonMd5(const fs::path& path) {
    return commandOutput("python3 -c 'import base64,hashlib,sys; "
                         "print(base64.b64encode(hashlib.md5(open(sys.argv[1],\"rb\").read()).digest()).decode())' '" +
                         path.string() + "'");
}

// Opens the information file anew on each call, so the count shows what a separate process has
// just left on disk. The result of load is not looked at: only the entries it delivered count.
size_t informationEntries(const Layout& layout) {
    VXUPD::IniFile ini(layout.information().string(), nullptr);
    ini.forgetChanges();
    VXUPD::RollbackInfo information(ini, nullptr);
    std::vector<VXUPD::FileInfo> entries;
    information.load(entries);
    return entries.size();
}

// A folder that is gone counts as cleared just like one that is there but empty. The error_code
// overloads keep a file system error from throwing out of the test.
bool emptyOrAbsent(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

class Rollback : public ::testing::Test {
protected:
    Rollback() : layout(dir.path()) {}
    void SetUp() override { ASSERT_TRUE(rollbackfixture::build(layout, kCount, kSize)); }
    // Each run writes the same stderr.txt anew, but the ToolRun returned has already read it, so
    // an earlier run's text stays usable after a later run. The keys are further arguments for the
    // tool, such as cancelAtProgress=40.
    ToolRun rollback(const std::string& keys = "") {
        return runTool(kKit + " rollback " + layout.settings().string() + " rollbackInfo=" +
                           layout.information().string() + " " + keys,
                       dir.file("stderr.txt"));
    }
    int version() const { return rollbackfixture::productVersion(layout, kCount, kSize); }

    // Must stay before layout, which is made from this folder's path: members are initialised in
    // the order of their declaration.
    testsupport::TempDir dir;
    Layout layout;
};

TEST_F(Rollback, RestoresReplacedFilesKeepsAddedClearsEverything) {
    const ToolRun first = rollback();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(first.has("result 0")) << first.err;
    EXPECT_EQ(version(), 1);
    // The update added this file, so there is no old version to put back; the rollback leaves it
    // in place.
    EXPECT_TRUE(fs::exists(layout.product() / "added.avc"));
    EXPECT_EQ(first.count("host restored "), kCount);
    EXPECT_EQ(informationEntries(layout), 0u);
    EXPECT_TRUE(emptyOrAbsent(layout.rollbackFolder()));
    EXPECT_TRUE(emptyOrAbsent(layout.rollbackTemporary()));
    // 113 first, then the replacements, 114 and the result.
    const size_t started = first.indexOf("journal event 113||");
    const size_t finished = first.indexOf("journal event 114||");
    // indexOf gives the number of lines when a line is absent. A missing 113 therefore fails here,
    // and a missing 114 fails at the next check, because finished + 1 is then beyond any index.
    ASSERT_LT(started, finished);
    EXPECT_EQ(first.indexOf("journal rollback 0"), finished + 1);
    EXPECT_EQ(first.count("journal event 107|"), kCount);
    EXPECT_NE(first.err.find("Rollback performed succesfully"), std::string::npos);
    for (const char* percent : {"20", "30", "40", "50", "60", "70", "80", "90", "100"})
        EXPECT_TRUE(first.has(std::string("progress ") + percent)) << percent;

    // The first rollback cleared the information, so a repeat finds nothing to restore: it reports
    // 21 and leaves the product at version 1.
    const ToolRun second = rollback();
    EXPECT_TRUE(second.has("result 21")) << second.err;
    EXPECT_TRUE(second.has("journal event 21||"));
    EXPECT_NE(second.err.find("No reserved files found, nothing to rollback"), std::string::npos);
    EXPECT_EQ(version(), 1);
}

TEST_F(Rollback, AlteredCopyGivesBothDigestsAndRestoresNothing) {
    const fs::path altered = layout.copy(5);
    // Has to be taken before the copy is overwritten: this is the digest the information was built
    // with and the one the log must name as expected.
    const std::string expected = pythonMd5(altered);
    rollbackfixture::writeFile(altered, rollbackfixture::content(5, 7, kSize));
    const std::string actual = pythonMd5(altered);
    // An MD5 has 16 bytes, which base64 turns into 24 characters with padding. Any other length
    // means python3 did not deliver a digest, and the comparison below would prove nothing.
    ASSERT_EQ(expected.size(), 24u);
    ASSERT_NE(expected, actual);

    const ToolRun r = rollback();
    EXPECT_TRUE(r.has("result 17")) << r.err;
    EXPECT_NE(r.err.find("File is damaged in rollback folder '" + altered.string() + "', expected md5 is '" + expected +
                         "', actual md5 is '" + actual + "'"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.has("journal event 17|" + altered.string() + "|"));
    EXPECT_EQ(version(), 2);
    EXPECT_EQ(r.count("host restored "), 0u);
    // One bad copy among twelve stops the whole rollback before a file is touched, and the
    // information keeps its 13 entries.
    EXPECT_EQ(informationEntries(layout), kCount + 1);
}

TEST_F(Rollback, EarlyEndsKeepEverything) {
    // A null change leaves the state as built, and a null line means that no log text is looked
    // for.
    struct Case {
        const char* what;
        std::string keys;
        std::function<void(const Layout&)> change;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"cancel at 40", "cancelAtProgress=40", nullptr, 19, nullptr},
        {"cancel at 20", "cancelAtProgress=20", nullptr, 19, nullptr},
        {"copy missing", "", [](const Layout& l) { fs::remove(l.copy(3)); }, 21, "File in rollback folder is absent '"},
        {"rollback folder gone", "",
         [](const Layout& l) { fs::rename(l.rollbackFolder(), l.work() / "elsewhere"); }, 18,
         "Failed to enumerate files in rollback folder"},
        {"no update requested", "",
         [](const Layout& l) {
             std::string text = rollbackfixture::readFile(l.settings());
             // The 19 characters are the length of "updateObjects=1,0,1". If the text were not
             // found, replace would throw for the position npos, so the case cannot run on
             // unchanged settings.
             text.replace(text.find("updateObjects=1,0,1"), 19, "updateObjects=0,0,0");
             rollbackfixture::writeFile(l.settings(), text);
         },
         36, "Failed to obtain updater configuration, result"},
        {"local folder outside the product", "",
         [](const Layout& l) {
             std::string text = rollbackfixture::readFile(l.information());
             const std::string from = "LocalPath=" + l.product().string() + "/bases/";
             // Only the first entry with this folder is changed. One entry that points out of the
             // product is enough for the whole rollback to be refused.
             text.replace(text.find(from), from.size(), "LocalPath=" + l.dir.string() + "/elsewhere/");
             rollbackfixture::writeFile(l.information(), text);
         },
         27, "Unsafe rollback information for file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The changes damage settings, information or copies, so each case needs a state built
        // anew.
        ASSERT_TRUE(rollbackfixture::build(layout, kCount, kSize));
        if (c.change) c.change(layout);
        // Counted after the change and before the run, so the later comparison shows only what the
        // rollback itself did to the information.
        const size_t entries = informationEntries(layout);
        const ToolRun r = rollback(c.keys);
        EXPECT_TRUE(r.has("result " + std::to_string(c.result))) << r.err;
        EXPECT_TRUE(r.has("journal rollback " + std::to_string(c.result)));
        if (c.line) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        }
        EXPECT_EQ(version(), 2);
        EXPECT_EQ(r.count("host restored "), 0u);
        EXPECT_EQ(informationEntries(layout), entries);
        // The folder outside the product that one case names as a target must not have been
        // created.
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    }
}

TEST_F(Rollback, FailedTransactionKeepsItsWayBack) {
    // The seventh product file is now a folder with something in it: the copy over it fails.
    const fs::path blocked = layout.installed(7);
    // The file has to go first, since a folder of the same name takes its place.
    fs::remove(blocked);
    rollbackfixture::writeFile(blocked / "inside", "x");
    const ToolRun failed = rollback();
    ASSERT_EQ(failed.status, 0);
    ASSERT_EQ(failed.count("result "), 1u);
    // The code is read from the output instead of being fixed here. It relies on the result being
    // the last line: "result " is 7 characters long, so the number starts at position 7.
    const int code = std::stoi(failed.out.back().substr(7));
    EXPECT_NE(code, 0) << failed.err;
    EXPECT_NE(code, 21);
    EXPECT_TRUE(failed.has("journal rollback " + std::to_string(code)));
    EXPECT_EQ(failed.count("host restored "), 0u);
    // Files replaced before the failure must have been put back too, so each one except the
    // blocked seventh has its version 2 content again.
    for (size_t i = 0; i < kCount; ++i)
        if (i != 7) {
            EXPECT_EQ(rollbackfixture::readFile(layout.installed(i)), rollbackfixture::content(i, 2, kSize)) << i;
        }
    // Information and copies are of use only together: with both still there, the rollback can be
    // repeated once the obstacle is gone.
    EXPECT_EQ(informationEntries(layout), kCount + 1);
    for (size_t i = 0; i < kCount; ++i) EXPECT_TRUE(fs::exists(layout.copy(i))) << i;

    // A cancel at 80 % after the failed transaction still reports the failure.
    const ToolRun cancelled = rollback("cancelAtProgress=80");
    // A cancel at 20 or 40 ends with 19, but here the transaction has already failed, and its code
    // must not be hidden by the cancel.
    EXPECT_TRUE(cancelled.has("result " + std::to_string(code))) << cancelled.err;

    // This leaves no seventh file at all. The next rollback must cope with a missing target, as
    // version 1 below needs all twelve files.
    fs::remove_all(blocked);
    const ToolRun second = rollback();
    EXPECT_TRUE(second.has("result 0")) << second.err;
    EXPECT_EQ(version(), 1);
    EXPECT_EQ(informationEntries(layout), 0u);
}

TEST_F(Rollback, CancelAfterTheTransactionEndsWithSuccess) {
    const ToolRun at80 = rollback("cancelAtProgress=80");
    EXPECT_TRUE(at80.has("result 0")) << at80.err;
    EXPECT_EQ(version(), 1);
    // At 80 the information is already cleared while the copies still lie in their folder; at 90
    // the copies are gone as well. The product is restored in both cases, so the cancel no longer
    // turns the result into 19.
    EXPECT_EQ(informationEntries(layout), 0u);
    EXPECT_TRUE(fs::exists(layout.copy(0)));  // the clean-up did not run

    // The first run used up the information, and without a new build the second would only report
    // 21.
    ASSERT_TRUE(rollbackfixture::build(layout, kCount, kSize));
    const ToolRun at90 = rollback("cancelAtProgress=90");
    EXPECT_TRUE(at90.has("result 0")) << at90.err;
    EXPECT_EQ(version(), 1);
    EXPECT_TRUE(emptyOrAbsent(layout.rollbackFolder()));
}

// In-process checks of the kept copies against the information.
class RollbackCheck : public ::testing::Test {
protected:
    // The order of the members matters: the host takes the log, and the updater takes the host,
    // journal and log, so all of them are declared before it.
    RollbackCheck() : layout(dir.path()), host(&log), updater(&host, &journal, &log) {}
    void SetUp() override {
        // Four replaced files and the added one give the five entries that are checked at the end
        // of the set-up.
        ASSERT_TRUE(rollbackfixture::build(layout, 4, 200));
        host.settings.temporaryFolder = layout.work().string() + "/";
        host.settings.folderVariables = {{"%BaseFolder%", layout.product().string() + "/"},
                                         {"%DataFolder%", layout.product().string() + "/"}};
        VXUPD::IniFile ini(layout.information().string(), nullptr);
        ini.forgetChanges();
        VXUPD::RollbackInfo(ini, nullptr).load(information);
        ASSERT_EQ(information.size(), 5u);
    }

    testsupport::TempDir dir;
    Layout layout;
    passtest::LinesLog log;
    passtest::EventJournal journal;
    passtest::Host host;
    VXUPD::Updater updater;
    std::vector<VXUPD::FileInfo> information;
    VXUPD::FileList restore;
};

TEST_F(RollbackCheck, RestoreListPointsAtTheCopies) {
    // A later entry for the same file replaces the earlier one.
    information.push_back(information[1]);
    ASSERT_EQ(updater.checkRollbackFolder(information, restore), 0) << log.all();
    // Six entries go in: four replaced files, the added one and the repeated one. The added file
    // drops out and the two entries for the same file become one, which leaves four.
    ASSERT_EQ(restore.size(), 4u);  // the added file is not restored
    for (const VXUPD::FileInfo& entry : restore) {
        EXPECT_EQ(entry.change.status, VXUPD::STATUS_MODIFIED);
        // The current location is the product's folder and the new location the kept copy's, so
        // the copy plays the part a new version has in an update.
        EXPECT_EQ(entry.change.currentLocation.str(), layout.product().string() + "/bases/");
        EXPECT_EQ(entry.change.newLocation.str(), layout.rollbackFolder().string() + "/bases/");
    }
}

TEST_F(RollbackCheck, RefusedEntries) {
    struct Case {
        const char* what;
        std::function<void(VXUPD::FileInfo&)> change;
        int result;
        const char* line;
    };
    // Each change spoils a single field. The digest case flips one bit of the first byte, so the
    // MD5 is still present but no longer matches the copy.
    const Case cases[] = {
        {"no MD5", [](VXUPD::FileInfo& e) { e.md5.clear(); }, 27, "but md5 is absent for file"},
        {"name with a separator", [](VXUPD::FileInfo& e) { e.fileName = "../f0001.avc"; }, 27, "Unsafe rollback"},
        {"climbing server path", [](VXUPD::FileInfo& e) { e.relativeUrlPath = "bases/../../"; }, 27, "Unsafe rollback"},
        {"local folder outside", [](VXUPD::FileInfo& e) { e.localPath = "/etc/"; }, 27, "Unsafe rollback"},
        {"copy absent", [](VXUPD::FileInfo& e) { e.fileName = "gone.avc"; }, 21, "File in rollback folder is absent"},
        {"digest differs", [](VXUPD::FileInfo& e) { e.md5[0] ^= 1; }, 17, "File is damaged in rollback folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case works on its own copy of the information, so the damage of one case does not
        // reach the next.
        std::vector<VXUPD::FileInfo> changed = information;
        c.change(changed[1]);
        // Without this, a text logged by an earlier case could satisfy the check: three cases look
        // for the same words.
        log.lines.clear();
        EXPECT_EQ(updater.checkRollbackFolder(changed, restore), c.result);
        // The entry before the changed one is sound, yet it must not be left in the list: a
        // refusal gives no partial list that a caller could go on to install.
        EXPECT_TRUE(restore.empty());
        EXPECT_TRUE(log.contains(c.line)) << log.all();
    }
    std::vector<VXUPD::FileInfo> none;
    // The cases above ran with the same journal, and the comparison below wants exactly one event.
    journal.events.clear();
    EXPECT_EQ(updater.checkRollbackFolder(none, restore), 21);
    EXPECT_EQ(journal.events, std::vector<std::string>{"21||"});
}

// The product's host for a rollback in this process: the information of the
// fixture's "rollback.conf".
class InformationHost : public passtest::Host {
public:
    InformationHost(VXUPD::Log* log, const Layout& layout) : passtest::Host(log), m_Path(layout.information().string()) {
        settings.temporaryFolder = layout.work().string() + "/";
        settings.folderVariables = {{"%BaseFolder%", layout.product().string() + "/"},
                                    {"%DataFolder%", layout.product().string() + "/"}};
        // The same choice as "updateObjects=1,0,1" in the fixture's settings file. With nothing
        // chosen, a rollback ends with 36, as the test of early ends shows.
        settings.updateObjects = VXUPD::UpdateObjects(true, false, true);
    }
    // Reads the file on each call and keeps nothing in memory, so the updater gets what is on disk
    // at that moment.
    bool readRollbackInformation(VXUPD::FileList& out) override {
        VXUPD::IniFile ini(m_Path, nullptr);
        ini.forgetChanges();
        return VXUPD::RollbackInfo(ini, nullptr).load(out);
    }
    // Success means that the cleared information was saved; the result of that save is what the
    // updater gets.
    bool removeRollbackInformation() override {
        VXUPD::IniFile ini(m_Path, nullptr);
        VXUPD::RollbackInfo(ini, nullptr).clear();
        return ini.save();
    }

private:
    std::string m_Path;
};

// A rollback killed at a chosen file operation of its transaction leaves the
// product half old, half new; the next start (lyrkit_upd recover, as every
// operation begins) undoes the transaction from its own copies, the rollback
// information is still there, and the next rollback ends at the old version.
TEST_F(Rollback, ARollbackKilledMidwayIsRecoveredAtTheNextStart) {
    // With twelve files the points are 4, 12 and 23: early, in the middle and late in the
    // transaction. The check of version 0 below makes sure that each of them really leaves a
    // mixture.
    for (int killAt : {4, int(kCount), int(2 * kCount) - 1}) {
        SCOPED_TRACE("killed at rename " + std::to_string(killAt));
        ASSERT_TRUE(rollbackfixture::build(layout, kCount, kSize));
        const pid_t child = ::fork();
        // The kill is armed only in the child, so the test process is not hit. The child leaves
        // through _exit, which runs neither the test framework's exit handlers nor the destructors
        // of objects copied by the fork.
        if (child == 0) {
            updtest::killBeforeRename(killAt);
            passtest::LinesLog quiet;
            passtest::EventJournal journal;
            InformationHost host(&quiet, layout);
            VXUPD::Updater updater(&host, &journal, &quiet);
            ::_exit(updater.doRollback() == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that got through the rollback exits normally with 0 or 1, which would mean that
        // the chosen rename was never reached.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the rollback ended by itself";
        ASSERT_EQ(version(), 0) << "the kill left the product whole: no point to test";

        const ToolRun recovered = runTool(kKit + " recover " + layout.settings().string(), dir.file("stderr.txt"));
        EXPECT_TRUE(recovered.has("recover 2")) << recovered.err;
        // What is undone is the rollback's own transaction, so the product returns to version 2,
        // where the rollback began, and not to version 1.
        EXPECT_EQ(version(), 2);
        EXPECT_EQ(informationEntries(layout), kCount + 1);

        const ToolRun again = rollback("noLog=1");
        EXPECT_TRUE(again.has("result 0")) << again.err;
        EXPECT_EQ(version(), 1);
    }
}

// What failed installations leave beside the product files (a new version
// written beside its file, an installed file set aside) goes at the next
// start; the same names elsewhere, and through a link, stay.
TEST_F(Rollback, LeftoversOfAFailedInstallGoAtTheNextStart) {
    const std::string aside = std::string(".5F058EB7.2553.4126.8CCD.CC0A7C4823B8.removeOnNextReboot");
    const fs::path besideNew = layout.installed(1).string() + ".lyrupd-new";
    const fs::path setAside = layout.installed(2).string() + aside;
    const fs::path topLevel = layout.product() / ("added.avc" + aside);
    const fs::path outside = dir.path() / "outside" / "keep.avc.lyrupd-new";
    rollbackfixture::writeFile(besideNew, "half a new version");
    rollbackfixture::writeFile(setAside, rollbackfixture::content(2, 1, kSize));
    rollbackfixture::writeFile(topLevel, "set aside");
    rollbackfixture::writeFile(outside, "not the product's");
    // The link makes the outside file reachable from within the product folder. The clean-up must
    // not follow it, although the name there has the ending of a leftover. The target folder
    // exists because the file was written first.
    fs::create_directory_symlink(outside.parent_path(), layout.product() / "linked");

    const ToolRun recovered = runTool(kKit + " recover " + layout.settings().string(), dir.file("stderr.txt"));
    EXPECT_TRUE(recovered.has("recover 2")) << recovered.err;
    EXPECT_FALSE(fs::exists(besideNew));
    EXPECT_FALSE(fs::exists(setAside));
    EXPECT_FALSE(fs::exists(topLevel));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(recovered.traced("Leftover of an installation removed '" + setAside.string() + "'"))
        << recovered.err;
    // Removing leftovers must touch neither the installed files nor the information, so a rollback
    // is still possible afterwards.
    EXPECT_EQ(version(), 2);
    EXPECT_EQ(informationEntries(layout), kCount + 1);

    // A rollback starts the same way (beside a file it does not restore).
    rollbackfixture::writeFile(topLevel, "set aside");
    const ToolRun r = rollback();
    EXPECT_TRUE(r.has("result 0")) << r.err;
    EXPECT_FALSE(fs::exists(topLevel));
    EXPECT_EQ(version(), 1);
}

// A folder in memory when the machine has one: the kill test's rollbacks sync
// every file, which a kill does not need and a slow disk makes long.
class MemoryFolder {
public:
    MemoryFolder() {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                                : fs::temp_directory_path().string()) +
                              "/lyrtest.XXXXXX";
        // mkdtemp puts the final name into the pattern itself. When it fails, path stays empty,
        // which the destructor and the test both take as "no folder".
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~MemoryFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

// A kill at any moment of a rollback leaves, once the transaction is recovered,
// the product wholly at its new or wholly at its old version, and a second
// rollback then ends with 0 (the information was still there) or 21. Four
// workers share the rounds: much of a rollback's time is spent waiting.
TEST(RollbackKill, ProductIsWholeAfterAKillAtAnyMoment) {
    const size_t count = 300, size = 1024, rounds = 50, workers = 4;
    // Each thread writes only to its own Worker and the test reads them after the join, so no lock
    // is needed. Failures are kept as text and reported from the main thread.
    struct Worker {
        MemoryFolder folder;
        std::string failure;
        size_t done = 0, killed = 0;
    };
    // Created at its full size and not grown later. Moving to new storage would copy each
    // MemoryFolder, and the destructor of the old one would delete the folder still in use.
    std::vector<Worker> pool(workers);
    for (Worker& worker : pool) ASSERT_FALSE(worker.folder.path.empty());

    // Runs the tool by exec without a shell in between, so the pid returned is the tool's own and
    // a SIGKILL sent to it ends the rollback itself.
    auto start = [](const Layout& layout) {
        const std::string information = "rollbackInfo=" + layout.information().string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            execl(kKit.c_str(), kKit.c_str(), "rollback", layout.settings().c_str(), information.c_str(), "noLog=1",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. That is a normal exit, so the wait for the probe
            // accepts it; the version check after it does not, as the product is then still at 2.
            _exit(127);
        }
        return pid;
    };

    // How long an uninterrupted rollback takes here.
    const Layout probe(pool[0].folder.path);
    ASSERT_TRUE(rollbackfixture::build(probe, count, size));
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(waitpid(start(probe), &status, 0) > 0 && WIFEXITED(status), true);
    // The time covers the start of the process as well as the rollback, so kills drawn from 0 to
    // this value can fall before, during or after the transaction.
    const long whole = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count());
    ASSERT_EQ(rollbackfixture::productVersion(probe, count, size), 1);

    auto work = [&](Worker& worker, uint32_t seed, size_t share) {
        const Layout layout(worker.folder.path);
        // The seeds are the same on each run, but the moments still differ because their upper
        // limit is measured each time.
        std::mt19937 random(seed);
        std::uniform_int_distribution<long> moment(0, whole);
        for (size_t round = 0; round < share; ++round) {
            const std::string where = "round " + std::to_string(round) + " of worker " + std::to_string(seed) + ": ";
            if (!rollbackfixture::build(layout, count, size)) {
                worker.failure = where + "fixture not built";
                return;
            }
            const pid_t pid = start(layout);
            ::usleep(useconds_t(moment(random)));
            ::kill(pid, SIGKILL);
            int killedStatus = 0;
            ::waitpid(pid, &killedStatus, 0);
            // The rollback may have ended before the signal was sent. It is then still waiting to
            // be collected, the kill has no effect and the round counts as done but not as killed.
            if (WIFSIGNALED(killedStatus)) ++worker.killed;

            // Has to come before the product is looked at, because right after the kill a mixture
            // is allowed. The call's result is not used; the files themselves are the proof.
            VXUPD::FileTransaction::recover(VXUPD::STRING(layout.rollbackTemporary().string() + "/"), nullptr);
            const int after = rollbackfixture::productVersion(layout, count, size);
            if (after == 0) {
                worker.failure = where + "product mixed after recovery";
                return;
            }
            if (!fs::exists(layout.product() / "added.avc")) {
                worker.failure = where + "added file gone";
                return;
            }
            const ToolRun again = runTool(kKit + " rollback " + layout.settings().string() + " rollbackInfo=" +
                                              layout.information().string() + " noLog=1",
                                          (worker.folder.path / "stderr.txt").string());
            const bool restored = again.has("result 0");
            if (!restored && !again.has("result 21")) {
                worker.failure = where + "second rollback: " + (again.out.empty() ? "" : again.out.back());
                return;
            }
            // Both results must end at version 1. A 21 with the product at 2 would mean that the
            // information was cleared before the files were restored, so the way back was lost;
            // the message gives both values.
            if (rollbackfixture::productVersion(layout, count, size) != 1) {
                worker.failure = where + "product not at its old version after the second rollback (was " +
                                 std::to_string(after) + ", " + (restored ? "0" : "21") + ")";
                return;
            }
            ++worker.done;
        }
    };
    std::vector<std::thread> threads;
    // The remainder goes to the first workers: 50 rounds over 4 workers make shares of 13, 13, 12
    // and 12.
    for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(work, std::ref(pool[i]), uint32_t(20261218 + i), rounds / workers + (i < rounds % workers));
    for (std::thread& thread : threads) thread.join();

    size_t done = 0, killed = 0;
    for (const Worker& worker : pool) {
        EXPECT_EQ(worker.failure, "");
        done += worker.done;
        killed += worker.killed;
    }
    // A worker stops at its first failure, so fewer than 50 rounds done also shows that some were
    // left out.
    EXPECT_EQ(done, rounds);
    // Recorded but not checked, since how many kills arrive in time depends on the speed of the
    // machine.
    RecordProperty("killed", int(killed));
}

}  // namespace
