#include "scheduledrun.h"

#include <sys/types.h>

#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "mydispatcher.h"
#include "scanmethods.h"
#include "updatemethods.h"

namespace {

const int TYPE_SCAN = 0;
const int TYPE_UPDATE = 1;
const int TYPE_STOP = 2;

MyDispatcher& dispatcher() {
    return MyDispatcher::instance();
}

// The scanner start's own refusals reach the owner with their text, as the
// answer of "ods-add" gives them.
void continueScanOf(ODSInfo& scan) {
    try {
        dispatcher().continueScan(scan);
    } catch (const ipc::Exception&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw ipc::Exception(error.what());
    }
}

// Makes the owner's scan task hold the task's settings: the one an earlier
// run made, or a new one. Gives its id, also left in the task's "odsid".
int prepareScan(Scheduler::Task& task, uid_t owner, const Response& request, Response& answer) {
    MyDispatcher& d = dispatcher();
    ODSID paired;
    if (d.scheduledTasks.findRight(task.id, paired) && paired.uid == owner) {
        Response change(request);
        change.values.insert(change.values.begin(), ipc::Value(paired.id));
        ODSChangeTask().call(change, answer);
        task.info.insert("odsid", paired.id);
        return paired.id;
    }
    // A scan of another user (the task changed hands) is not this owner's
    // to change or restart: the pair goes and the owner gets a scan task.
    d.scheduledTasks.eraseLeft(task.id);
    Response added(request);
    ODSAddTask(false).call(added, answer);
    const int id = answer[0].as<int>();
    task.info.insert("odsid", id);
    d.scheduledTasks.insert(task.id, ODSID{owner, id});
    return id;
}

// The time `after` seconds from now; false when time_t cannot hold it (a
// wrapped time would lie in the past and stop the run at once).
bool timeAfter(time_t now, int after, time_t& when) {
    const long long at = static_cast<long long>(now) + after;
    if (at > static_cast<long long>(std::numeric_limits<time_t>::max())) return false;
    when = static_cast<time_t>(at);
    return true;
}

// The one-shot task that ends this run when its time has come.
void addStopTask(const Scheduler::Task& task, ipc::Value stopRecord, int stopAfter) {
    time_t when = 0;
    if (!timeAfter(MyDispatcher::clock(), stopAfter, when)) return;
    stopRecord.insert("type", TYPE_STOP);
    stopRecord.insert(Scheduler::STOPPED_TASK, task.id);
    Scheduler::Task stop;
    stop.when = when;
    stop.every = -1;
    stop.info = task.info;
    stop.info.insert("taskinfo", std::move(stopRecord));
    dispatcher().scheduler.add(stop);
}

}  // namespace

void executeScheduledTask(Scheduler::Task& task, bool notify) {
    const uid_t uid = static_cast<uid_t>(task.info.member("uid").as<int>());
    const gid_t gid = static_cast<gid_t>(task.info.member("gid").as<int>());
    MyDispatcher& d = dispatcher();
    try {
        Response answer(Response::KIND_EVENT, "");
        Response request(Response::KIND_REQUEST, "");
        Response notice(Response::KIND_EVENT, "sched-start");
        ipc::Value startRecord{ipc::Struct()};
        ipc::Value stopRecord{ipc::Struct()};
        // A copy: the run changes the task's "odsid" beside it.
        const ipc::Value description = task.info.member("taskinfo");
        const int type = description.member("type").as<int>();
        stopRecord.insert("uid", static_cast<int>(uid));
        stopRecord.insert("stop_type", type);
        startRecord.insert("stop_type", type);
        startRecord.insert("type", type);
        startRecord.insert("time", static_cast<long>(MyDispatcher::clock()));
        // A stop task carries its stop record in place of a run's settings.
        if (type == TYPE_STOP) {
            stopScheduledScan(description);
            return;
        }
        request.values.push_back(description.member("task"));
        request.uid = uid;
        request.gid = gid;
        notice.values.push_back(ipc::Value(task.id));
        const auto tellStart = [&] {
            if (!notify) return;
            notice.values.push_back(startRecord);
            // An empty value is not written: the notice then has two values.
            notice.values.push_back(task.params);
            d.sendToUser(uid, notice);
        };

        if (type == TYPE_UPDATE) {
            UPDStart().call(request, answer);
            tellStart();
            d.updateState.schedId = task.id;
            stopRecord.insert("start_time", static_cast<long>(d.updateState.startTime));
        } else if (type == TYPE_SCAN) {
            const int odsid = prepareScan(task, uid, request, answer);
            startRecord.insert("odsid", task.info.member("odsid"));
            tellStart();
            std::shared_ptr<ODSInfo> scan;
            if (!d.findUserTask(odsid, uid, scan)) {
                std::cout << "no ods after adding by scheduller" << std::endl;
            } else {
                continueScanOf(*scan);
                stopRecord.insert("start_time", static_cast<long>(scan->start_time));
                stopRecord.insert("odsid", task.info.member("odsid"));
            }
        } else {
            throw ipc::Exception("Invalid taskid");
        }

        const int stopAfter = description.member("stop_after").as<int>();
        if (stopAfter > 0) addStopTask(task, stopRecord, stopAfter);
        task.params = ipc::Value();
    } catch (const ipc::Exception& error) {
        if (notify) d.sendToUser(uid, Response(Response::KIND_EVENT, "sched-error", error.what()));
    } catch (...) {
        if (notify)
            d.sendToUser(uid, Response(Response::KIND_EVENT, "sched-error",
                                       "unknown exception during starting event"));
    }
}

void stopScheduledScan(const ipc::Value& stopRecord) {
    MyDispatcher& d = dispatcher();
    const long start = stopRecord.member("start_time").as<long>();
    const int type = stopRecord.member("stop_type").as<int>();
    if (type == TYPE_UPDATE) {
        if (start == static_cast<long>(d.updateState.startTime)) d.killUpdater();
    } else if (type == TYPE_SCAN) {
        const int odsid = stopRecord.member("odsid").as<int>();
        const uid_t uid = static_cast<uid_t>(stopRecord.member("uid").as<int>());
        std::shared_ptr<ODSInfo> scan;
        if (d.findUserTask(odsid, uid, scan) && static_cast<long>(scan->start_time) == start)
            d.stopScan(*scan);
    }
}
