/*
 * Turns requests about scan tasks into calls on the one MyDispatcher instance, where the tasks
 * live. A call reads its arguments from the request by position, looks a task up by id together
 * with a uid, then acts on it or appends results to the answer. The uid given to that lookup
 * decides whose tasks a request can reach. Refusals leave as ipc::Exception, and where the
 * dispatcher may throw std::runtime_error the method converts it, keeping the text.
 */
#include "scanmethods.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mydispatcher.h"
#include "scannerstart.h"

namespace {

using Task = std::shared_ptr<ODSInfo>;

MyDispatcher& dispatcher() {
    return MyDispatcher::instance();
}

void requireClient(const Response& request, const std::string& error) {
    if (!dispatcher().hasClient(request.uid)) throw ipc::Exception(error);
}

std::string notGui(const Response& request) {
    return std::to_string(request.uid) + " is not GUI";
}

// A miss throws, so callers dereference the result without a null check. The shared pointer also
// keeps the task alive while they work on it.
Task findTask(int id, uid_t uid, const char* error) {
    Task task;
    if (!dispatcher().findUserTask(id, uid, task)) throw ipc::Exception(error);
    return task;
}

// The caller's task named by the int argument 0.
Task callersTask(Response& request, const char* error) {
    return findTask(request[0].as<int>(), request.uid, error);
}

// The task named by argument 0: an int id of the caller's, or a struct
// {"id", "uid"} when uid is taken from it.
Task namedTask(Response& request, bool uidFromStruct, const char* error) {
    const ipc::Value& argument = request[0];
    if (argument.type() != ipc::Value::TYPE_STRUCT) return findTask(argument.as<int>(), request.uid, error);
    const int id = argument.member("id").as<int>();
    // Without uidFromStruct a "uid" member is ignored: ODSGet called by uid 1000 with {"id": 3,
    // "uid": 0} still looks for task 3 of uid 1000.
    const uid_t uid = uidFromStruct ? static_cast<uid_t>(argument.member("uid").as<int>()) : request.uid;
    return findTask(id, uid, error);
}

}  // namespace

void ODSAddTask::call(Response& request, Response& answer) {
    requireClient(request, "Adding ODS-task by you is not allowed");
    OdsSettings settings;
    OdsSettings::fromValue(request[0], settings);
    int id = 0;
    try {
        // Refused before the task is recorded: it could never run.
        if (startAtOnce) requireUsersGroup(request.uid);
        id = dispatcher().addTask(settings, request.uid, request.gid, startAtOnce);
    } catch (const ipc::Exception&) {
        // Handlers are tried in order, so an ipc::Exception leaves unchanged before the conversion
        // below is considered.
        throw;
    } catch (const std::runtime_error& error) {
        throw ipc::Exception(error.what());
    }
    answer.values.push_back(ipc::Value(id));
}

void ODSChangeTask::call(Response& request, Response&) {
    requireClient(request, "Adding ODS-task by you is not allowed");
    Task task = callersTask(request, "No such ODS");
    // All or nothing: a half-read request leaves the settings as they were.
    OdsSettings settings = task->settings;
    OdsSettings::fromValue(request[1], settings);
    try {
        // A throw here skips the assignment at the end, which is what keeps the old settings in
        // force.
        dispatcher().checkTaskBounds(request.uid, settings, task.get());
    } catch (const std::runtime_error& error) {
        throw ipc::Exception(error.what());
    }
    // A scanner already running keeps the config file and paths it was started with. ask_gui, cure
    // and remove_on_curefail are different: ODSHandleAsk reads them from here at the next
    // question, so a change to them takes effect during the run.
    task->settings = settings;
}

void ODSDelTask::call(Response& request, Response&) {
    Task task = callersTask(request, "No such ODS");
    // The schedule entry goes first, then the scanner, and the task itself last, since the two
    // earlier steps still need its uid, id and state. The local pointer keeps the object valid
    // until removeTask returns.
    dispatcher().scheduledTasks.eraseRight(ODSID{task->uid, task->id});
    dispatcher().stopScan(*task);
    dispatcher().removeTask(*task);
}

void ODSStopTask::call(Response& request, Response&) {
    dispatcher().stopScan(*callersTask(request, "No such ODS"));
}

void ODSPauseTask::call(Response& request, Response&) {
    dispatcher().pauseScan(*callersTask(request, "No such ODS"));
}

void ODSContinueTask::call(Response& request, Response&) {
    Task task = callersTask(request, "No such ODS");
    try {
        dispatcher().continueScan(*task);
    } catch (const ipc::Exception&) {
        throw;
    } catch (const std::runtime_error& error) {
        // A scanner that could not be started again.
        throw ipc::Exception(error.what());
    }
}

void ODSCure::call(Response& request, Response&) {
    Task task = callersTask(request, "no such task");
    if (request.values.size() < 3) throw ipc::Exception("Invalid number of arguments");
    // With no open question this does nothing and reports no error. A second answer to the same
    // question ends here too, because the first one has set the state back to RUNNING.
    if (task->state != ODSInfo::ASKING || task->connection == nullptr) return;
    // The two flags take the places that ODSHandleAsk fills with cure and remove_on_curefail when
    // it answers without the user.
    MyDispatcher::answerAskCure(task->connection, request[1].as<bool>(), request[2].as<bool>());
    task->event.values.clear();
    task->state = ODSInfo::RUNNING;
}

void ODSList::call(Response& request, Response& answer) {
    requireClient(request, notGui(request));
    std::vector<int> ids;
    dispatcher().listTasks(request.uid, ids);
    for (int id : ids) answer.values.push_back(ipc::Value(id));
}

void ODSGet::call(Response& request, Response& answer) {
    answer.values.push_back(namedTask(request, false, "no such task")->toValue());
}

void ODSRootGet::call(Response& request, Response& answer) {
    answer.values.push_back(namedTask(request, true, "no such task")->toValue());
}

// Accepts only the struct form, since the uid must be named; ODSRootGet also takes a bare id and
// then uses the caller's uid.
void ODSRootStop::call(Response& request, Response&) {
    const ipc::Value& argument = request[0];
    const int id = argument.member("id").as<int>();
    const uid_t uid = static_cast<uid_t>(argument.member("uid").as<int>());
    dispatcher().stopScan(*findTask(id, uid, "No such ODS"));
}

void ODSRootList::call(Response&, Response& answer) {
    dispatcher().forEachTask([&](const ODSInfo& task) { answer.values.push_back(task.toSummary()); });
}

void ODSListExt::call(Response& request, Response& answer) {
    const std::string key = request[0].as<std::string>();
    requireClient(request, notGui(request));
    std::vector<int> ids;
    dispatcher().listTasks(request.uid, ids);
    for (int id : ids) {
        Task task;
        dispatcher().findUserTask(id, request.uid, task);
        ipc::Value entry{ipc::Struct()};
        entry.insert("id", ipc::Value(id));
        const ipc::Value& ext = task->settings.ext;
        // The key is looked for before it is read, and a task without it still gets an entry. For
        // key "color", with task 1 holding "red" and task 2 holding nothing, the answer is {"id":
        // 1, "ext": "red"} and {"id": 2}.
        if (ext.type() == ipc::Value::TYPE_STRUCT && ext.as<ipc::Struct>().count(key) != 0)
            entry.insert("ext", ext.member(key));
        answer.values.push_back(entry);
    }
}
