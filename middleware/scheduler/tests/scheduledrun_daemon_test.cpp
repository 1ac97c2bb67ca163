// Scheduled runs of the real middleware, its clock moved through the clock
// file: control clients of uids 0, 1000 and 1001 see the scans and updates
// their tasks start, the notices and the time limits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "daemonfixture.h"
#include "framepeer.h"
#include "ipc/framing.h"
#include "schedsupport.h"
#include "schedulefile.h"

using namespace schedtest;

namespace {

// Runs the middleware as a real process against a clock file and checks what scheduled scans and
// updates do to the clients that own them. The fixture writes the clock file and the config, then
// starts the daemon either with the kit's client standing in for the scanner and update program,
// or with the real scanner behind a wrapper. Peers send requests over the control socket and keep
// the events that arrive in between, so a test can ask for them later. Time moves only forward in
// big steps: a test sets the clock just before a whole minute, waits for an effect, and bases its
// later times on the minute that really walked. Files in the record folder show which programs ran
// and with what.
const long MINUTE = 2000000040;  // a whole minute
// Real milliseconds, not the daemon's clock: moving the clock file neither shortens nor lengthens
// these waits.
const int WAIT_MS = 30000;
// How long a walk may take to show before the next minute is tried.
const int WALK_MS = 8000;
// Scan task states as "ods-get" shows them.
const int RUNNING = 1;
const int STOPPED = 5;

// A control client: requests wait for their answer, events are kept until
// the test asks for them.
class Peer : public mwtest::FramePeer {
public:
    Peer(const std::string& path, uid_t uid, gid_t usersGroup) : FramePeer(path, uid, usersGroup) {}

    // Sends a request and reads until the answer of the same name comes. Whatever arrives before
    // it goes to m_Events, so no notice is lost by making a call. A failed send or a silent daemon
    // gives a Response with only its error set, so callers that compare the error with "" see both
    // cases.
    Response call(const std::string& name, const std::vector<ipc::Value>& values = {}) {
        Response answer;
        if (!request(name, values)) {
            answer.error = "send failed";
            return answer;
        }
        // The wait starts anew with each message, so a steady stream of events can make a call
        // last longer than WAIT_MS in all.
        while (next(answer, WAIT_MS)) {
            if (answer.isAnswer() && answer.name == name) return answer;
            m_Events.push_back(answer);
        }
        // The variable may still hold the last event read, so it is emptied before the error is
        // set; otherwise that event's values would pass for an answer.
        answer = Response();
        answer.error = "no answer";
        return answer;
    }
    // The next event of the name; the events before it are kept.
    bool await(const std::string& name, Response& event, int timeoutMs = WAIT_MS) {
        // One deadline for the whole wait: unrelated events that keep coming do not extend it,
        // unlike in call().
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Kept events are searched before the socket is read, so an event that came during an
        // earlier call() is found at once. `seen` outlives the inner loop, so after each new
        // message only that message is compared. The oldest match is taken out; a second await of
        // the same name therefore gives the next one, and a test that wants a fresh event must
        // call forget() first.
        for (size_t seen = 0;;) {
            for (; seen < m_Events.size(); ++seen) {
                if (m_Events[seen].name == name) {
                    event = m_Events[seen];
                    m_Events.erase(m_Events.begin() + static_cast<long>(seen));
                    return true;
                }
            }
            const long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            Response message;
            if (left <= 0 || !next(message, static_cast<int>(left))) return false;
            m_Events.push_back(message);
        }
    }
    // The names (and error texts) of the schedule's notices received so far.
    std::vector<std::string> notices() {
        // A timeout of 0 takes in what has already arrived and does not wait for more. An empty
        // result thus speaks only for this moment, which is why tests check it after another peer
        // has seen the effect.
        Response message;
        while (next(message, 0)) m_Events.push_back(message);
        std::vector<std::string> names;
        // The events stay in m_Events, so the count grows from one poll to the next, and waitFor
        // can repeat the call until the expected number is there.
        for (const Response& event : m_Events)
            if (event.name.compare(0, 6, "sched-") == 0)
                names.push_back(event.name + (event.error.empty() ? "" : " " + event.error));
        return names;
    }
    void forget() {
        // Called for its reading of the socket: without it, events that have arrived but are not
        // yet read would show up again after the clear.
        notices();
        m_Events.clear();
    }

private:
    std::deque<Response> m_Events;
};

// With -1 in all five fields the task is due each minute: seen from MINUTE + 17, its next time is
// MINUTE + 60.
ipc::Value everyMinute() {
    return calendar(-1, -1, -1, -1, -1);
}

// Fixture that prepares the clock file and record folder before the daemon starts, and gives the
// tests their peers, tasks and clock steps. A test writes the child steps first, then starts the
// daemon, waits for settled(), and only then attaches peers.
class ScheduledRunDaemon : public mwtest::Daemon {
protected:
    ScheduledRunDaemon() {
        // Open to all users, since programs started for a task may run under the uid of its owner,
        // such as 1000, and must still write their records here.
        std::filesystem::create_directory(record());
        ::chmod(record().c_str(), 0777);
        moreEnv["LYR_CLOCK_FILE"] = clockFile();
        // Seventeen seconds into a minute leaves 43 seconds of startup and setup before the clock
        // reaches the next whole minute by itself.
        setClock(MINUTE + 17);
    }
    std::string clockFile() const { return install.file("clock"); }
    std::string record() const { return install.file("record"); }
    void setClock(long now) { testsupport::writeFile(clockFile(), std::to_string(now)); }
    // The daemon with the kit's client as its scanner and update program.
    bool startWithStandIns() {
        configureStandIns();
        return startWithUsersGroup({{"LYR_SCANNER_RECORD", record()}, {"LYR_UPDATER_RECORD", record()}});
    }
    void configureStandIns() {
        const std::string kit = std::string(LYR_BINARY_DIR) + "/testkit/mwkit/lyrkit_mwclient";
        // Scanner and update program are the same binary here. Their records go to one folder as
        // well, so recordCount() counts the runs of both kinds together.
        install.writeConfig("[network]\nMiddlewareAddress=" + socketPath() +
                            "\n[path]\nBasesPath=" + std::string(LYR_BINARY_DIR) +
                            "/testkit/bases\n[middleware.options]\nScannerExe=" + kit +
                            "\nBasefreshExe=" + kit + "\nMonitorInitdScript=" + initScript +
                            "\n[updater.path]\nAVBasesTestPath=" + baseTest() + "\n");
    }
    void childSteps(const std::vector<std::string>& steps) {
        std::string text;
        for (const std::string& step : steps) text += step + "\n";
        testsupport::writeFile(record() + "/steps", text);
        ::chmod((record() + "/steps").c_str(), 0644);
    }
    std::unique_ptr<Peer> peer(uid_t uid) {
        std::unique_ptr<Peer> made(new Peer(socketPath(), uid, USERS_GID));
        // A failed check here does not end the test, and the peer is returned all the same.
        // Waiting for the answer makes sure the daemon knows the client before the test goes on;
        // in the test with tasks from the file, the moment of attaching decides whether a task
        // runs.
        EXPECT_TRUE(made->connected()) << uid;
        // The first message makes it a control client.
        EXPECT_EQ("", made->call("sched-list").error) << uid;
        return made;
    }
    // Gives the new task's id, or -1 after a noted failure. Ids are handed out in order, and
    // several tests use the next id to learn how many hidden stop tasks were made in between.
    int add(Peer& peer, const ipc::Value& spec, const ipc::Value& info) {
        const Response answer = peer.call("sched-add", {spec, info});
        EXPECT_EQ("", answer.error);
        return answer.values.empty() ? -1 : answer.values[0].as<int>();
    }
    // Moves the clock to just before a whole minute and waits for the walk
    // to show (a pass may miss the minute on a loaded machine: the next one
    // is tried). Gives the minute that walked, 0 when none did.
    long walk(long minute, const std::function<bool()>& walked) {
        // `minute` moves along with the attempts, so the value returned is the one that took
        // effect. A start of MINUTE + 60 tries +60, +120, +180 and +240. Callers must reckon from
        // the result and not from the minute they asked for.
        for (int attempt = 0; attempt < 4; ++attempt, minute += 60) {
            // One second early, because the clock runs on from the written value and so passes the
            // whole minute itself. The predicate has to do its own waiting, or all four attempts
            // are over at once.
            setClock(minute - 1);
            if (walked()) return minute;
        }
        return 0;
    }
    // Files of the stand-ins' records with the extension (".info", ".out").
    int recordCount(const std::string& extension) {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(record()))
            if (entry.path().extension() == extension) ++n;
        return n;
    }
    int status(Peer& peer, int odsid) {
        const Response answer = peer.call("ods-get", {ipc::Value(odsid)});
        // An unknown scan gives -1, which equals neither RUNNING nor STOPPED, so polling simply
        // goes on.
        return answer.values.empty() ? -1 : answer.values[0].member("status").as<int>();
    }
    bool runningScan(Peer& peer, int odsid) {
        return mwtest::waitFor([&] { return status(peer, odsid) == RUNNING; }, WAIT_MS);
    }
};

// Every minute a scan of uid 1000 over the kit's samples, with the real
// scanner behind a wrapper that records who ran it over what.
TEST_F(ScheduledRunDaemon, AnEveryMinuteScanRunsAsItsOwnerAndTellsOnlyTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the scanner as another user";
    const std::string samples = install.file("samples"), bases = install.file("bases");
    mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/samples", samples);
    mwtest::copyReadable(std::string(LYR_BINARY_DIR) + "/testkit/bases", bases);
    const std::string wrapper = install.file("scanner-wrapper.sh"), runs = record() + "/runs";
    // The wrapper takes the list file from the scanner's -@ argument and appends one line per run
    // with the uid and the listed paths. It then replaces itself by exec, so the daemon's child
    // process is the scanner and not a shell around it.
    testsupport::writeFile(
        wrapper,
        "#!/bin/sh\nlist=\nfor a in \"$@\"; do case \"$a\" in -@*) list=\"${a#-@}\";; esac; done\n"
        "echo \"uid=$(id -u) list=$(tr '\\n' ' ' < \"$list\")\" >> " +
            runs + "\nexec " + LYR_BINARY_DIR + "/lyrscanner/app/lyrscanner \"$@\"\n");
    ::chmod(wrapper.c_str(), 0755);
    configure(socketPath(), wrapper, baseTest(), bases);
    if (!startWithUsersGroup({})) GTEST_SKIP() << daemon->wait(100).err;
    settled();
    auto user = peer(1000), other = peer(1001), root = peer(0);

    const int id = add(*user, everyMinute(), taskInfo(0, scanSettings(samples)));
    // Startup used up some seconds, so the clock is set back. The checks below then allow the
    // run's time to lie from MINUTE + 17 up to, but not including, MINUTE + 30.
    setClock(MINUTE + 17);
    ASSERT_EQ("", user->call("sched-exec", {ipc::Value(id), ipc::Value("x")}).error);
    Response started;
    ASSERT_TRUE(user->await("sched-start", started));
    ASSERT_EQ(3u, started.values.size());
    EXPECT_EQ(id, started.values[0].as<int>());
    const ipc::Value& record = started.values[1];
    EXPECT_EQ(4, record.size());
    EXPECT_EQ(0, record.member("type").as<int>());
    EXPECT_EQ(0, record.member("stop_type").as<int>());
    EXPECT_GE(record.member("time").as<long>(), MINUTE + 17);
    EXPECT_LT(record.member("time").as<long>(), MINUTE + 30);
    EXPECT_EQ(0, record.member("odsid").as<int>());
    // The extra argument of "sched-exec" comes back as the third value. A run started by the clock
    // carries only two, as checked after the walk.
    EXPECT_EQ("x", started.values[2].as<std::string>());
    Response got = user->call("sched-get", {ipc::Value(id)});
    ASSERT_EQ(1u, got.values.size());
    EXPECT_EQ(0, got.values[0].member("odsid").as<int>());
    EXPECT_EQ(MINUTE + 60, got.values[0].member("when").as<long>());
    Response done;
    // The next run uses the same scan task 0, so this one has to end before the clock moves on.
    ASSERT_TRUE(user->await("scanner_completed", done, 120000));

    const long second = walk(MINUTE + 60, [&] { return user->await("sched-start", started, WALK_MS); });
    ASSERT_NE(0, second);
    EXPECT_EQ(2u, started.values.size());
    EXPECT_EQ(0, started.values[1].member("odsid").as<int>());
    ASSERT_TRUE(user->await("scanner_completed", done, 120000));
    EXPECT_EQ(1u, user->call("ods-list").values.size());
    // The clock file's time goes on with the real seconds: a scan slower
    // than a minute on a loaded machine lets the next minute start a third
    // run, which must be the same run again.
    std::istringstream lines(mwtest::readText(runs));
    // The blank at the end is the list file's line break, which the wrapper turned into a space.
    const std::string run = "uid=1000 list=" + samples + " ";
    int runCount = 0;
    for (std::string line; std::getline(lines, line); ++runCount) EXPECT_EQ(run, line);
    EXPECT_GE(runCount, 2);
    EXPECT_TRUE(other->notices().empty());
    EXPECT_TRUE(root->notices().empty());
    EXPECT_EQ(interrupt().status, 0);
}

TEST_F(ScheduledRunDaemon, TimeLimitsStopTheirOwnRunAtTheNextMinuteAndFailuresReachTheOwner) {
    childSteps({"event:scanner_start|S:dirs=1,files=1,total_size=x:1", "until:scanner_stop:300000"});
    if (!startWithStandIns()) GTEST_SKIP() << daemon->wait(100).err;
    settled();
    auto user = peer(1000);
    ipc::Value breaking = scanSettings(install.file("g"));
    // The line break is accepted when the task is added; the refusal comes only when the task
    // runs, as a "sched-error" to its owner.
    breaking.insert("exclude_dirs", ipc::Value(ipc::Array{ipc::Value("g\n[path]")}));
    const ipc::Value start = periodic(MINUTE + 60, 3600);
    const int limited = add(*user, start, taskInfo(0, scanSettings(install.file("a")), ipc::Value(600)));
    const int restarted = add(*user, start, taskInfo(0, scanSettings(install.file("b")), ipc::Value(600)));
    const int none = add(*user, start, taskInfo(0, scanSettings(install.file("c")), ipc::Value(0)));
    const int negative = add(*user, start, taskInfo(0, scanSettings(install.file("d")), ipc::Value(-5)));
    const int largest = add(*user, start, taskInfo(0, scanSettings(install.file("e")), ipc::Value(INT_MAX)));
    // An empty value makes taskInfo() leave the key out, which is not the same as 0: the scan
    // starts, but the owner is also told that the key is missing.
    const int unset = add(*user, start, taskInfo(0, scanSettings(install.file("f")), ipc::Value()));
    const int broken = add(*user, start, taskInfo(0, breaking));
    ASSERT_EQ(7, broken);

    // Nine notices are seven starts and two errors, one for the missing limit and one for the line
    // break.
    const long first = walk(
        MINUTE + 60, [&] { return mwtest::waitFor([&] { return user->notices().size() == 9; }, WALK_MS); });
    ASSERT_NE(0, first);
    std::vector<std::string> told = user->notices();
    EXPECT_EQ(7, std::count(told.begin(), told.end(), "sched-start"));
    EXPECT_EQ(1,
              std::count(told.begin(), told.end(), "sched-error Failed to find key 'stop_after' in Struct"));
    EXPECT_EQ(1, std::count(told.begin(), told.end(),
                            "sched-error scan settings must not hold line breaks or NUL characters"));
    user->forget();

    // The stop tasks of the two limited runs took ids but are shown nowhere.
    EXPECT_EQ(7u, user->call("sched-list").values.size());
    // Ids 1 to 7 are the tasks and 8 and 9 the two hidden stops, so this one is 10. It is due long
    // after the last minute the test reaches and does not run.
    EXPECT_EQ(10, add(*user, periodic(MINUTE + 7200, 3600), taskInfo(0, scanSettings(install.file("h")))));
    // Eight entries are the seven tasks and the one just added: the pending stops are not in the
    // file.
    ASSERT_TRUE(mwtest::waitFor([&] {
        Scheduler loaded;
        loadSchedulerFile(install.root() + "/var/opt/vexadyne/" + SCHEDULE_FILE_NAME, loaded, 1u << 24);
        return loaded.size() == 8;
    }));

    std::map<int, int> scans;  // scheduled task -> its scan task
    for (int id : {limited, restarted, none, negative, largest, unset, broken})
        scans[id] = user->call("sched-get", {ipc::Value(id)}).values.at(0).member("odsid").as<int>();
    for (int id : {limited, restarted, none, negative, largest, unset})
        ASSERT_TRUE(runningScan(*user, scans[id])) << id;
    // The refused run still left a scan task behind, but no program was started for it, hence six
    // records for seven tasks.
    EXPECT_EQ(STOPPED, status(*user, scans[broken]));
    EXPECT_EQ(6, recordCount(".info"));

    // Someone stops one run and starts it again: its limit names the old run.
    setClock(first + 30);
    ASSERT_EQ("", user->call("ods-stop", {ipc::Value(scans[restarted])}).error);
    ASSERT_EQ("", user->call("ods-continue", {ipc::Value(scans[restarted])}).error);
    ASSERT_TRUE(runningScan(*user, scans[restarted]));
    user->forget();

    // The runs began shortly after `first`, so 600 seconds later is just past first + 600, and
    // first + 660 is the next whole minute.
    const long limit = walk(first + 660, [&] {
        return mwtest::waitFor([&] { return status(*user, scans[limited]) == STOPPED; }, WALK_MS);
    });
    ASSERT_NE(0, limit);
    for (int id : {restarted, none, negative, largest, unset})
        EXPECT_EQ(RUNNING, status(*user, scans[id])) << id;
    EXPECT_TRUE(user->notices().empty());

    // With its scan task deleted, the next run makes a new one.
    ASSERT_EQ("", user->call("ods-del", {ipc::Value(scans[none])}).error);
    ASSERT_EQ("", user->call("sched-exec", {ipc::Value(none)}).error);
    Response started;
    ASSERT_TRUE(user->await("sched-start", started));
    EXPECT_NE(scans[none], started.values.at(1).member("odsid").as<int>());
    EXPECT_TRUE(runningScan(*user, started.values.at(1).member("odsid").as<int>()));
    // Seven scans from the walk, less the deleted one, plus the one just made.
    EXPECT_EQ(7u, user->call("ods-list").values.size());
    EXPECT_EQ(interrupt().status, 0);
}

// Runs asked for again and again by "sched-exec" keep one stop pending per
// task, the one of its current run: the stops take no more ids.
TEST_F(ScheduledRunDaemon, RepeatedExecsOfALimitedTaskKeepOnePendingStop) {
    childSteps({"event:scanner_start|S:dirs=1,files=1,total_size=x:1", "until:scanner_stop:300000"});
    if (!startWithStandIns()) GTEST_SKIP() << daemon->wait(100).err;
    settled();
    auto user = peer(1000);
    auto root = peer(0);
    const int limited =
        add(*user, periodic(MINUTE + 3600, 3600), taskInfo(0, scanSettings(install.file("a")), ipc::Value(600)));
    ASSERT_EQ(1, limited);
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ("", user->call("sched-exec", {ipc::Value(limited)}).error);
        Response started;
        ASSERT_TRUE(user->await("sched-start", started)) << run;
        // Only the first run is waited for; the later requests meet a scan that is already under
        // way.
        if (run == 0) {
            const int odsid = started.values.at(1).member("odsid").as<int>();
            ASSERT_TRUE(runningScan(*user, odsid));
        }
    }
    // The task, its one stop, then this one.
    EXPECT_EQ(3, add(*root, periodic(MINUTE + 7200, 3600), taskInfo(1, updateOptions())));
    EXPECT_EQ(0, interrupt().status);
}

// Follows one update program through two tasks and then a second program that no task started. The
// first task's limit of 300 must not touch the later program, though it comes due while that one
// runs.
TEST_F(ScheduledRunDaemon, RootsUpdateTaskStartsTheProgramAndItsLimitEndsOnlyTheRunItNamed) {
    childSteps({"await-interrupt:300000"});
    if (!startWithStandIns()) GTEST_SKIP() << daemon->wait(100).err;
    settled();
    auto root = peer(0), user = peer(1000);
    const ipc::Value run = updateOptions();
    const int first = add(*root, periodic(MINUTE + 60, 3600), taskInfo(1, run, ipc::Value(300)));
    // Due far in the future, so it runs only through "sched-exec".
    const int second = add(*root, periodic(MINUTE + 7200, 3600), taskInfo(1, run, ipc::Value(60)));

    Response started;
    const long at = walk(MINUTE + 60, [&] { return root->await("sched-start", started, WALK_MS); });
    ASSERT_NE(0, at);
    ASSERT_EQ(2u, started.values.size());
    EXPECT_EQ(first, started.values[0].as<int>());
    EXPECT_EQ(3, started.values[1].size());
    EXPECT_EQ(1, started.values[1].member("type").as<int>());
    EXPECT_EQ(1, started.values[1].member("stop_type").as<int>());
    ASSERT_TRUE(mwtest::waitFor([&] { return recordCount(".out") == 1; }));
    std::string pid;
    for (const auto& entry : std::filesystem::directory_iterator(record()))
        if (entry.path().extension() == ".out") pid = entry.path().stem().string();
    const std::string out = record() + "/" + pid + ".out";
    // The record files exist before they are complete. "connected" in the output is awaited before
    // the other two are read.
    ASSERT_TRUE(
        mwtest::waitFor([&] { return mwtest::readText(out).find("connected") != std::string::npos; }));
    EXPECT_NE(mwtest::readText(record() + "/" + pid + ".info").find(" -g http://127.0.0.1:9/upd\n"),
              std::string::npos);
    EXPECT_NE(mwtest::readText(record() + "/" + pid + ".conf")
                  .find("RegionSettings=eu\nConnectTimeout=7\nPassiveFtp=yes\n"),
              std::string::npos);

    // A second task while it runs: nothing new starts; its id is shown and
    // its limit ends the running program.
    setClock(at + 10);
    ASSERT_EQ("", root->call("sched-exec", {ipc::Value(second)}).error);
    ASSERT_TRUE(root->await("sched-start", started));
    EXPECT_EQ(second, started.values[0].as<int>());
    const Response state = root->call("updater-get");
    ASSERT_EQ(1u, state.values.size());
    EXPECT_EQ(second, state.values[0].member("sched_id").as<int>());
    EXPECT_TRUE(state.values[0].member("running").as<bool>());
    EXPECT_EQ(1, recordCount(".info"));
    ASSERT_NE(0, walk(at + 120, [&] {
                  return mwtest::waitFor(
                      [&] { return mwtest::readText(out).find("interrupted") != std::string::npos; },
                      WALK_MS);
              }));
    Response stop;
    ASSERT_TRUE(root->await("basefresh_stop", stop));

    // A newer run is left alone by the first task's limit, which comes due
    // with a marker task.
    setClock(at + 240);
    ASSERT_EQ("", root->call("root-updater-start", {run}).error);
    ASSERT_TRUE(mwtest::waitFor([&] { return recordCount(".out") == 2; }));
    std::string newer;
    for (const auto& entry : std::filesystem::directory_iterator(record()))
        if (entry.path().extension() == ".out" && entry.path().stem().string() != pid)
            newer = entry.path().stem().string();
    const std::string newerOut = record() + "/" + newer + ".out";
    ASSERT_TRUE(
        mwtest::waitFor([&] { return mwtest::readText(newerOut).find("connected") != std::string::npos; }));
    // Its start notice proves that the walk at which the old limit is due took place. Without it,
    // the missing "interrupted" below could just mean that nothing had happened yet.
    const int marker = add(*root, periodic(at + 360, 3600), taskInfo(1, run, ipc::Value(0)));
    root->forget();
    ASSERT_NE(0, walk(at + 360, [&] { return root->await("sched-start", started, WALK_MS); }));
    EXPECT_EQ(marker, started.values[0].as<int>());
    EXPECT_EQ(std::string::npos, mwtest::readText(newerOut).find("interrupted"));
    EXPECT_TRUE(user->notices().empty());
    ASSERT_EQ("", root->call("root-updater-stop").error);
    // The same program does record an interrupt when it is really stopped, so its absence above
    // means something.
    EXPECT_TRUE(
        mwtest::waitFor([&] { return mwtest::readText(newerOut).find("interrupted") != std::string::npos; }));
    EXPECT_EQ(interrupt().status, 0);
}

// A task of uid 1000 in the file the daemon starts with, and one of uid
// 1001 whose type only an edited file can hold.
TEST_F(ScheduledRunDaemon, TasksFromTheFileRunOnceTheirOwnerHasAttached) {
    childSteps({"event:scanner_finish"});
    configureStandIns();
    Scheduler saved;
    // Builds a task as the file holds it, with uid and gid inside the info, which lets the test
    // store a type and owners of its choice. An odsid of -1 means that no scan task has been made
    // yet.
    const auto task = [](int uid, const ipc::Value& info, long when) {
        Scheduler::Task t;
        t.when = when;
        t.every = 60;
        t.info = ipc::Value(ipc::Struct());
        t.info.insert("uid", uid);
        t.info.insert("gid", uid);
        t.info.insert("odsid", -1);
        t.info.insert("taskinfo", info);
        return t;
    };
    const int users = saved.add(task(1000, taskInfo(0, scanSettings(install.file("a"))), MINUTE + 60));
    saved.add(task(1001, taskInfo(3, scanSettings(install.file("b"))), MINUTE + 60));
    const std::string folder = install.root() + "/var/opt/vexadyne";
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder + "/" + SCHEDULE_FILE_NAME, scheduleFileText(saved));
    ::chmod((folder + "/" + SCHEDULE_FILE_NAME).c_str(), 0600);
    if (!startWithUsersGroup({{"LYR_SCANNER_RECORD", record()}, {"LYR_UPDATER_RECORD", record()}}))
        GTEST_SKIP() << daemon->wait(100).err;
    settled();
    // Uid 1000 is left out on purpose: its task comes due while its owner has no client.
    auto other = peer(1001), root = peer(0);

    Response error;
    const long first = walk(MINUTE + 60, [&] { return other->await("sched-error", error, WALK_MS); });
    ASSERT_NE(0, first);
    EXPECT_EQ("Invalid taskid", error.error);
    EXPECT_TRUE(error.values.empty());
    Response got = root->call("sched-get", {ipc::Value(users)});
    ASSERT_EQ(1u, got.values.size());
    // The due time moved on by the period of 60 although nothing ran, so the missed run is not
    // made up for later.
    EXPECT_EQ(first + 60, got.values[0].member("when").as<long>());
    EXPECT_EQ(-1, got.values[0].member("odsid").as<int>());
    EXPECT_EQ(0, recordCount(".info"));

    auto user = peer(1000);
    Response started;
    ASSERT_NE(0, walk(first + 60, [&] { return user->await("sched-start", started, WALK_MS); }));
    EXPECT_EQ(users, started.values.at(0).as<int>());
    Response done;
    EXPECT_TRUE(user->await("scanner_completed", done));
    EXPECT_EQ(1, recordCount(".info"));
    EXPECT_TRUE(root->notices().empty());
    EXPECT_EQ(interrupt().status, 0);
}

// Root takes over uid 1000's task whose scan task has the id of one of
// root's own: root's task is left alone and the run gets a scan of root's.
TEST_F(ScheduledRunDaemon, ATaskRootTookOverNeverTouchesRootsScanOfTheSameId) {
    childSteps({"event:scanner_start|S:dirs=1,files=1,total_size=x:1", "until:scanner_stop:300000"});
    if (!startWithStandIns()) GTEST_SKIP() << daemon->wait(100).err;
    settled();
    auto user = peer(1000), root = peer(0);
    // Not due within the test, so both runs come from "sched-exec" alone.
    const int id = add(*user, periodic(MINUTE + 7200, 3600), taskInfo(0, scanSettings(install.file("a"))));
    ASSERT_EQ("", user->call("sched-exec", {ipc::Value(id)}).error);
    Response started;
    ASSERT_TRUE(user->await("sched-start", started));
    // Scan ids are counted per user: uid 1000 has a scan 0 here, and root's first scan below is a
    // 0 too.
    ASSERT_EQ(0, started.values.at(1).member("odsid").as<int>());
    ASSERT_EQ("", root->call("ods-add", {scanSettings(install.file("roots"))}).error);
    ASSERT_TRUE(runningScan(*root, 0));
    const Response before = root->call("ods-get", {ipc::Value(0)});

    ASSERT_EQ("", root->call("sched-change", {ipc::Value(id), periodic(MINUTE + 7200, 3600),
                                              taskInfo(0, scanSettings(install.file("b")))})
                      .error);
    // Moves on from about MINUTE + 17, so that a restart of root's scan 0 would show in the
    // start_time compared below.
    setClock(MINUTE + 40);
    ASSERT_EQ("", root->call("sched-exec", {ipc::Value(id)}).error);
    ASSERT_TRUE(root->await("sched-start", started));
    // The task's old 0 meant uid 1000's scan. Root's own 0 is taken, so the run gets 1, and the
    // three paths below show that each scan kept its own settings.
    EXPECT_EQ(1, started.values.at(1).member("odsid").as<int>());
    ASSERT_TRUE(runningScan(*root, 1));
    const Response after = root->call("ods-get", {ipc::Value(0)});
    EXPECT_EQ(before.values.at(0).member("start_time").as<long>(),
              after.values.at(0).member("start_time").as<long>());
    EXPECT_EQ(install.file("roots"),
              after.values.at(0).member("task").member("include").at(0).member("path").as<std::string>());
    EXPECT_EQ(install.file("b"), root->call("ods-get", {ipc::Value(1)})
                                     .values.at(0)
                                     .member("task")
                                     .member("include")
                                     .at(0)
                                     .member("path")
                                     .as<std::string>());
    EXPECT_EQ(install.file("a"), user->call("ods-get", {ipc::Value(0)})
                                     .values.at(0)
                                     .member("task")
                                     .member("include")
                                     .at(0)
                                     .member("path")
                                     .as<std::string>());
    EXPECT_EQ(interrupt().status, 0);
}

}  // namespace
