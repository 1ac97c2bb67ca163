// The schedule methods through the dispatcher, as control clients of uids
// 0, 1000 and 1001 call them, and the heartbeat that runs due tasks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatcherfixture.h"
#include "middlewaremethods.h"
#include "programsettings.h"
#include "schedulefile.h"
#include "schedsupport.h"

using namespace schedtest;

namespace {

const time_t NOW = 1750000020;  // a whole minute

// Sends requests straight to the dispatcher, with no socket and no poll loop. A started save
// therefore stays in flight until a test finishes it, and due tasks run only when a test calls
// beatSchedule.
class ScheduleMethods : public mwtest::DispatcherTest {
protected:
    ScheduleMethods() {
        MiddlewareSettings::DirToStoreFiles = install.file("state");
        std::filesystem::create_directories(MiddlewareSettings::DirToStoreFiles);
        registerMessageTable(*dispatcher);
        // Stands in for the real executor: it records the id and the parameters of a run, in
        // order, and starts nothing.
        dispatcher->scheduledExecutor = [this](Scheduler::Task& task, bool) {
            runs.push_back(task.id);
            runParams.push_back(task.params);
        };
    }
    // The settings are global, so changes made by a test must not reach the next one.
    ~ScheduleMethods() override { MiddlewareSettings::resetForTests(); }

    // Sends one request as the given uid, with a gid of the same number. The answer comes back
    // framed, and the frame header is cut off before the rest is parsed.
    Response call(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        Response request = message(Response::KIND_REQUEST, name, uid);
        request.gid = uid;
        request.values = values;
        std::string output;
        dispatcher->handleRequest(request, output);
        return Response(output.substr(ipc::kFrameHeaderLength));
    }
    std::string error(uid_t uid, const std::string& name, const std::vector<ipc::Value>& values = {}) {
        return call(uid, name, values).error;
    }
    // Answers the new task's id, or 0 if the answer has no value; ids start at 1, so 0 cannot be
    // mistaken for one.
    int add(uid_t uid, const ipc::Value& spec, int type = 0, const std::string& extKey = "") {
        const Response answer = call(uid, "sched-add", {spec, description(type, extKey, ipc::Value(extKey))});
        EXPECT_EQ("", answer.error);
        return answer.values.empty() ? 0 : answer.values[0].as<int>();
    }
    // Keeps the order of the answer, which the list tests depend on.
    std::vector<int> listed(uid_t uid) {
        std::vector<int> ids;
        for (const ipc::Value& value : call(uid, "sched-list").values) ids.push_back(value.member("id").as<int>());
        return ids;
    }
    // The raw bytes of the schedule file, for comparing before and after; empty if the file does
    // not exist.
    std::string fileText() {
        std::ifstream in(MiddlewareSettings::DirToStoreFiles + "/" + SCHEDULE_FILE_NAME, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A fixed zone and clock give calendar tasks the same next run on any machine.
    ZoneGuard zone{UTC};
    ClockGuard clock{NOW};
    std::vector<int> runs;
    std::vector<ipc::Value> runParams;
};

// A missing argument, another user's task and an unknown id all give the same text, so the answer
// does not tell a client whether an id belongs to someone else.
TEST_F(ScheduleMethods, MissingOrForeignTasksAreNotFound) {
    // One value where fromValue needs two, the spec and the description.
    EXPECT_EQ("Invalid parameters count", error(1000, "sched-add", {calendar(0, 3, -1, -1, -1)}));
    const int id = add(1000, periodic(NOW + 600, 60));
    const struct {
        const char* method;
        const char* text;
    } methods[] = {{"sched-get", "cannot find such id"},
                   {"sched-del", "failed to find such id"},
                   {"sched-change", "failed to find such id"},
                   {"sched-exec", "failed to find such id"}};
    for (const auto& m : methods) {
        EXPECT_EQ(m.text, error(1000, m.method)) << m.method << " without an argument";
        EXPECT_EQ(m.text, error(1001, m.method, {ipc::Value(id)})) << m.method << " of another's task";
        EXPECT_EQ(m.text, error(1000, m.method, {ipc::Value(id + 5)})) << m.method << " of an unknown id";
    }
    // Root reaches the task that uid 1001 was told does not exist.
    EXPECT_EQ("", error(0, "sched-get", {ipc::Value(id)}));
}

TEST_F(ScheduleMethods, GetAnswersTheTaskWithItsDescriptionRootAlsoSeesTheOwner) {
    const int scan = add(1000, calendar(0, 3, -1, -1, -1));
    const int update = add(0, periodic(NOW + 60, 3600), 1);
    const Response own = call(1000, "sched-get", {ipc::Value(scan)});
    ASSERT_EQ(1u, own.values.size());
    // No scan is linked yet: this is the -1 that fromValue puts in for type 0.
    EXPECT_EQ(-1, own.values[0].member("odsid").as<int>());
    EXPECT_EQ(0, own.values[0].member("taskinfo").member("type").as<int>());
    // The owner's uid is in the answer only when root asks.
    EXPECT_EQ(0u, own.values[0].as<ipc::Struct>().count("uid"));
    const Response byRoot = call(0, "sched-get", {ipc::Value(scan)});
    EXPECT_EQ(1000, byRoot.values[0].member("uid").as<int>());
    const Response updateTask = call(0, "sched-get", {ipc::Value(update)});
    EXPECT_EQ(0u, updateTask.values[0].as<ipc::Struct>().count("odsid"));
    EXPECT_EQ(0, updateTask.values[0].member("uid").as<int>());
}

TEST_F(ScheduleMethods, ChangeKeepsIdAndOdsidRefilesByTimeAndRootTakesTheTaskOver) {
    const int id = add(1000, periodic(NOW + 60, 60));
    Scheduler::Task task;
    ASSERT_TRUE(dispatcher->scheduler.get(id, task));
    // Put in by hand so that the change below has a value to keep; a task built anew by fromValue
    // would have -1.
    task.info.insert("odsid", 7);
    dispatcher->scheduler.add(task);
    // Without the description as third value the change fails, and the next call still finds the
    // task.
    EXPECT_EQ("Response::operator[] out of range",
              error(1000, "sched-change", {ipc::Value(id), periodic(NOW + 7200, 60)}));
    EXPECT_EQ("", error(1000, "sched-change", {ipc::Value(id), periodic(NOW + 7200, 600), description(0)}));
    ASSERT_TRUE(dispatcher->scheduler.get(id, task));
    EXPECT_EQ(NOW + 7200, task.when);
    EXPECT_EQ(1u, dispatcher->scheduler.pool.count(NOW + 7200));
    // The old slot must be empty, or the task would also run at its former time.
    EXPECT_EQ(0u, dispatcher->scheduler.pool.count(NOW + 60));
    EXPECT_EQ(7, task.info.member("odsid").as<int>());
    // Alternative 1 is the period; a calendar task would make this throw.
    EXPECT_EQ(600, std::get<1>(task.every));

    // A change by root makes root the owner, so the user who created the task no longer finds or
    // lists it.
    EXPECT_EQ("", error(0, "sched-change", {ipc::Value(id), periodic(NOW + 60, 60), description(0)}));
    EXPECT_EQ("cannot find such id", error(1000, "sched-get", {ipc::Value(id)}));
    ASSERT_TRUE(dispatcher->scheduler.get(id, task));
    EXPECT_EQ(0, task.uid());
    EXPECT_TRUE(listed(1000).empty());
    EXPECT_EQ((std::vector<int>{id}), listed(0));
}

TEST_F(ScheduleMethods, ListsShowOwnTasksByNextRunAndExtWherePresent) {
    const int later = add(1000, periodic(NOW + 7200, 60), 0, "k");
    const int other = add(1001, periodic(NOW + 60, 60));
    const int sooner = add(1000, periodic(NOW + 600, 60));
    const int update = add(0, periodic(NOW + 30, 60), 1);
    // Sorted by next run, not by id: the task at NOW + 600 comes before the older one at NOW +
    // 7200. Root sees all four, beginning with its own at NOW + 30.
    EXPECT_EQ((std::vector<int>{sooner, later}), listed(1000));
    EXPECT_EQ((std::vector<int>{update, other, sooner, later}), listed(0));
    const Response ext = call(1000, "sched-list-ext", {ipc::Value("k")});
    ASSERT_EQ(2u, ext.values.size());
    // The sooner task was added with an empty key and has no "k", so its entry carries no "ext" at
    // all; only the second entry does.
    EXPECT_EQ(0u, ext.values[0].as<ipc::Struct>().count("ext"));
    EXPECT_EQ("k", ext.values[1].member("ext").as<std::string>());
}

TEST_F(ScheduleMethods, DeletingAPairedTaskDropsBothLinksAndLeavesItsScan) {
    const int id = add(1000, periodic(NOW + 60, 60));
    dispatcher->registerClient(1000, nullptr);
    const int scan = dispatcher->addTask(OdsSettings(), 1000, 1000, false);
    // Links the scheduled task, on the left, to the scan it is taken to have started, on the
    // right.
    dispatcher->scheduledTasks.insert(id, ODSID{1000, scan});
    EXPECT_EQ("", error(1000, "sched-del", {ipc::Value(id)}));
    int left = 0;
    ODSID right{0, 0};
    // Both directions are looked up, since a link left on one side would still tie the scan to a
    // deleted task.
    EXPECT_FALSE(dispatcher->scheduledTasks.findRight(id, right));
    EXPECT_FALSE(dispatcher->scheduledTasks.findLeft(ODSID{1000, scan}, left));
    std::shared_ptr<ODSInfo> task;
    // Deleting the schedule entry does not delete the scan it had been linked to.
    EXPECT_TRUE(dispatcher->findUserTask(scan, 1000, task));
    EXPECT_TRUE(listed(1000).empty());
}

TEST_F(ScheduleMethods, AUsersThousandAndFirstTaskIsRefused) {
    for (int i = 0; i < Scheduler::MAX_TASKS_PER_USER; ++i) {
        Scheduler::Task task;
        Scheduler::Task::fromValue({periodic(NOW + i, 60), description(0)}, 1000, 1000, task);
        // Filled directly in the pool; only the request that goes over the limit has to pass
        // through the dispatcher.
        dispatcher->scheduler.add(task);
    }
    EXPECT_EQ("too many scheduled tasks", error(1000, "sched-add", {periodic(NOW, 60), description(0)}));
    EXPECT_EQ("", error(1001, "sched-add", {periodic(NOW, 60), description(0)}));
}

// A task too long for the file is refused by "sched-add" and "sched-change"
// alike, whoever asks, and a refused change leaves the task as it was.
TEST_F(ScheduleMethods, ATaskLongerThanTheFileTakesIsRefusedWithTheReason) {
    // The 5,000 characters of text alone exceed this. Both root and a user are tried, because root
    // is exempt from the limits on number and total size but not from this one.
    MiddlewareSettings::MaxSchedTaskBytes = 4096;
    const ipc::Value longTask = description(0, "k", ipc::Value(std::string(5000, 'x')));
    for (uid_t uid : {0u, 1000u}) {
        SCOPED_TRACE(uid);
        const std::string refused = error(uid, "sched-add", {periodic(NOW + 60, 60), longTask});
        // A match at position 0 means the text starts with these words; the size itself is left
        // open.
        EXPECT_EQ(0u, refused.rfind("scheduled task too large: it takes ", 0)) << refused;
        EXPECT_NE(std::string::npos, refused.find(" bytes, a task may take at most 4096")) << refused;
        const int id = add(uid, periodic(NOW + 60, 60));
        const std::string changed = error(uid, "sched-change", {ipc::Value(id), periodic(NOW + 120, 60), longTask});
        EXPECT_EQ(0u, changed.rfind("scheduled task too large: it takes ", 0)) << changed;
        Scheduler::Task kept;
        ASSERT_TRUE(dispatcher->scheduler.get(id, kept));
        // Still NOW + 60 and not NOW + 120: the size is checked before the stored task is
        // replaced.
        EXPECT_EQ(NOW + 60, kept.when);
    }
}

TEST_F(ScheduleMethods, SavesFollowChangesAndCoalesce) {
    const int first = add(1000, periodic(NOW + 600, 60));
    EXPECT_NE(nullptr, dispatcher->scheduleSaver) << "the first save is in flight";
    // The first writer has not finished, so saveScheduler keeps this text, which holds both tasks,
    // in the waiting slot.
    const int second = add(1000, periodic(NOW + 60, 60));
    EXPECT_TRUE(dispatcher->schedulePending) << "the second text waits";
    // Finishes the first writer, then writes the waiting text over it, which is why the file ends
    // up with two tasks.
    dispatcher->finishStateWrites();
    EXPECT_EQ(nullptr, dispatcher->scheduleSaver);
    EXPECT_FALSE(dispatcher->schedulePending);
    Scheduler loaded;
    const std::string path = MiddlewareSettings::DirToStoreFiles + "/" + SCHEDULE_FILE_NAME;
    // An empty line means that the loader had nothing to report.
    EXPECT_EQ("", loadSchedulerFile(path, loaded, 1 << 20));
    EXPECT_EQ(2u, loaded.size());
    Scheduler::Task task;
    EXPECT_TRUE(loaded.get(first, task));
    EXPECT_TRUE(loaded.get(second, task));
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);
    EXPECT_EQ(::geteuid(), info.st_uid);
}

TEST_F(ScheduleMethods, ExecRunsOnceAtTheNextPassWithTheLastValueAndWritesNothing) {
    const int id = add(1000, periodic(NOW + 3600, 60));
    // Clears the save started by the add, so a writer seen later could only come from sched-exec.
    dispatcher->finishStateWrites();
    const std::string saved = fileText();
    EXPECT_EQ("", error(1000, "sched-exec", {ipc::Value(id), ipc::Value("one")}));
    // Marked twice before a pass, the id is in the due set once, and the later value replaces the
    // earlier one.
    EXPECT_EQ("", error(1000, "sched-exec", {ipc::Value(id), ipc::Value("two")}));
    EXPECT_EQ(nullptr, dispatcher->scheduleSaver);
    EXPECT_FALSE(dispatcher->schedulePending);
    // Not a whole minute, so no walk takes place and only the marked id can run.
    dispatcher->beatSchedule(NOW + 17);
    EXPECT_EQ((std::vector<int>{id}), runs);
    EXPECT_EQ("two", runParams[0].as<std::string>());
    EXPECT_TRUE(dispatcher->dueTaskIds.empty());
    Scheduler::Task task;
    ASSERT_TRUE(dispatcher->scheduler.get(id, task));
    EXPECT_EQ(NOW + 3600, task.when) << "the next regular run stays";
    EXPECT_EQ(saved, fileText());
}

TEST_F(ScheduleMethods, OneWalkPerWholeMinuteAndASaveAfterAWalkThatRan) {
    // Three minutes late: after its first run the task is re-armed to NOW - 120 and is still due.
    // Only the remembered minute keeps the second pass at NOW from running it again.
    const int id = add(1000, periodic(NOW - 3 * 60, 60));
    // Ends the save from the add, so the writer checked below must come from the walk.
    dispatcher->finishStateWrites();
    dispatcher->beatSchedule(NOW + 1);  // not a whole minute
    EXPECT_TRUE(runs.empty());
    dispatcher->beatSchedule(NOW);
    dispatcher->beatSchedule(NOW);  // a second pass in the same second
    EXPECT_EQ((std::vector<int>{id}), runs);
    EXPECT_NE(nullptr, dispatcher->scheduleSaver) << "the re-armed time is saved";
    // The walk goes by the clock and the pass by its argument, so both move on to the next minute.
    clock.set(NOW + 60);
    dispatcher->beatSchedule(NOW + 60);
    EXPECT_EQ((std::vector<int>{id, id}), runs);
}

}  // namespace
