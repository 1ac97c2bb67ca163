// Due scheduled tasks run through the dispatcher's own poll loop with a set
// clock: the kit's control client plays the scanner and the update
// program, the owners' messages are read from their queues.
#include "scheduledrun.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "scanfixture.h"
#include "schedsupport.h"
#include "schedulefile.h"

using namespace schedtest;

namespace {

// 2000000040 is 60 * 33333334. A beat at such a time runs the tasks that are due, while the tests
// use a beat between minutes to run what "sched-exec" asked for.
const time_t MINUTE = 2000000040;  // a whole minute
// A user the fixture doesn't register with the dispatcher, so a test can choose whether the owner
// has a client record.
const uid_t OTHER = 1001;

// Tests add tasks straight to the dispatcher's scheduler, move the clock through `now`, beat the
// schedule, then compare three views: the owner's queued notices, the scheduler's own task
// records, and the scan or updater processes. Task types used here are 0 for a scan, 1 for an
// update and 2 for the stop that a time limit leaves behind.
class ScheduledRun : public mwtest::ScanTest {
protected:
    // Stored files go to a directory inside the test's install, which must exist first. Uid 0 gets
    // a client so that root's notices can be read. The clock reads `now` at each call, so
    // assigning the member is enough to move the dispatcher's time.
    ScheduledRun() {
        MiddlewareSettings::DirToStoreFiles = install.file("state");
        std::filesystem::create_directories(MiddlewareSettings::DirToStoreFiles);
        dispatcher->scheduledExecutor = executeScheduledTask;
        dispatcher->registerClient(0, &root);
        MyDispatcher::clock = [this] { return now; };
    }
    ~ScheduledRun() override { MiddlewareSettings::resetForTests(); }

    // A periodic task of the owner, first due at the minute, every hour.
    int schedule(uid_t uid, const ipc::Value& info, time_t when = MINUTE) {
        Scheduler::Task task;
        task.when = when;
        task.every = 3600;
        task.info = ipc::Value(ipc::Struct());
        task.info.insert("uid", static_cast<int>(uid));
        task.info.insert("gid", static_cast<int>(uid));
        // A scan task starts with odsid -1, meaning no scan task has been made for it yet. The
        // first run puts the real id here, and later runs use it to find that scan again.
        if (info.member("type").as<int>() == 0) task.info.insert("odsid", -1);
        task.info.insert("taskinfo", info);
        // Adding directly skips the request checks, so tests can also schedule records such as
        // type 3 or a user's update. Schedule ids start at 1, unlike scan task ids, which start at
        // 0.
        return dispatcher->scheduler.add(task);
    }
    // A `stopAfter` of 0 sets no limit, and neither does a negative one.
    int scan(uid_t uid, const std::string& path, const ipc::Value& stopAfter = ipc::Value(0)) {
        return schedule(uid, taskInfo(0, scanSettings(path), stopAfter));
    }
    // Sends a request through the dispatcher as if the given user had made it and parses the reply
    // after cutting off the frame header. An empty `error` in the result means success.
    Response call(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        Response request(Response::KIND_REQUEST, name);
        request.uid = uid;
        request.gid = uid;
        request.pid = 1;
        request.values = values;
        std::string output;
        dispatcher->handleRequest(request, output);
        return Response(output.substr(ipc::kFrameHeaderLength));
    }
    // The walk of a whole minute.
    void walk(time_t minute) {
        now = minute;
        dispatcher->beatSchedule(now);
    }
    // Only the messages of the schedule.
    std::vector<Response> notices(uid_t uid) {
        // Reading takes the messages off the queue, so a second call sees only what came since.
        // Messages of other kinds are dropped with them.
        std::vector<Response> found;
        for (const Response& m : mwtest::takeMessages(*dispatcher, uid))
            if (m.name.compare(0, 6, "sched-") == 0) found.push_back(m);
        return found;
    }
    // Returns a copy, so a task has to be fetched again after a beat to see what the run changed.
    Scheduler::Task task(int id) {
        Scheduler::Task found;
        EXPECT_TRUE(dispatcher->scheduler.get(id, found)) << id;
        return found;
    }
    // Reads the pool directly because stop tasks are hidden from "sched-list" and "sched-get". The
    // tests index the result, counting on earlier due times coming first, and on the order of
    // adding for equal times.
    std::vector<Scheduler::Task> stopTasks() {
        std::vector<Scheduler::Task> found;
        for (const auto& slot : dispatcher->scheduler.pool)
            for (const Scheduler::Task& t : slot.second)
                if (t.type() == 2) found.push_back(t);
        return found;
    }
    // Null when the user has no scan task of that id. Otherwise this is the dispatcher's own
    // object, so a kept pointer shows later changes of state, pid and settings.
    std::shared_ptr<ODSInfo> scanOf(uid_t uid, int id) {
        std::shared_ptr<ODSInfo> found;
        dispatcher->findUserTask(id, uid, found);
        return found;
    }
    // Both parts are needed: the updater's pid must have left the state, and no child may remain
    // to be reaped.
    bool ended(pid_t pid) { return dispatcher->updateState.pid != pid && dispatcher->childCount() == 0; }
    // Pumps the dispatcher until the scanner has connected as well as being marked running. The
    // tests wait for this before they stop a scan.
    bool running(const std::shared_ptr<ODSInfo>& t) {
        return pump([&] { return t->state == ODSInfo::RUNNING && t->connection != nullptr; });
    }

    // Seventeen seconds past the minute, so a beat at the starting time runs only tasks asked for
    // with "sched-exec" and leaves those due at MINUTE alone.
    time_t now = MINUTE + 17;
    mwtest::Collector root;
};

TEST_F(ScheduledRun, TheFirstRunMakesTheOwnersScanTaskAndLaterRunsChangeAndRestartIt) {
    scannerSteps({"event:scanner_finish"});
    const int id = scan(OWNER, install.file("first"));
    ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(id), ipc::Value("x")}).error);
    // "sched-exec" only marks the task and stores its value "x"; the run itself happens in this
    // beat.
    dispatcher->beatSchedule(now);

    std::vector<Response> told = notices(OWNER);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("sched-start", told[0].name);
    EXPECT_EQ("", told[0].error);
    // The third value is the "x" given to "sched-exec". The run at the whole minute further down
    // has no such value and sends two.
    ASSERT_EQ(3u, told[0].values.size());
    EXPECT_EQ(id, told[0].values[0].as<int>());
    const ipc::Value& started = told[0].values[1];
    EXPECT_EQ(4, started.size());
    EXPECT_EQ(0, started.member("type").as<int>());
    EXPECT_EQ(0, started.member("stop_type").as<int>());
    EXPECT_EQ(static_cast<long>(now), started.member("time").as<long>());
    EXPECT_EQ(0, started.member("odsid").as<int>());
    EXPECT_EQ("x", told[0].values[2].as<std::string>());
    EXPECT_TRUE(notices(0).empty());

    // The run left the time alone and used up the value.
    Scheduler::Task after = task(id);
    EXPECT_EQ(MINUTE, after.when);
    EXPECT_EQ(ipc::Value::TYPE_EMPTY, after.params.type());
    EXPECT_EQ(0, after.info.member("odsid").as<int>());
    auto first = scanOf(OWNER, 0);
    ASSERT_TRUE(first);
    const pid_t pid = first->pid;
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(pump([&] { return reaped(pid); }));
    EXPECT_EQ(install.file("first") + "\n", recorded(pid, "list"));
    // The scanner runs under the task owner's uid, not the dispatcher's.
    EXPECT_EQ("1000", info(pid)["uid"]);
    EXPECT_EQ(ODSInfo::FINISHED, first->state);

    // Its owner changes the task; the whole minute's run changes scan task 0
    // and starts it again.
    ipc::Value spec = periodic(MINUTE, 3600);
    ASSERT_EQ("",
              call(OWNER, "sched-change",
                   {ipc::Value(id), spec, taskInfo(0, scanSettings(install.file("second")), ipc::Value(0))})
                  .error);
    walk(MINUTE);
    told = notices(OWNER);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("sched-start", told[0].name);
    EXPECT_EQ(2u, told[0].values.size());
    // "sched-change" sent no odsid, yet the run still finds scan task 0, so the change must keep
    // the id already stored.
    EXPECT_EQ(0, told[0].values[1].member("odsid").as<int>());
    EXPECT_EQ(1u, call(OWNER, "ods-list").values.size());
    // Comparing the pointers proves that the scan task was changed in place and not replaced by
    // another with the same id.
    EXPECT_EQ(first, scanOf(OWNER, 0));
    const pid_t again = first->pid;
    ASSERT_GT(again, 0);
    EXPECT_NE(pid, again);
    ASSERT_TRUE(pump([&] { return reaped(again); }));
    EXPECT_EQ(install.file("second") + "\n", recorded(again, "list"));
    // Unlike the run asked for earlier, a run at its due time moves the task on by its period of
    // 3600 seconds.
    EXPECT_EQ(MINUTE + 3600, task(id).when);
}

TEST_F(ScheduledRun, ATimeLimitStopsItsOwnRunOnly) {
    // Each scanner reports its start and then stays alive until told to stop, so a scan that ends
    // here was ended by a stop.
    scannerSteps({"event:scanner_start|S:dirs=1,files=1,total_size=x:1", "until:scanner_stop:60000"});
    const int limited = scan(OWNER, install.file("a"), ipc::Value(600));
    const int restarted = scan(OWNER, install.file("b"), ipc::Value(600));
    const int unlimited = scan(OWNER, install.file("c"), ipc::Value(0));
    const int negative = scan(OWNER, install.file("d"), ipc::Value(-5));
    walk(MINUTE);
    EXPECT_EQ(4u, notices(OWNER).size());

    // One stop task per limited run, numbered after the tasks, listed to no
    // one and never saved.
    const std::vector<Scheduler::Task> stops = stopTasks();
    // Four runs but two stops: only the limits of 600 count, not the 0 or the -5.
    ASSERT_EQ(2u, stops.size());
    auto a = scanOf(OWNER, task(limited).info.member("odsid").as<int>());
    auto b = scanOf(OWNER, task(restarted).info.member("odsid").as<int>());
    ASSERT_TRUE(a && b);
    const auto& stop = stops[0];
    EXPECT_EQ(MINUTE + 600, stop.when);
    // No period: a stop is used up by its single run, as the empty list after the later walk
    // shows.
    EXPECT_EQ(-1, std::get<1>(stop.every));
    // The four scheduled tasks hold ids 1 to 4, so the stops take 5 and 6 in the order of the
    // runs.
    EXPECT_EQ(5, stop.id);
    EXPECT_EQ(6, stops[1].id);
    EXPECT_EQ(1000, stop.info.member("uid").as<int>());
    EXPECT_EQ(1000, stop.info.member("gid").as<int>());
    const ipc::Value& record = stop.info.member("taskinfo");
    EXPECT_EQ(6, record.size());
    EXPECT_EQ(limited, record.member(Scheduler::STOPPED_TASK).as<int>());
    EXPECT_EQ(1000, record.member("uid").as<int>());
    EXPECT_EQ(0, record.member("stop_type").as<int>());
    // The start time ties the stop to one run of the scan task. The odsid alone would also match a
    // later run of the same task.
    EXPECT_EQ(static_cast<long>(a->start_time), record.member("start_time").as<long>());
    EXPECT_EQ(a->id, record.member("odsid").as<int>());
    EXPECT_EQ(2, record.member("type").as<int>());
    EXPECT_EQ(ipc::Value::TYPE_EMPTY, stop.params.type());
    EXPECT_EQ(4u, call(0, "sched-list").values.size());
    Scheduler saved;
    const std::string text = scheduleFileText(dispatcher->scheduler);
    const std::string file = install.file("saved.lyr");
    testsupport::writeFile(file, text);
    // Saving and loading again gives back four tasks, although the live scheduler holds six.
    EXPECT_EQ("", loadSchedulerFile(file, saved, 1u << 24));
    EXPECT_EQ(4u, saved.size());
    // Id 5 does exist as a stop task, but even root is told that it doesn't.
    EXPECT_EQ("cannot find such id", call(0, "sched-get", {ipc::Value(5)}).error);

    ASSERT_TRUE(running(a));
    ASSERT_TRUE(running(b));
    auto c = scanOf(OWNER, task(unlimited).info.member("odsid").as<int>());
    auto d = scanOf(OWNER, task(negative).info.member("odsid").as<int>());
    ASSERT_TRUE(running(c));
    ASSERT_TRUE(running(d));
    // Someone stops b's run and starts it again: a new run.
    now = MINUTE + 30;
    const pid_t firstB = b->pid;
    ASSERT_EQ("", call(OWNER, "ods-stop", {ipc::Value(b->id)}).error);
    ASSERT_EQ("", call(OWNER, "ods-continue", {ipc::Value(b->id)}).error);
    EXPECT_NE(firstB, b->pid);
    ASSERT_TRUE(running(b));
    // The restart moves b's start time from MINUTE to MINUTE + 30, while its pending stop still
    // names MINUTE.
    EXPECT_EQ(MINUTE + 30, b->start_time);
    mwtest::takeMessages(*dispatcher, OWNER);

    // Both stops are due now. The one for a matches its start time and ends it; the one for b
    // names a run that is over and does nothing, yet it is used up too.
    walk(MINUTE + 600);
    EXPECT_EQ(ODSInfo::STOPPED, a->state);
    EXPECT_TRUE(stopTasks().empty());
    for (const auto& t : {b, c, d}) EXPECT_EQ(ODSInfo::RUNNING, t->state) << t->id;
    // Carrying out a stop tells neither the owner nor root through a schedule notice.
    EXPECT_TRUE(notices(OWNER).empty());
    EXPECT_TRUE(notices(0).empty());
}

// Runs asked for again and again keep one stop pending per task: the one
// that ends its current run.
TEST_F(ScheduledRun, RepeatedRunsKeepOnePendingStopTheOneOfTheCurrentRun) {
    scannerSteps({"event:scanner_start|S:dirs=1,files=1,total_size=x:1", "until:scanner_stop:60000"});
    const int limited = scan(OWNER, install.file("a"), ipc::Value(600));
    walk(MINUTE);
    auto a = scanOf(OWNER, task(limited).info.member("odsid").as<int>());
    ASSERT_TRUE(a);
    ASSERT_TRUE(running(a));
    ASSERT_EQ(1u, stopTasks().size());
    const int firstStop = stopTasks()[0].id;
    // The scan is still running, so each of these runs sends its notice but neither restarts it
    // nor adds a stop. With the first run that makes 21 notices.
    for (int run = 0; run < 20; ++run) {
        now = MINUTE + 1 + run;
        ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(limited)}).error);
        dispatcher->beatSchedule(now);
    }
    EXPECT_EQ(21u, notices(OWNER).size());
    ASSERT_EQ(1u, stopTasks().size());
    EXPECT_EQ(firstStop, stopTasks()[0].id);
    EXPECT_EQ(MINUTE + 600, stopTasks()[0].when) << "the run's limit counts from its start";

    // A new run: its stop takes the place of the old run's.
    now = MINUTE + 40;
    ASSERT_EQ("", call(OWNER, "ods-stop", {ipc::Value(a->id)}).error);
    ASSERT_EQ("", call(OWNER, "ods-continue", {ipc::Value(a->id)}).error);
    ASSERT_TRUE(running(a));
    ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(limited)}).error);
    dispatcher->beatSchedule(now);
    ASSERT_EQ(1u, stopTasks().size());
    // The new run began at MINUTE + 40, and 40 + 600 gives 640.
    EXPECT_EQ(MINUTE + 640, stopTasks()[0].when);
    EXPECT_EQ(static_cast<long>(a->start_time),
              stopTasks()[0].info.member("taskinfo").member("start_time").as<long>());
    const int next = scan(OWNER, install.file("b"));
    // The task has id 1, its first stop 2 and the replacing stop 3, so the new task gets 4. The
    // twenty repeated runs therefore used up no ids.
    EXPECT_EQ(stopTasks()[0].id + 1, next) << "ids taken: the task, two stops, this one";
}

TEST_F(ScheduledRun, AStopTimePastTheLargestTimeMakesNoStopTask) {
    scannerSteps({"noconnect:100"});
    now = MINUTE;
    // 2147483647 - 2000000040 = 147483607, the longest limit whose stop time still fits in an int.
    // One second more must not make a stop.
    const int fits = INT_MAX - static_cast<int>(now);
    scan(OWNER, install.file("a"), ipc::Value(fits));
    scan(OWNER, install.file("b"), ipc::Value(fits + 1));
    scan(OWNER, install.file("c"), ipc::Value(INT_MAX));
    walk(MINUTE);
    // A limit too long to store doesn't prevent the run: all three scans start and are announced.
    EXPECT_EQ(3u, notices(OWNER).size());
    const std::vector<Scheduler::Task> stops = stopTasks();
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ(static_cast<time_t>(INT_MAX), stops[0].when);
    // The next minute stops nothing.
    walk(MINUTE + 60);
    // A stop time that wrapped around would lie far in the past and be due at once, so this minute
    // would have ended the scan.
    for (int id = 0; id < 3; ++id) {
        EXPECT_NE(ODSInfo::STOPPED, scanOf(OWNER, id)->state) << id;
        EXPECT_EQ(ODSInfo::REQUEST_RUN, scanOf(OWNER, id)->requested) << id;
    }
}

TEST_F(ScheduledRun, FailuresReachTheOwnerAndLeaveTheValue) {
    scannerSteps({"noconnect:100"});
    ipc::Value breaking = scanSettings(install.file("x"));
    // The line break inside the mask is what must be refused, since it could otherwise begin a
    // section of its own in the text passed to the scanner.
    breaking.insert("exclude_mask", ipc::Value(ipc::Array{ipc::Value("*\n[path]")}));
    // `scanner` tells whether the run starts a child process. A missing "stop_after" is noticed
    // only after the start, so that case expects a scanner along with the error, while the line
    // break is announced as a start but gets no process.
    const struct {
        const char* name;
        ipc::Value info;
        std::vector<std::string> told;  // names, with the error text of "sched-error"
        bool scanner;
    } cases[] = {
        {"no stop_after",
         taskInfo(0, scanSettings(install.file("x")), ipc::Value()),
         {"sched-start", "sched-error Failed to find key 'stop_after' in Struct"},
         true},
        {"type 3",
         taskInfo(3, scanSettings(install.file("x")), ipc::Value(0)),
         {"sched-error Invalid taskid"},
         false},
        {"line break",
         taskInfo(0, breaking, ipc::Value(0)),
         {"sched-start", "sched-error scan settings must not hold line breaks or NUL characters"},
         false},
        {"no settings",
         taskInfo(0, ipc::Value(5), ipc::Value(0)),
         {"sched-error Bad attempt ['include'] on non Struct value"},
         false},
        {"update of a user",
         taskInfo(1, updateOptions(), ipc::Value(0)),
         {"sched-error Invalid command"},
         false},
        {"stop record without its run",
         taskInfo(2, ipc::Value(), ipc::Value()),
         {"sched-error Failed to find key 'start_time' in Struct"},
         false},
    };
    // Tasks of earlier cases stay scheduled, but the clock remains between minutes, so each beat
    // runs just the task asked for in this round.
    for (const auto& c : cases) {
        const int id = schedule(OWNER, c.info);
        ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(id), ipc::Value("x")}).error);
        // Scanners of earlier cases may still be alive, so only growth in the count shows a new
        // one.
        const size_t scanners = dispatcher->childCount();
        dispatcher->beatSchedule(now);
        std::vector<std::string> told;
        for (const Response& m : notices(OWNER))
            told.push_back(m.name + (m.error.empty() ? "" : " " + m.error));
        EXPECT_EQ(c.told, told) << c.name;
        EXPECT_EQ(c.scanner, dispatcher->childCount() > scanners) << c.name;
        // A failed run keeps the value, whereas a successful one empties it.
        EXPECT_EQ("x", task(id).params.as<std::string>()) << c.name;
        EXPECT_EQ(MINUTE, task(id).when) << c.name;
        // No failed run may leave a stop behind. The last case is itself a type 2 task, so its own
        // id is allowed.
        for (const Scheduler::Task& stop : stopTasks()) EXPECT_EQ(id, stop.id) << c.name;
    }
    EXPECT_TRUE(notices(0).empty());
}

TEST_F(ScheduledRun, AnOwnerWithoutARecordGetsNoRunADetachedOneGetsARunAndNoNotice) {
    scannerSteps({"noconnect:100"});
    const int stranger = scan(OTHER, install.file("x"));
    walk(MINUTE);
    // The run must not create a client record for an unknown owner; the task's odsid stays at -1.
    EXPECT_FALSE(dispatcher->hasClient(OTHER));
    EXPECT_EQ(0u, dispatcher->childCount());
    EXPECT_EQ(-1, task(stranger).info.member("odsid").as<int>());

    mwtest::Collector other;
    dispatcher->registerClient(OTHER, &other);
    // Detaching leaves the record in place with nobody connected, which is enough for a run but
    // not for a notice.
    dispatcher->detachClient(OTHER);
    // The next due time is an hour on, even though the first one passed without a run.
    walk(MINUTE + 3600);
    EXPECT_EQ(0, task(stranger).info.member("odsid").as<int>());
    auto started = scanOf(OTHER, 0);
    ASSERT_TRUE(started);
    EXPECT_GT(started->pid, 0);
    EXPECT_TRUE(mwtest::takeMessages(*dispatcher, OTHER).empty());
}

TEST_F(ScheduledRun, ADeletedScanTaskIsMadeAnewAndAForeignPairIsNotUsed) {
    scannerSteps({"noconnect:100"});
    const int id = scan(OWNER, install.file("a"));
    ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(id)}).error);
    dispatcher->beatSchedule(now);
    ASSERT_TRUE(scanOf(OWNER, 0));
    // This scan takes id 1 and is unrelated to the schedule. With 0 deleted afterwards, the next
    // scan made gets 2, as freed ids are not given out again.
    ASSERT_EQ("", call(OWNER, "ods-add", {scanSettings(install.file("kept"))}).error);
    ASSERT_EQ("", call(OWNER, "ods-del", {ipc::Value(0)}).error);
    ASSERT_EQ("", call(OWNER, "sched-exec", {ipc::Value(id)}).error);
    dispatcher->beatSchedule(now);
    std::vector<Response> told = notices(OWNER);
    // The first run's notice was never read, so both are still in the queue and the second is at
    // index 1.
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ("sched-start", told[1].name);
    EXPECT_EQ(2, told[1].values[1].member("odsid").as<int>());
    EXPECT_EQ(2u, call(OWNER, "ods-list").values.size());

    // Root takes the task over while it owns a scan task of the same id:
    // root's task keeps its settings and run, the task gets a scan of root's.
    ASSERT_EQ("", call(0, "ods-add", {scanSettings(install.file("roots"))}).error);
    // Three scans give root ids 0, 1 and 2. The last equals the odsid stored in the task, which
    // belongs to the user's scan.
    ASSERT_EQ("", call(0, "ods-add", {scanSettings(install.file("roots"))}).error);
    ASSERT_EQ("", call(0, "ods-add", {scanSettings(install.file("roots"))}).error);
    auto roots = scanOf(0, 2);
    ASSERT_TRUE(roots);
    const pid_t rootsPid = roots->pid;
    const time_t rootsStart = roots->start_time;
    ASSERT_EQ("", call(0, "sched-change",
                       {ipc::Value(id), periodic(MINUTE, 3600),
                        taskInfo(0, scanSettings(install.file("b")), ipc::Value(0))})
                      .error);
    // Moves the clock so that a wrong restart of root's scan would show in its start time.
    now += 5;
    ASSERT_EQ("", call(0, "sched-exec", {ipc::Value(id)}).error);
    dispatcher->beatSchedule(now);
    told = notices(0);
    ASSERT_EQ(1u, told.size());
    EXPECT_EQ("sched-start", told[0].name);
    // Looking up id 2 for root would find a scan, but not one made for this task, so a new one is
    // made with the next free id.
    EXPECT_EQ(3, told[0].values[1].member("odsid").as<int>());
    EXPECT_EQ(install.file("roots"), roots->settings.include.at(0).path);
    EXPECT_EQ(rootsPid, roots->pid);
    EXPECT_EQ(rootsStart, roots->start_time);
    auto made = scanOf(0, 3);
    ASSERT_TRUE(made);
    EXPECT_EQ(install.file("b"), made->settings.include.at(0).path);
    EXPECT_EQ(3, task(id).info.member("odsid").as<int>());
    // The user's scan task is left as the user's.
    EXPECT_EQ(install.file("a"), scanOf(OWNER, 2)->settings.include.at(0).path);
}

TEST_F(ScheduledRun, AnUpdateRunsAsRootsAndItsLimitEndsOnlyTheRunItNamed) {
    scannerSteps({"await-interrupt:60000"});
    ipc::Value options = updateOptions();
    const int first = schedule(0, taskInfo(1, options, ipc::Value(300)));
    // Due an hour later, so the first walk runs only the first task.
    const int second = schedule(0, taskInfo(1, options, ipc::Value(60)), MINUTE + 3600);
    walk(MINUTE);
    const pid_t pid = dispatcher->updateState.pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(first, dispatcher->updateState.schedId);
    std::vector<Response> told = notices(0);
    ASSERT_EQ(1u, told.size());
    ASSERT_EQ(2u, told[0].values.size());
    const ipc::Value& started = told[0].values[1];
    // One field fewer than for a scan, since an update has no odsid.
    EXPECT_EQ(3, started.size());
    EXPECT_EQ(1, started.member("type").as<int>());
    EXPECT_EQ(1, started.member("stop_type").as<int>());
    EXPECT_EQ(static_cast<long>(MINUTE), started.member("time").as<long>());
    EXPECT_TRUE(notices(OWNER).empty());
    ASSERT_TRUE(pump([&] { return scannerSaid(pid, "connected"); }));
    const std::string config = recorded(pid, "conf");
    EXPECT_NE(config.find("RegionSettings=eu\nConnectTimeout=7\nPassiveFtp=yes\n"), std::string::npos)
        << config;
    EXPECT_NE(info(pid)["args"].find(" -g http://127.0.0.1:9/upd"), std::string::npos);

    std::vector<Scheduler::Task> stops = stopTasks();
    ASSERT_EQ(1u, stops.size());
    const ipc::Value& record = stops[0].info.member("taskinfo");
    // Without an odsid, the uid, the stop type and the start time are what name the run to end.
    EXPECT_EQ(5, record.size());
    EXPECT_EQ(first, record.member(Scheduler::STOPPED_TASK).as<int>());
    EXPECT_EQ(0, record.member("uid").as<int>());
    EXPECT_EQ(1, record.member("stop_type").as<int>());
    EXPECT_EQ(static_cast<long>(MINUTE), record.member("start_time").as<long>());
    EXPECT_EQ(2, record.member("type").as<int>());

    // A second task while the run goes on: nothing new, its id and its limit.
    now = MINUTE + 10;
    ASSERT_EQ("", call(0, "sched-exec", {ipc::Value(second)}).error);
    dispatcher->beatSchedule(now);
    EXPECT_EQ(pid, dispatcher->updateState.pid);
    EXPECT_EQ(second, dispatcher->updateState.schedId);
    EXPECT_EQ(MINUTE, dispatcher->updateState.startTime);
    stops = stopTasks();
    ASSERT_EQ(2u, stops.size());
    // This limit counts from the second request: 10 + 60 = 70. The record still names MINUTE, when
    // the running update began.
    EXPECT_EQ(MINUTE + 70, stops[0].when);
    EXPECT_EQ(static_cast<long>(MINUTE), stops[0].info.member("taskinfo").member("start_time").as<long>());
    EXPECT_EQ(MINUTE + 300, stops[1].when);
    // MINUTE + 70 is not a whole minute, so that stop is carried out by the first walk after it.
    // The first task's stop at MINUTE + 300 remains pending.
    walk(MINUTE + 120);
    ASSERT_TRUE(pump([&] { return ended(pid); }));
    EXPECT_NE(recorded(pid, "out").find("interrupted"), std::string::npos);

    // A newer run is not the one the first task's limit names.
    now = MINUTE + 150;
    ASSERT_EQ("", call(0, "root-updater-start", {options}).error);
    const pid_t newer = dispatcher->updateState.pid;
    ASSERT_GT(newer, 0);
    ASSERT_TRUE(pump([&] { return scannerSaid(newer, "connected"); }));
    // The remaining stop names a start at MINUTE, but this updater started at MINUTE + 150, so the
    // stop is used up without interrupting it.
    walk(MINUTE + 300);
    EXPECT_TRUE(stopTasks().empty());
    // The condition never holds, so this keeps the loop turning for the whole wait and gives a
    // wrong interrupt time to show up in the updater's output.
    pump([] { return false; }, 300);
    EXPECT_EQ(newer, dispatcher->updateState.pid);
    EXPECT_EQ(recorded(newer, "out").find("interrupted"), std::string::npos);
    // The updater would go on waiting for an interrupt, so the test ends it and waits until its
    // child is reaped.
    dispatcher->killUpdater();
    ASSERT_TRUE(pump([&] { return ended(newer); }));
}

}  // namespace
