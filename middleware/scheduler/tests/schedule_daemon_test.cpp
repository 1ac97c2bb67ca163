// The schedule file of the real middleware: kills at any moment leave a
// whole file, an orderly stop writes what was answered, and a walk's
// re-armed times survive a restart.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "daemonfixture.h"
#include "framepeer.h"
#include "ipc/framing.h"
#include "schedulefile.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

// A control client of root (or of a user): fast enough for a stream of requests.
class RootClient : public mwtest::FramePeer {
public:
    explicit RootClient(const std::string& path) : FramePeer(path) {}
    RootClient(const std::string& path, uid_t uid, gid_t usersGroup) : FramePeer(path, uid, usersGroup) {}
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
    static std::vector<ipc::Value> addArguments(size_t extBytes) {
        return {periodic(2000000000L, 3600), description(0, "k", ipc::Value(std::string(extBytes, 'x')))};
    }
    // The error of a "sched-add", or its id after "id ".
    static std::string added(RootClient& client, const std::vector<ipc::Value>& arguments) {
        Response answer;
        if (!client.call("sched-add", arguments, answer)) return "no answer";
        if (!answer.error.empty()) return answer.error;
        return "id " + std::to_string(answer.values.at(0).as<int>());
    }
    std::set<int> listed(RootClient& client) {
        Response answer;
        std::set<int> ids;
        EXPECT_TRUE(client.call("sched-list", {}, answer));
        for (const ipc::Value& task : answer.values) ids.insert(task.member("id").as<int>());
        return ids;
    }
    void writeStateFile(const std::string& text) {
        std::filesystem::create_directories(install.root() + "/var/opt/vexadyne");
        testsupport::writeFile(stateFile(), text);
        ::chmod(stateFile().c_str(), 0600);
    }
};

// One user can neither make the daemon hold without bound nor make it
// write a schedule it cannot read back: past the bounds a task is refused
// with the reason, and every task answered loads again, root's included.
TEST_F(ScheduleDaemon, AUsersTasksAreBoundInBytesAndEveryTaskAnsweredLoadsAgain) {
    moreOptions = "MaxSchedTaskBytes=65536\nMaxSchedBytesPerUser=262144\n";
    configure(socketPath(), "/bin/true", baseTest());
    startServing();
    RootClient user(socketPath(), 1000, machineUsersGroup());
    RootClient root(socketPath());
    ASSERT_TRUE(user.connected());
    EXPECT_EQ(0u, added(user, addArguments(70000)).rfind("scheduled task too large: it takes ", 0));
    EXPECT_EQ(0u, added(root, addArguments(70000)).rfind("scheduled task too large: it takes ", 0));
    std::set<int> answered;
    std::string refusal;
    for (int i = 0; i < 10 && refusal.empty(); ++i) {
        const std::string result = added(user, addArguments(50000));
        if (result.rfind("id ", 0) == 0)
            answered.insert(std::stoi(result.substr(3)));
        else
            refusal = result;
    }
    EXPECT_EQ("scheduled tasks too large: a user's tasks may hold at most 262144 bytes", refusal);
    EXPECT_GE(answered.size(), 3u);
    EXPECT_LE(answered.size(), 5u);
    // Root's own tasks are not counted against a user's bound.
    for (int i = 0; i < 6; ++i) {
        const std::string result = added(root, addArguments(50000));
        ASSERT_EQ(0u, result.rfind("id ", 0)) << result;
        answered.insert(std::stoi(result.substr(3)));
    }
    EXPECT_EQ(0, interrupt().status);
    startServing();
    RootClient again(socketPath());
    EXPECT_EQ(answered, listed(again));
}

// Ids stay positive past the largest int; a task the file cannot give back
// is named in the log with the reason.
TEST_F(ScheduleDaemon, IdsStayPositiveAndTheLoaderSaysWhatItDrops) {
    Response message(Response::KIND_EVENT, "");
    for (int id : {2147483647, -5}) {
        ipc::Value task = Scheduler::Task::toFileValue([&] {
            Scheduler::Task made;
            Scheduler::Task::fromValue(addArguments(), id < 0 ? 1000 : 0, id < 0 ? 1000 : 0, made);
            made.id = id;
            return made;
        }());
        task.insert("taskinfo", description(0));
        task.insert("uid", id < 0 ? 1000 : 0);
        task.insert("gid", id < 0 ? 1000 : 0);
        message.values.push_back(task);
    }
    std::string text;
    message.toFrame(text);
    writeStateFile(text);
    startServing();
    RootClient user(socketPath(), 1000, machineUsersGroup());
    RootClient root(socketPath());
    EXPECT_EQ("id 1", added(user, addArguments()));
    EXPECT_EQ("id 2", added(root, addArguments()));
    EXPECT_EQ((std::set<int>{1, 2, 2147483647}), listed(root));
    const mwtest::RunResult& end = interrupt();
    EXPECT_EQ(0, end.status);
    EXPECT_NE(std::string::npos, end.out.find("scheduller.lyr: task -5 dropped: its id is not positive\n"))
        << end.out;
    std::set<int> ids;
    ASSERT_TRUE(fileIds(ids));
    EXPECT_EQ((std::set<int>{1, 2, 2147483647}), ids);
}

// A save that cannot be made is said once, and made without a new change
// as soon as it can be.
TEST_F(ScheduleDaemon, AFailedSaveIsSaidOnceAndRetriedUntilItWorks) {
    std::filesystem::create_directories(stateFile());  // a folder where the file goes
    startServing();
    RootClient user(socketPath(), 1000, machineUsersGroup());
    RootClient root(socketPath());
    EXPECT_EQ("id 1", added(user, addArguments()));
    EXPECT_EQ("id 2", added(root, addArguments()));
    // Passes go by: each save that was started has failed.
    for (int i = 0; i < 3; ++i) listed(root);
    ::usleep(1500000);
    ASSERT_EQ(0, ::rmdir(stateFile().c_str()));
    ASSERT_TRUE(mwtest::waitFor([&] {
        Scheduler loaded;
        return loadSchedulerFile(stateFile(), loaded, 1u << 24).empty() && loaded.size() == 2;
    }, 10000));
    const mwtest::RunResult& end = interrupt();
    EXPECT_EQ(0, end.status);
    EXPECT_EQ(1, mwtest::count(end.out, "scheduller.lyr not saved: cannot put it in place: ")) << end.out;
    EXPECT_EQ(1, mwtest::count(end.out, "scheduller.lyr saved again\n")) << end.out;
}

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
