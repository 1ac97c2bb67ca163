// An update killed at random moments: no installed file is ever partial, and
// after the transactions are recovered the bases are the old set or the new
// one as a whole and the engine loads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "passrun.h"

namespace {

using passrun::ToolRun;
using passrun::snapshot;
namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

const std::string kBases = passrun::kBuild + "/testkit/basekit/lyrkit_bases";
const std::string kDriver = passrun::kBuild + "/testkit/driver/lyrscan-driver";

// The kill loop writes thousands of small files with fsync each time: in
// memory where the machine offers it, so the loop stays short.
class MemoryTemporaryFolder {
public:
    MemoryTemporaryFolder() {
        const char* old = std::getenv("TMPDIR");
        m_Had = old != nullptr;
        if (m_Had) m_Old = old;
        if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    }
    ~MemoryTemporaryFolder() {
        if (m_Had) ::setenv("TMPDIR", m_Old.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    bool m_Had = false;
    std::string m_Old;
};

void restore(const std::string& folder, const Snapshot& files) {
    fs::remove_all(folder);
    for (const auto& file : files) {
        const fs::path path = fs::path(folder) / file.first;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << file.second;
    }
}

// Starts the update and kills it after the delay; true when it was killed
// before it ended by itself.
bool updateKilledAfter(const std::string& settings, const std::string& keys, std::chrono::microseconds delay) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(passrun::kKit.c_str(), passrun::kKit.c_str(), "update", settings.c_str(), keys.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        ::usleep(500);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

TEST(UpdatePassKilled, NoInstalledFileIsPartialAndRecoveryGivesOneWholeSet) {
    MemoryTemporaryFolder memory;
    passrun::Tree tree;
    const std::string kits = tree.dir.file("kits");
    fs::create_directories(kits);
    ASSERT_EQ(std::system((kBases + " " + kits + "/old >/dev/null && " + kBases + " " + kits +
                           "/new --extra-entries 9 >/dev/null")
                              .c_str()),
              0);
    ASSERT_TRUE(tree.build("--files 300 --kitbases " + kits));
    tree.addSettings("retranslate=0\nsource=3,0," + tree.source() + "/,\n");
    const std::string settings = tree.dir.file("settings.conf");
    const std::string keys = "rollbackInfo=" + tree.dir.file("rollback.conf");
    const std::string clean = tree.dir.file("clean.txt");
    std::ofstream(clean) << "nothing to find here\n";
    auto basesLoad = [&] {
        return std::system((kDriver + " --bases " + tree.product() + " " + clean + " >/dev/null 2>&1").c_str()) == 0;
    };

    const Snapshot oldSet = snapshot(tree.product());
    ASSERT_TRUE(tree.tool("update", keys + " noLog=1").has("result 0"));
    const Snapshot newSet = snapshot(tree.product());
    // Timed again as the loop's passes run: with the downloaded files kept.
    restore(tree.product(), oldSet);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(tree.tool("update", keys + " noLog=1").has("result 0"));
    const auto passTime = std::chrono::steady_clock::now() - start;
    ASSERT_NE(oldSet, newSet);
    ASSERT_TRUE(basesLoad());
    // What a whole file may hold, by name: its old or its new bytes.
    std::map<std::string, std::set<std::string>> whole;
    for (const auto& file : oldSet) whole[file.first].insert(file.second);
    for (const auto& file : newSet) whole[file.first].insert(file.second);

    std::mt19937 random(20261218);
    const long long span = std::chrono::duration_cast<std::chrono::microseconds>(passTime).count() * 11 / 10;
    std::uniform_int_distribution<long long> moment(0, span);
    // Bounded for slow machines: at most 100 kills, and no new one after the budget.
    const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0, killedRuns = 0, oldAfter = 0, newAfter = 0;
    restore(tree.product(), oldSet);
    for (; kills < 100 && std::chrono::steady_clock::now() < budgetEnd; ++kills) {
        SCOPED_TRACE("kill " + std::to_string(kills));
        killedRuns += updateKilledAfter(settings, keys, std::chrono::microseconds(moment(random)));
        for (const auto& file : snapshot(tree.product())) {
            const auto known = whole.find(file.first);
            if (known == whole.end()) continue;  // a new version written beside its file, not installed yet
            ASSERT_TRUE(known->second.count(file.second)) << file.first << " is partial";
        }
        const ToolRun recovered = tree.tool("recover", keys + " noLog=1");
        ASSERT_TRUE(recovered.has("recover 2")) << recovered.err;
        const Snapshot after = snapshot(tree.product());
        const bool isOld = after == oldSet, isNew = after == newSet;
        ASSERT_TRUE(isOld || isNew) << "neither the old set nor the new one";
        if (kills % 25 == 0) {
            ASSERT_TRUE(basesLoad());
        }
        oldAfter += isOld;
        newAfter += isNew;
        if (isNew) restore(tree.product(), oldSet);
    }
    ASSERT_TRUE(basesLoad());
    std::printf("%d kills (%d during a pass), old set after %d, new set after %d\n", kills, killedRuns, oldAfter,
                newAfter);
    EXPECT_GE(kills, 5);  // a loaded machine gets fewer within the budget
    EXPECT_GT(killedRuns, 0);
}

}  // namespace
