/*
 * Serves the control clients' schedule requests on the one scheduler that the MyDispatcher
 * singleton holds. Handlers that take a task id go through findOwned, which gives them a copy of
 * the task, so an edit counts only once that copy is passed back to add. Add, delete and change
 * end by saving the schedule, while run-now merely marks an id as due and the lists walk the pool.
 */
#include "schedmethods.h"

#include <algorithm>

#include "listers.h"
#include "mydispatcher.h"
#include "programsettings.h"
#include "schedulefile.h"

namespace {

// A task too long for the schedule file is refused before it is filed, so
// the file always loads whoever made it.
void checkTaskSize(const Scheduler::Task& task) {
    // Both bounds apply, so raising MaxSchedTaskBytes above SCHEDULE_MAX_FRAME gains nothing. The
    // bytes counted include the frame header, which makes this slightly stricter than the test in
    // appendFrames, where the header comes on top.
    const size_t limit = std::min<size_t>(MiddlewareSettings::MaxSchedTaskBytes, SCHEDULE_MAX_FRAME);
    const size_t bytes = scheduleFrameBytes(task);
    if (bytes > limit)
        throw ipc::Exception("scheduled task too large: it takes " + std::to_string(bytes) +
                             " bytes, a task may take at most " + std::to_string(limit));
}

int callerUid(const Response& request) {
    return static_cast<int>(request.uid);
}

// The task named by argument 0 when the caller may see it.
bool findOwned(const Response& request, Scheduler::Task& task) {
    if (request.values.empty()) return false;
    const int id = request[0].as<int>();
    // The task is fetched before its owner is compared, so after a false result the caller must
    // not use what it holds. Each handler throws at once, with the same text for a missing id and
    // for another user's task.
    if (!MyDispatcher::instance().scheduler.get(id, task)) return false;
    const int uid = callerUid(request);
    return uid == 0 || task.uid() == uid;
}

void listTasks(SchedListerHelper& lister) {
    // The pool is keyed by run time, so tasks are listed by next run, with slot -1 ahead of the
    // rest.
    for (const auto& slot : MyDispatcher::instance().scheduler.pool)
        listSchedTasks(slot.second.begin(), slot.second.end(), lister);
}

}  // namespace

void SchedAdd::call(Response& request, Response& answer) {
    Scheduler::Task task;
    Scheduler::Task::fromValue(request.values, callerUid(request), static_cast<int>(request.gid), task);
    checkTaskSize(task);
    MyDispatcher& dispatcher = MyDispatcher::instance();
    answer.values.push_back(ipc::Value(dispatcher.scheduler.add(task)));
    dispatcher.saveScheduler();
}

void SchedGet::call(Response& request, Response& answer) {
    Scheduler::Task task;
    if (!findOwned(request, task)) throw ipc::Exception("cannot find such id");
    ipc::Value value = Scheduler::Task::toValue(task);
    const ipc::Struct& info = task.info.as<ipc::Struct>();
    if (info.count("taskinfo") != 0) value.insert("taskinfo", task.info.member("taskinfo"));
    const int type = task.type();
    if (type == 0) value.insert("odsid", task.info.member("odsid"));
    // The cast turns a negative type into a huge number, so one test refuses all but 0 and 1. A
    // stop task (2) carries its owner's uid, passes findOwned and is turned away here.
    if (static_cast<unsigned>(type) > 1) throw ipc::Exception("cannot find such id");
    if (callerUid(request) == 0) value.insert("uid", task.info.member("uid"));
    answer.values.push_back(std::move(value));
}

void SchedDel::call(Response& request, Response& answer) {
    (void)answer;
    Scheduler::Task task;
    if (!findOwned(request, task)) throw ipc::Exception("failed to find such id");
    MyDispatcher& dispatcher = MyDispatcher::instance();
    // The link to a scan a run started goes; that scan goes on.
    dispatcher.scheduledTasks.eraseLeft(task.id);
    dispatcher.scheduler.remove(task.id);
    dispatcher.saveScheduler();
}

void SchedChange::call(Response& request, Response& answer) {
    (void)answer;
    Scheduler::Task task;
    if (!findOwned(request, task)) throw ipc::Exception("failed to find such id");
    // Dropping the id gives fromValue the layout it expects: [7, when, description] becomes [when,
    // description]. The type is read from the unshifted request, where the description is still
    // argument 2.
    Response rest(request);
    rest.values.erase(rest.values.begin());
    const int type = request[2].member("type").as<int>();
    const int uid = callerUid(request);
    const int gid = static_cast<int>(request.gid);
    if (type == 0) {
        // Read before fromValue refills the task and put back after, so the changed task still
        // names its scan.
        const int odsid = task.info.member("odsid").as<int>();
        Scheduler::Task::fromValue(rest.values, uid, gid, task);
        task.info.insert("odsid", odsid);
    } else {
        Scheduler::Task::fromValue(rest.values, uid, gid, task);
    }
    checkTaskSize(task);
    MyDispatcher& dispatcher = MyDispatcher::instance();
    // fromValue left the id alone, so add replaces the filed task instead of numbering a new one.
    dispatcher.scheduler.add(task);
    dispatcher.saveScheduler();
}

void SchedExec::call(Response& request, Response& answer) {
    (void)answer;
    Scheduler::Task task;
    if (!findOwned(request, task)) throw ipc::Exception("failed to find such id");
    MyDispatcher& dispatcher = MyDispatcher::instance();
    // The extra value rides on the filed task until its run, which sends it in the start notice
    // and then empties it. No save is needed, as the file entry has no place for params.
    if (request.values.size() >= 2) {
        task.params = request[1];
        dispatcher.scheduler.remove(task.id);
        dispatcher.scheduler.add(task);
    }
    dispatcher.dueTaskIds.insert(task.id);
}

void SchedList::call(Response& request, Response& answer) {
    SchedListerHelper lister(answer, callerUid(request));
    listTasks(lister);
}

void SchedListExt::call(Response& request, Response& answer) {
    SchedListerExtHelper lister(answer, callerUid(request), request[0].as<std::string>());
    listTasks(lister);
}

void registerScheduleMethods(ipc::Dispatcher& dispatcher) {
    dispatcher.registerMethod<SchedAdd>("sched-add");
    dispatcher.registerMethod<SchedGet>("sched-get");
    dispatcher.registerMethod<SchedDel>("sched-del");
    dispatcher.registerMethod<SchedChange>("sched-change");
    dispatcher.registerMethod<SchedExec>("sched-exec");
    dispatcher.registerMethod<SchedList>("sched-list");
    dispatcher.registerMethod<SchedListExt>("sched-list-ext");
}
