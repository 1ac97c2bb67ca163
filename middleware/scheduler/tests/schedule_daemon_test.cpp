// The schedule file of the real middleware: kills at any moment leave a
// whole file, an orderly stop writes what was answered, and a walk's
// re-armed times survive a restart.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "daemonfixture.h"
#include "framepeer.h"
#include "ipc/framing.h"
#include "schedulefile.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

// A control client of root: fast enough for a stream of requests.
class RootClient : public mwtest::FramePeer {
public:
    explicit RootClient(const std::string& path) : FramePeer(path) {}
    // The answer, or false when the daemon is gone or silent.
    bool call(const std::string& name, const std::vector<ipc::Value>& values, Response& answer) {
        if (!request(name, values)) return false;
        // Events the daemon relays to every client may come first.
        do {
            if (!next(answer)) return false;
        } while (!answer.isAnswer() || answer.name != name);
        return true;
    }
};

class ScheduleDaemon : public mwtest::Daemon {
protected:
    std::string stateFile() const { return install.root() + "/var/opt/vexadyne/" + SCHEDULE_FILE_NAME; }
    void startServing() {
        daemon.reset(new mwtest::ProgramRun({mwtest::middlewareProgram(), "--nodaemon"}, env()));
        ASSERT_TRUE(mwtest::waitFor([&] { return serving(); }, 60000)) << daemon->wait(100).err;
    }
    void kill() {
        ::kill(daemon->pid(), SIGKILL);
        daemon->wait(10000);
    }
    // The ids in the file; false when it does not load whole.
    bool fileIds(std::set<int>& ids) {
        Scheduler loaded;
        const std::string line = loadSchedulerFile(stateFile(), loaded, 1u << 24);
        EXPECT_EQ("", line);
        for (const auto& entry : loaded.byId) ids.insert(entry.first);
        return line.empty();
    }
    bool temporaryLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(install.root() + "/var/opt/vexadyne"))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
        return false;
    }
    static std::vector<ipc::Value> addArguments() {
        return {periodic(2000000000L, 3600), description(0)};
    }
};

TEST_F(ScheduleDaemon, KillsAtRandomMomentsLeaveAWholeFileWithEveryTaskAnsweredTwoSecondsBefore) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 random(20261217);
    // Ids answered less than two seconds before a kill may be lost and then
    // handed out again by the next daemon, so answers are counted apart.
    std::map<int, Clock::time_point> answered;
    size_t answers = 0;
    const int KILLS = 50;
    for (int round = 0; round < KILLS; ++round) {
        startServing();
        EXPECT_FALSE(temporaryLeft()) << "round " << round;
        RootClient client(socketPath());
        ASSERT_TRUE(client.connected());
        const auto killAt = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random));
        // At least one answer per round, then on until the kill; a round adds
        // a bounded number, so the file (written whole at every save) stays
        // small enough to be saved well within two seconds on a loaded machine.
        Response answer;
        int added = 0;
        do {
            if (!client.call("sched-add", addArguments(), answer)) break;
            ASSERT_EQ("", answer.error);
            answered[answer.values.at(0).as<int>()] = Clock::now();
            ++answers;
        } while (++added < 20 && Clock::now() < killAt);
        std::this_thread::sleep_until(killAt);
        const auto killed = Clock::now();
        kill();
        std::set<int> ids;
        ASSERT_TRUE(fileIds(ids)) << "round " << round;
        for (auto entry = answered.begin(); entry != answered.end();) {
            if (killed - entry->second >= std::chrono::seconds(2)) {
                EXPECT_EQ(1u, ids.count(entry->first)) << "round " << round << ": task " << entry->first;
            }
            // A task lost by this kill is gone for good: a later round may
            // not hand its id out again, and it is not looked for again.
            if (ids.count(entry->first) == 0)
                entry = answered.erase(entry);
            else
                ++entry;
        }
    }
    EXPECT_GE(answers, static_cast<size_t>(KILLS));
}

TEST_F(ScheduleDaemon, AnOrderlyStopWritesWhatWasAnswered) {
    startServing();
    RootClient client(socketPath());
    Response answer;
    ASSERT_TRUE(client.call("sched-add", addArguments(), answer));
    ASSERT_TRUE(client.call("sched-add", addArguments(), answer));
    ::kill(daemon->pid(), SIGINT);
    EXPECT_EQ(0, daemon->wait(10000).status);
    std::set<int> ids;
    ASSERT_TRUE(fileIds(ids));
    EXPECT_EQ((std::set<int>{1, 2}), ids);
    EXPECT_FALSE(temporaryLeft());
    struct stat info;
    ASSERT_EQ(0, ::stat(stateFile().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST_F(ScheduleDaemon, ARestartAfterAWalkResumesFromTheRearmedTime) {
    // The daemon's clock: two seconds before a whole minute, running on.
    const std::string clockFile = install.file("clock");
    const long minute = 2000000040;  // a whole minute
    moreEnv["LYR_CLOCK_FILE"] = clockFile;
    testsupport::writeFile(clockFile, std::to_string(minute - 2));
    startServing();
    RootClient client(socketPath());
    Response answer;
    ASSERT_TRUE(client.call("sched-add", {periodic(minute - 30, 3600), description(0)}, answer));
    ASSERT_EQ("", answer.error);
    const int id = answer.values.at(0).as<int>();
    Scheduler saved;
    // A pass may miss a whole minute on a loaded machine: the clock goes to
    // the next one (each minute walks once); the task stays due until it ran.
    bool walked = false;
    for (int attempt = 0; attempt < 10 && !walked; ++attempt) {
        testsupport::writeFile(clockFile, std::to_string(minute + 60 * attempt - 2));
        walked = mwtest::waitFor([&] {
            Scheduler loaded;
            loadSchedulerFile(stateFile(), loaded, 1u << 24);
            Scheduler::Task task;
            return loaded.get(id, task) && task.when == minute - 30 + 3600;
        }, 8000);
    }
    ASSERT_TRUE(walked);
    kill();
    startServing();
    RootClient again(socketPath());
    ASSERT_TRUE(again.call("sched-get", {ipc::Value(id)}, answer));
    ASSERT_EQ("", answer.error);
    EXPECT_EQ(minute - 30 + 3600, answer.values.at(0).member("when").as<long>());
}

}  // namespace
