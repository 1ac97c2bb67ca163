// The pool: ids, filing by time, the firing walk and its re-arming.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/exception.h"
#include "scheduler.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

const time_t NOW = 1750000020;  // a whole minute

// Builds a task through fromValue, as a request would. Type 1 is forced to uid 0, which fromValue
// demands. Type 2 would be refused there, so it is built as type 0 and its description is replaced
// afterwards.
Scheduler::Task periodicTask(time_t when, int period, int uid = 1000, int type = 0) {
    Scheduler::Task task;
    Scheduler::Task::fromValue({periodic(static_cast<long>(when), period), description(type == 2 ? 0 : type)},
                               type == 1 ? 0 : uid, 100, task);
    if (type == 2) task.info.as<ipc::Struct>()["taskinfo"] = description(2);
    return task;
}

// Records the ids the executor saw, in order.
struct Recorder {
    std::vector<int> ids;
    // The function returned holds a pointer to this recorder, which must outlive the walk.
    Scheduler::Executor executor() {
        return [this](Scheduler::Task& task, bool notify) {
            EXPECT_TRUE(notify);
            ids.push_back(task.id);
        };
    }
};

// With 1 to 3 handed out and 3 removed, the next task gets 4: a freed id is not reused while
// larger ones remain, so a client's old id cannot come to mean another task.
TEST(SchedulerPool, IdsAreNeverHandedOutTwice) {
    Scheduler scheduler;
    EXPECT_EQ(1, scheduler.add(periodicTask(NOW + 600, 60)));
    EXPECT_EQ(2, scheduler.add(periodicTask(NOW + 60, 60)));
    EXPECT_EQ(3, scheduler.add(periodicTask(NOW + 60, 60)));
    scheduler.remove(3);
    EXPECT_EQ(4, scheduler.add(periodicTask(NOW, 60)));
    Scheduler::Task gone;
    EXPECT_FALSE(scheduler.get(3, gone));
    EXPECT_EQ(0u, scheduler.byId.count(3)) << "the id's entry goes with its task";
    Scheduler::Task kept;
    ASSERT_TRUE(scheduler.get(2, kept));
    EXPECT_EQ(NOW + 60, kept.when);
}

TEST(SchedulerPool, ATaskWithAnIdReplacesItsOldEntry) {
    Scheduler scheduler;
    Scheduler::Task task = periodicTask(NOW + 60, 60);
    task.id = scheduler.add(task);
    task.when = NOW + 7200;
    // An add with an id already in the pool moves the task: the old slot goes, the new one holds
    // it, and no new id is used up, so freeId still answers 2.
    EXPECT_EQ(task.id, scheduler.add(task));
    EXPECT_EQ(1u, scheduler.pool.size());
    EXPECT_EQ(1u, scheduler.pool.count(NOW + 7200));
    EXPECT_EQ(2, scheduler.freeId());
}

TEST(SchedulerPool, EqualTimesFireInTheOrderAddedAndRearmAfterTheWalk) {
    ClockGuard clock(NOW);
    Scheduler scheduler;
    Recorder recorder;
    // Added first but due a minute after the clock, so this one stays out of the walk.
    const int late = scheduler.add(periodicTask(NOW + 60, 60));
    const int first = scheduler.add(periodicTask(NOW - 120, 3600));
    const int second = scheduler.add(periodicTask(NOW - 120, 3600));
    // Due exactly at the clock's time, which counts as due.
    const int minute = scheduler.add(periodicTask(NOW, 60));
    EXPECT_EQ(3, scheduler.fireDue(recorder.executor()));
    EXPECT_EQ((std::vector<int>{first, second, minute}), recorder.ids);
    Scheduler::Task task;
    ASSERT_TRUE(scheduler.get(first, task));
    // The next run is counted from the planned time, not from the clock: NOW - 120 + 3600 is NOW +
    // 3480.
    EXPECT_EQ(NOW - 120 + 3600, task.when);
    ASSERT_TRUE(scheduler.get(minute, task));
    EXPECT_EQ(NOW + 60, task.when);
    // Re-armed tasks follow the ones already in their slot.
    std::vector<int> slot;
    for (const auto& filed : scheduler.pool.at(NOW + 60)) slot.push_back(filed.id);
    EXPECT_EQ((std::vector<int>{late, minute}), slot);
    // The walk turns direct filing off while it runs; it has to be on again, or later adds would
    // stay queued.
    EXPECT_TRUE(scheduler.accepting);
}

TEST(SchedulerPool, SlotMinusOneNeverFiresAndHoldsUpNothing) {
    ClockGuard clock(NOW);
    Scheduler scheduler;
    Recorder recorder;
    // -1 sorts before real times, so the walk meets this slot first and must step past it to reach
    // the due task.
    const int never = scheduler.add(periodicTask(-1, 60));
    const int due = scheduler.add(periodicTask(NOW - 60, 0));
    EXPECT_EQ(1, scheduler.fireDue(recorder.executor()));
    EXPECT_EQ((std::vector<int>{due}), recorder.ids);
    Scheduler::Task task;
    EXPECT_TRUE(scheduler.get(never, task));
    EXPECT_FALSE(scheduler.get(due, task)) << "period 0 runs once";
}

TEST(SchedulerPool, ATaskBehindCatchesUpOneRunPerWholeMinute) {
    ClockGuard clock(NOW);
    Scheduler scheduler;
    Recorder recorder;
    // 16,200 seconds late with a period of 3,600. Runs at minutes 0 to 4 move the time to -12600,
    // -9000, -5400, -1800 and then +1800 relative to NOW, so the sixth run comes at 1800 and the
    // one after it falls beyond the hour tested.
    const int id = scheduler.add(periodicTask(NOW - 4 * 3600 - 1800, 3600));
    std::vector<time_t> firedAt;
    for (time_t minute = NOW; minute <= NOW + 3600; minute += 60) {
        // fireDue reads the clock itself, so it has to be moved before each walk.
        clock.set(minute);
        const size_t before = recorder.ids.size();
        scheduler.fireDue(recorder.executor());
        if (recorder.ids.size() > before) firedAt.push_back(minute - NOW);
    }
    EXPECT_EQ((std::vector<time_t>{0, 60, 120, 180, 240, 1800}), firedAt);
    EXPECT_EQ(std::vector<int>(6, id), recorder.ids);
}

TEST(SchedulerPool, TasksAddedDuringAWalkAreQueuedAndPooledBeforeTheRearmedOnes) {
    ClockGuard clock(NOW);
    Scheduler scheduler;
    const int fired = scheduler.add(periodicTask(NOW, 60));
    int during = 0;
    scheduler.fireDue([&](Scheduler::Task&, bool) {
        // During a walk add answers -1, as the task waits in queued and has no id yet. It gets one
        // when the walk ends.
        during = scheduler.add(periodicTask(NOW + 60, 0, 1000, 2));
        EXPECT_EQ(1u, scheduler.queued.size());
    });
    EXPECT_EQ(-1, during);
    EXPECT_TRUE(scheduler.queued.empty());
    std::vector<int> slot;
    for (const auto& filed : scheduler.pool.at(NOW + 60)) slot.push_back(filed.id);
    // The queued task is filed before the re-armed one, so it comes first in their shared slot.
    // Its id is fired + 1, which shows that the -1 was not kept.
    EXPECT_EQ((std::vector<int>{fired + 1, fired}), slot) << "the new task has its own id";
}

TEST(SchedulerPool, AnExecutorFailureIsLoggedTheTaskCountsAsRunAndTheWalkGoesOn) {
    ClockGuard clock(NOW);
    Scheduler scheduler;
    const int first = scheduler.add(periodicTask(NOW, 3600));
    const int second = scheduler.add(periodicTask(NOW, 3600));
    std::vector<int> ran;
    // The first task throws, yet the walk counts 2, goes on to the second and re-arms the first
    // one for an hour later instead of trying it again.
    EXPECT_EQ(2, scheduler.fireDue([&](Scheduler::Task& task, bool) {
        ran.push_back(task.id);
        if (task.id == first) throw std::runtime_error("failed to fork");
    }));
    EXPECT_EQ((std::vector<int>{first, second}), ran);
    Scheduler::Task task;
    ASSERT_TRUE(scheduler.get(first, task));
    EXPECT_EQ(NOW + 3600, task.when);
}

TEST(SchedulerPool, AUserMayHoldAThousandTasksRootAndStopTasksAreNotCounted) {
    Scheduler scheduler;
    // Fills the allowance exactly, with ids 1 to 1000; the next add for this user must throw.
    for (int i = 0; i < Scheduler::MAX_TASKS_PER_USER; ++i) scheduler.add(periodicTask(NOW + i, 60, 1000));
    try {
        scheduler.add(periodicTask(NOW, 60, 1000));
        ADD_FAILURE() << "the 1,001st task was taken";
    } catch (const ipc::Exception& error) {
        EXPECT_STREQ("too many scheduled tasks", error.what());
    }
    // Replacing one of its tasks, another user and root still work.
    Scheduler::Task own;
    ASSERT_TRUE(scheduler.get(5, own));
    // A task with an id replaces itself, so the count stays at 1,000 and the limit does not apply.
    own.when += 1000;
    EXPECT_EQ(5, scheduler.add(own));
    EXPECT_NO_THROW(scheduler.add(periodicTask(NOW, 60, 1001)));
    EXPECT_NO_THROW(scheduler.add(periodicTask(NOW, 60, 0, 1)));
    // A stop for the user whose allowance is full still gets in; otherwise a full schedule could
    // not end its own running tasks.
    EXPECT_NO_THROW(scheduler.add(periodicTask(NOW, 60, 1000, 2)));
    scheduler.remove(5);
    EXPECT_NO_THROW(scheduler.add(periodicTask(NOW, 60, 1000)));
}

TEST(SchedulerPool, IdsStayPositivePastTheLargestIntAndTakeTheLowestFreeOne) {
    Scheduler scheduler;
    // With INT_MAX taken, one more than the largest id would overflow. The search then starts from
    // the bottom: 3 is the first gap, then 5 after 4.
    for (int id : {1, 2, 4, INT_MAX}) {
        Scheduler::Task task = periodicTask(NOW + 60, 60);
        task.id = id;
        ASSERT_EQ(id, scheduler.add(task));
    }
    EXPECT_EQ(3, scheduler.add(periodicTask(NOW + 60, 60)));
    EXPECT_EQ(5, scheduler.add(periodicTask(NOW + 60, 60)));
    scheduler.remove(1);
    // Here a freed id is reused, unlike in the normal case, because no larger one is left.
    EXPECT_EQ(1, scheduler.add(periodicTask(NOW + 60, 60)));
    for (const auto& entry : scheduler.byId) EXPECT_GT(entry.first, 0);
}

TEST(SchedulerPool, AUsersTasksAreBoundInBytesWithTheReasonRootIsNot) {
    Scheduler scheduler;
    // Lowered from its usual value so that a few tasks reach it: three of a little over 20,000
    // bytes fit into 65,536, a fourth would need more than 80,000.
    scheduler.maxBytesPerUser = 64 * 1024;
    const auto large = [](int uid) {
        Scheduler::Task task;
        Scheduler::Task::fromValue(
            {periodic(static_cast<long>(NOW + 60), 60), description(0, "k", ipc::Value(std::string(20000, 'x')))},
            uid, 100, task);
        return task;
    };
    EXPECT_EQ(1, scheduler.add(large(1000)));
    EXPECT_EQ(2, scheduler.add(large(1000)));
    EXPECT_EQ(3, scheduler.add(large(1000)));
    const size_t held = scheduler.bytesOf(1000);
    EXPECT_GT(held, 60000u);
    try {
        scheduler.add(large(1000));
        ADD_FAILURE() << "a fourth task of 20,000 bytes was taken";
    } catch (const ipc::Exception& error) {
        EXPECT_EQ("scheduled tasks too large: a user's tasks may hold at most 65536 bytes", std::string(error.what()));
    }
    EXPECT_EQ(held, scheduler.bytesOf(1000)) << "a refused task holds nothing";
    // Replacing one of them counts the old one out; other users and root go on.
    Scheduler::Task own;
    ASSERT_TRUE(scheduler.get(2, own));
    // Were the old copy still counted, this replacement would be refused like the fourth task. The
    // unchanged sum shows that the old size is taken off first.
    EXPECT_EQ(2, scheduler.add(own));
    EXPECT_EQ(held, scheduler.bytesOf(1000));
    EXPECT_NO_THROW(scheduler.add(large(1001)));
    // More than 100,000 bytes in all, well past the bound, which root does not have.
    for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(scheduler.add(large(0)));
    scheduler.remove(1);
    EXPECT_LT(scheduler.bytesOf(1000), held);
    EXPECT_NO_THROW(scheduler.add(large(1000)));
}

TEST(SchedulerPool, OnePendingStopPerScheduledTaskTheOneOfItsCurrentRun) {
    Scheduler scheduler;
    // A stop names the task it ends and the start time of the run it belongs to; these two decide
    // whether a later stop is a repeat or a replacement. The record takes the place of the
    // description that periodicTask put in.
    const auto stopOf = [](int taskId, long startTime, time_t when) {
        Scheduler::Task stop = periodicTask(when, -1, 1000, 2);
        ipc::Value record{ipc::Struct()};
        record.insert("uid", 1000);
        record.insert("stop_type", 0);
        record.insert("start_time", startTime);
        record.insert("odsid", 3);
        record.insert("type", 2);
        record.insert(Scheduler::STOPPED_TASK, taskId);
        stop.info.insert("taskinfo", record);
        return stop;
    };
    const auto stops = [&scheduler] {
        std::vector<int> found;
        for (const auto& slot : scheduler.pool)
            for (const Scheduler::Task& task : slot.second)
                if (task.type() == 2) found.push_back(task.id);
        return found;
    };
    ASSERT_EQ(1, scheduler.add(periodicTask(NOW + 3600, 3600)));
    const int first = scheduler.add(stopOf(1, NOW, NOW + 600));
    // The same task and start time 100 times over, with times up to NOW + 699: add answers the id
    // of the stop already held and ignores the later time.
    for (int run = 0; run < 100; ++run) EXPECT_EQ(first, scheduler.add(stopOf(1, NOW, NOW + 600 + run)));
    EXPECT_EQ((std::vector<int>{first}), stops()) << "the same run keeps its first stop";
    Scheduler::Task kept;
    ASSERT_TRUE(scheduler.get(first, kept));
    EXPECT_EQ(NOW + 600, kept.when);
    // A new run of the task: its stop replaces the old run's.
    const int second = scheduler.add(stopOf(1, NOW + 100, NOW + 700));
    EXPECT_EQ((std::vector<int>{second}), stops());
    // Another task's stop is its own; a fired stop leaves room for the next.
    ASSERT_EQ(second + 1, scheduler.add(periodicTask(NOW + 3600, 3600)));
    const int other = scheduler.add(stopOf(second + 1, NOW, NOW + 600));
    EXPECT_EQ(2u, stops().size());
    // Late enough for both stops, at NOW + 600 and NOW + 700, while the two hourly tasks at NOW +
    // 3600 stay.
    ClockGuard clock(NOW + 700);
    // An empty executor is allowed: the stops leave the pool though nothing is called.
    scheduler.fireDue(nullptr);
    EXPECT_TRUE(stops().empty());
    // The slot for this task is free again, so the same start time now gives a new stop with a new
    // id.
    EXPECT_NE(other, scheduler.add(stopOf(second + 1, NOW, NOW + 900)));
    EXPECT_EQ(1u, stops().size());
}

}  // namespace
