// The message forms of a scheduled task: what "sched-add" accepts and
// refuses, the answer form, and the listers of "sched-list(-ext)".
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "ipc/response.h"
#include "listers.h"
#include "scheduler.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

// Turns sched-add arguments into tasks with Scheduler::Task::fromValue and checks the refusals,
// the resulting fields and the answer form made by toValue. A derived fixture then runs the
// sched-list helpers over a hand-made list of tasks, with no Scheduler involved. Zone and clock
// are fixed at 09:00 on 14 May 2025, because a calendar task without a start of its own takes its
// first run from the current time.
class TaskForms : public ::testing::Test {
protected:
    ZoneGuard zone{CET};
    // Must stay after the zone: members are set up in order of declaration, and local() converts
    // the date in the zone then in force.
    ClockGuard clock{local(2025, 5, 14, 9, 0)};

    static Scheduler::Task make(const std::vector<ipc::Value>& arguments, int uid = 1000, int gid = 100) {
        Scheduler::Task task;
        Scheduler::Task::fromValue(arguments, uid, gid, task);
        return task;
    }
    // Returns the error text, or "accepted" when nothing was thrown. Just ipc::Exception is
    // caught, so an exception of another type would fail the test instead of being compared.
    static std::string refusal(const std::vector<ipc::Value>& arguments, int uid) {
        try {
            make(arguments, uid);
        } catch (const ipc::Exception& error) {
            return error.what();
        }
        return "accepted";
    }
};

TEST_F(TaskForms, RefusedArgumentsNameTheirFault) {
    ipc::Value badHour = calendar(0, 24, -1, -1, -1);
    ipc::Value noType{ipc::Struct()};
    // Hour 24 makes the calendar attempt fail, which sends the value on to the periodic attempt.
    // That one needs start as a long and does not widen an int, hence the cast error; "l" is the
    // type name of long.
    ipc::Value intStart = calendar(0, 24, -1, -1, -1);
    intStart.insert("start", 5);
    intStart.insert("period", 60);
    // The two invalid types are tried as root, so their refusal cannot come from the rule that
    // users may not add updates. The last case shows that same rule letting uid 0 through.
    const struct {
        const char* name;
        std::vector<ipc::Value> arguments;
        int uid;
        std::string error;
    } cases[] = {
        {"one argument", {calendar(0, 3, -1, -1, -1)}, 1000, "Invalid parameters count"},
        {"type 2", {calendar(0, 3, -1, -1, -1), description(2)}, 0, "Invalid task type"},
        {"type -1", {calendar(0, 3, -1, -1, -1), description(-1)}, 0, "Invalid task type"},
        {"update from a user", {calendar(0, 3, -1, -1, -1), description(1)}, 1000, "Updater is not allowed"},
        {"no type", {calendar(0, 3, -1, -1, -1), noType}, 1000, "Failed to find key 'type' in Struct"},
        // The calendar's "Invalid time" is swallowed; the periodic attempt speaks.
        {"hour 24 without start", {badHour, description(0)}, 1000, "Failed to find key 'start' in Struct"},
        {"hour 24 with an int start", {intStart, description(0)}, 1000, "Bad typecast into l"},
        {"neither form", {ipc::Value(ipc::Struct()), description(0)}, 1000, "Failed to find key 'start' in Struct"},
        {"update from root", {calendar(0, 3, -1, -1, -1), description(1)}, 0, "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, refusal(c.arguments, c.uid)) << c.name;
}

TEST_F(TaskForms, CalendarWithLongStartRunsFirstAtStart) {
    ipc::Value spec = calendar(0, 3, -1, -1, -1);
    // A long start replaces the computed first run: without it the task would first run on 15 May
    // 2025 at 03:00.
    spec.insert("start", static_cast<long>(local(2030, 1, 2, 3, 0)));
    const Scheduler::Task task = make({spec, description(0)});
    EXPECT_EQ(local(2030, 1, 2, 3, 0), task.when);
    ASSERT_EQ(0u, task.every.index());
    // False marks a fixed field and true a free one, so minute and hour are fixed here and the day
    // of the month is not.
    EXPECT_FALSE(std::get<0>(task.every).min);
    EXPECT_FALSE(std::get<0>(task.every).hour);
    EXPECT_TRUE(std::get<0>(task.every).mday);
}

TEST_F(TaskForms, IntStartIsIgnoredByTheCalendar) {
    ipc::Value spec = calendar(0, 3, -1, -1, -1);
    spec.insert("start", 12345);
    const Scheduler::Task task = make({spec, description(0)});
    // The int start neither counts as a first run nor causes a refusal. At 09:00 today's 03:00 has
    // passed, so the first run is tomorrow's.
    EXPECT_EQ("2025-05-15 03:00 CEST", show(task.when));
}

TEST_F(TaskForms, PeriodicTaskAndItsSingleRunWithPeriodZero) {
    // An hour before the clock's time: a periodic task keeps a past start as its first run instead
    // of moving it forward.
    const time_t start = local(2025, 5, 14, 8, 0);
    Scheduler::Task once = make({periodic(start, 0), description(0)});
    EXPECT_EQ(start, once.when);
    ASSERT_EQ(1u, once.every.index());
    // Period 0 means a single run. Asking for the next one throws a std::string, not an
    // ipc::Exception, which is how "no further run" is told.
    EXPECT_THROW(Scheduler::Task::advanced(once), std::string);

    Scheduler::Task hourly = make({periodic(start, 3600), description(0)});
    // One period is added to the task's own time, 08:00 to 09:00.
    EXPECT_EQ(start + 3600, Scheduler::Task::advanced(hourly).when);
}

TEST_F(TaskForms, InfoHoldsOwnerOdsidOnlyForScansAndACopyOfTheDescription) {
    const ipc::Value scanDescription = description(0, "k", ipc::Value("v"));
    const Scheduler::Task scan = make({calendar(0, 3, -1, -1, -1), scanDescription}, 1000, 100);
    EXPECT_EQ(1000, scan.info.member("uid").as<int>());
    EXPECT_EQ(100, scan.info.member("gid").as<int>());
    EXPECT_EQ(-1, scan.info.member("odsid").as<int>());
    EXPECT_EQ("v", scan.info.member("taskinfo").member("task").member("ext").member("k").as<std::string>());
    // The id stays 0 until a task is added to a scheduler.
    EXPECT_EQ(0, scan.id);
    EXPECT_EQ(ipc::Value::TYPE_EMPTY, scan.params.type());

    const Scheduler::Task update = make({calendar(0, 3, -1, -1, -1), description(1)}, 0, 0);
    EXPECT_EQ(0u, update.info.as<ipc::Struct>().count("odsid"));
    // The four are taskinfo, uid, gid and odsid. The schedule rule is kept in the task's own
    // fields, not in info.
    EXPECT_EQ(4u, scan.info.as<ipc::Struct>().size());
}

TEST_F(TaskForms, AnswerFormOfCalendarAndPeriodicTasks) {
    Scheduler::Task scan = make({calendar(0, 3, -1, -1, -1), description(0)});
    // Set by hand, as no scheduler has numbered this task.
    scan.id = 7;
    const ipc::Value value = Scheduler::Task::toValue(scan);
    EXPECT_EQ(static_cast<long>(scan.when), value.member("when").as<long>());
    EXPECT_EQ(7, value.member("id").as<int>());
    EXPECT_EQ(0, value.member("type").as<int>());
    EXPECT_EQ(-1, value.member("odsid").as<int>());
    const ipc::Value& every = value.member("every");
    // Clients get the any-flags, not the numbers: the fixed 0 and 3 appear as false, and the time
    // itself can be read from "when".
    EXPECT_FALSE(every.member("min").as<bool>());
    EXPECT_FALSE(every.member("hour").as<bool>());
    EXPECT_TRUE(every.member("wday").as<bool>());
    EXPECT_TRUE(every.member("mday").as<bool>());
    EXPECT_TRUE(every.member("month").as<bool>());

    const Scheduler::Task update = make({periodic(1000, 3600), description(1)}, 0);
    const ipc::Value updateValue = Scheduler::Task::toValue(update);
    // For a periodic task "every" is the period in seconds, so a reader must tell an int from a
    // struct.
    EXPECT_EQ(3600, updateValue.member("every").as<int>());
    EXPECT_EQ(1, updateValue.member("type").as<int>());
    EXPECT_EQ(0u, updateValue.as<ipc::Struct>().count("odsid"));
}

class Listers : public TaskForms {
protected:
    void SetUp() override {
        // The set covers an ext under the wanted key (task 1), none at all (tasks 2 and 3), one
        // under another key (task 5), and a stop task whose owner also has visible ones (task 4).
        tasks.push_back(owned(1, 1000, 0, description(0, "k", ipc::Value(5))));
        tasks.push_back(owned(2, 1001, 0, description(0)));
        tasks.push_back(owned(3, 0, 1, description(1)));
        tasks.push_back(owned(4, 1000, 2, description(2)));  // a stop task
        tasks.push_back(owned(5, 1000, 0, description(0, "other", ipc::Value(1))));
    }
    // A stop task cannot be made through fromValue, so type 2 starts as a scan and gets its real
    // description on the next line. Type 1 needs uid 0, or make throws.
    static Scheduler::Task owned(int id, int uid, int type, const ipc::Value& describe) {
        Scheduler::Task task = make({calendar(0, 3, -1, -1, -1), type == 2 ? description(0) : describe}, uid);
        task.info.as<ipc::Struct>()["taskinfo"] = describe;
        task.id = id;
        return task;
    }
    static std::vector<int> ids(const Response& answer) {
        std::vector<int> found;
        for (const ipc::Value& value : answer.values) found.push_back(value.member("id").as<int>());
        return found;
    }
    std::list<Scheduler::Task> tasks;
};

TEST_F(Listers, UsersSeeTheirOwnRootSeesAllStopTasksNever) {
    const struct {
        // Uid 1000 owns tasks 1, 4 and 5 but must not see stop task 4; root gets the other four.
        // Uid 1002 owns nothing and gets an empty list, not an error.
        int uid;
        std::vector<int> ids;
    } cases[] = {{1000, {1, 5}}, {1001, {2}}, {0, {1, 2, 3, 5}}, {1002, {}}};
    for (const auto& c : cases) {
        // A fresh answer for each uid, since the lister puts its entries into the one it is given.
        Response answer(Response::KIND_ANSWER, "sched-list");
        SchedListerHelper lister(answer, c.uid);
        listSchedTasks(tasks.begin(), tasks.end(), lister);
        EXPECT_EQ(c.ids, ids(answer)) << "uid " << c.uid;
    }
}

TEST_F(Listers, ExtIsCopiedWhereTheKeyExistsAndLeftOutSilentlyElsewhere) {
    Response answer(Response::KIND_ANSWER, "sched-list-ext");
    SchedListerExtHelper lister(answer, 0, "k");
    listSchedTasks(tasks.begin(), tasks.end(), lister);
    // Asserted before the entries are indexed below. Uid 0 is used so that ownership hides nothing
    // and the missing ext alone is tested.
    ASSERT_EQ((std::vector<int>{1, 2, 3, 5}), ids(answer));
    EXPECT_EQ(5, answer.values[0].member("ext").as<int>());
    // These entries stay in the list and simply lack the member.
    for (size_t entry = 1; entry < answer.values.size(); ++entry)
        EXPECT_EQ(0u, answer.values[entry].as<ipc::Struct>().count("ext")) << entry;
}

}  // namespace
