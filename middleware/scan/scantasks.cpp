// Users' on-demand scan tasks: filing, lookup, the commands that steer a
// task's scanner and the end of a scanner run.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "mydispatcher.h"
#include "programsettings.h"
#include "writesocket.h"

// Rebuilds the question from the newest entry of warned. The values are cleared first, so repeated
// calls never stack entries, and with nothing warned the event is left without values.
void ODSInfo::makeAskEvent() {
    event.values.clear();
    if (!warned.empty()) event.values.push_back(warned.back().toValue());
}

// Clearing the list makes a second call do nothing, so both dropScanner and onScannerReaped can
// call it.
void ODSInfo::removeTempFiles() {
    MyDispatcher& dispatcher = MyDispatcher::instance();
    for (const std::string& path : scanTempFiles) dispatcher.removeTempFile(path);
    scanTempFiles.clear();
}

// The totals start with the new settings as one task, then the user's other tasks are added. The
// task at replaced is skipped by address, so changed settings count in place of the old ones; null
// means a further task. With MaxTasksPerUser - 1 tasks held, one more passes because the count
// equals the limit; the next one throws.
void MyDispatcher::checkTaskBounds(uid_t uid, const OdsSettings& settings, const ODSInfo* replaced) const {
    const ClientInfo* record = client(uid);
    size_t held = settings.byteSize();
    size_t count = 1;
    if (record != nullptr)
        for (const auto& entry : record->tasks) {
            if (entry.second.get() == replaced) continue;
            held += entry.second->settings.byteSize();
            ++count;
        }
    if (count > MiddlewareSettings::MaxTasksPerUser)
        throw std::runtime_error("Too many ODS-tasks: a user may keep at most " +
                                 std::to_string(MiddlewareSettings::MaxTasksPerUser));
    if (held > MiddlewareSettings::MaxTaskBytesPerUser)
        throw std::runtime_error("ODS-task settings too large: a user's tasks may hold at most " +
                                 std::to_string(MiddlewareSettings::MaxTaskBytesPerUser) + " bytes");
}

// The bounds are checked before anything is filed, but the scanner is started after. If
// startScanner throws, the caller gets no id, yet the task stays in the user's list.
int MyDispatcher::addTask(const OdsSettings& settings, uid_t uid, gid_t gid, bool start) {
    // A request past a bound keeps nothing.
    checkTaskBounds(uid, settings, nullptr);
    if (start) checkScannerBounds(uid);
    auto task = std::make_shared<ODSInfo>();
    task->settings = settings;
    task->state = ODSInfo::STOPPED;
    const time_t now = clock();
    task->start_time = task->finish_time = task->current.started = now;
    task->uid = uid;
    task->gid = gid;
    std::map<int, std::shared_ptr<ODSInfo>>& tasks = clients[uid].tasks;
    // One past the highest id, so gaps are not refilled: ids 0 and 2 give 3. Only when the highest
    // task is removed does its id come up again.
    task->id = tasks.empty() ? 0 : tasks.rbegin()->first + 1;
    tasks[task->id] = task;
    if (start) startScanner(*task);
    return task->id;
}

void MyDispatcher::listTasks(uid_t uid, std::vector<int>& ids) const {
    const ClientInfo* record = client(uid);
    if (record == nullptr) return;
    for (const auto& entry : record->tasks) ids.push_back(entry.first);
}

// Drops only the user's hold on the task. An entry in tasksByPid still keeps it alive; without
// one, and with no shared pointer at the caller, the object behind task is gone after this call.
void MyDispatcher::removeTask(const ODSInfo& task) {
    auto found = clients.find(task.uid);
    if (found != clients.end()) found->second.tasks.erase(task.id);
}

bool MyDispatcher::findUserTask(int id, uid_t uid, std::shared_ptr<ODSInfo>& task) const {
    const ClientInfo* record = client(uid);
    if (record == nullptr) return false;
    auto found = record->tasks.find(id);
    if (found == record->tasks.end()) return false;
    task = found->second;
    return true;
}

void MyDispatcher::forEachTask(const std::function<void(const ODSInfo&)>& visit) const {
    for (const auto& client : clients)
        for (const auto& task : client.second.tasks) visit(*task.second);
}

bool MyDispatcher::findTaskByPid(pid_t pid, std::shared_ptr<ODSInfo>& task) const {
    auto found = tasksByPid.find(pid);
    if (found == tasksByPid.end()) return false;
    task = found->second;
    return true;
}

// A null connection swallows the message, so a caller that has to report failure must test the
// connection itself.
void MyDispatcher::sendCommand(WriteSocket* connection, const Response& message) {
    if (connection == nullptr) return;
    std::string frame;
    message.toFrame(frame);
    connection->send(frame);
}

void MyDispatcher::answerAskCure(WriteSocket* connection, bool cure, bool removeOnCureFail) {
    Response answer(Response::KIND_ANSWER, "scanner_ask_cure");
    answer.values.push_back(ipc::Value(cure));
    answer.values.push_back(ipc::Value(removeOnCureFail));
    sendCommand(connection, answer);
}

// Once the pid is out of tasksByPid, onScannerGone and onScannerReaped find no task for it, so a
// deliberate stop sends the owner no event when the process ends. The files must therefore be
// removed here.
void MyDispatcher::dropScanner(ODSInfo& task) {
    task.removeTempFiles();
    tasksByPid.erase(task.pid);
    // Its connection may outlive this moment: nothing of the task points at it.
    task.connection = nullptr;
    reapList.push_back(ChildProcess{clock(), task.pid, ExitCallback()});
}

// PAUSED and ASKING are first brought to RUNNING and the call then repeats itself, so the scanner
// receives scanner_continue or a false/false cure answer ahead of scanner_stop. The result is 0
// only for a RUNNING task without a connection.
int MyDispatcher::stopScan(ODSInfo& task) {
    switch (task.state) {
        case ODSInfo::PAUSED:
            continueScan(task);
            return stopScan(task);
        case ODSInfo::ASKING:
            answerAskCure(task.connection, false, false);
            task.state = ODSInfo::RUNNING;
            return stopScan(task);
        case ODSInfo::RUNNING:
            if (task.connection == nullptr) return 0;
            sendCommand(task.connection, Response(Response::KIND_EVENT, "scanner_stop"));
            task.state = ODSInfo::STOPPED;
            dropScanner(task);
            return 1;
        default:
            // A scanner that has not connected cannot be told yet, so the wish is noted in the
            // task. STOPPED and FINISHED tasks land here too.
            task.requested = ODSInfo::REQUEST_STOP;
            return 1;
    }
}

int MyDispatcher::pauseScan(ODSInfo& task) {
    switch (task.state) {
        case ODSInfo::RUNNING:
            if (task.connection == nullptr) return 0;
            sendCommand(task.connection, Response(Response::KIND_EVENT, "scanner_pause"));
            task.state = ODSInfo::PAUSED;
            return 1;
        case ODSInfo::PAUSED:
        case ODSInfo::ASKING:
        case ODSInfo::STOPPED:
            return 0;
        default:
            task.requested = ODSInfo::REQUEST_PAUSE;
            return 1;
    }
}

int MyDispatcher::continueScan(ODSInfo& task) {
    switch (task.state) {
        case ODSInfo::PAUSED:
            sendCommand(task.connection, Response(Response::KIND_EVENT, "scanner_continue"));
            task.state = ODSInfo::RUNNING;
            return 1;
        case ODSInfo::NOT_CONNECTED:
            // Replaces a stop or pause requested earlier while the scanner was still unconnected.
            task.requested = ODSInfo::REQUEST_RUN;
            return 1;
        case ODSInfo::FINISHED:
        case ODSInfo::STOPPED:
            startScanner(task);
            return 1;
        default:
            return 0;
    }
}

// The finished flag separates an orderly end from a death. The tasksByPid entry is left in place
// because onScannerReaped still needs it to find the task and remove its temporary files.
void MyDispatcher::onScannerGone(pid_t pid) {
    std::shared_ptr<ODSInfo> task;
    if (!findTaskByPid(pid, task)) return;
    Response event(Response::KIND_EVENT, "scanner_completed");
    if (task->finished) {
        if (task->state == ODSInfo::STOPPED) {
            event.name = "scanner_stopped";
        } else {
            task->state = ODSInfo::FINISHED;
        }
    } else {
        event.name = "scanner_error";
        event.values.push_back(ipc::Value("Process suddenly died"));
        task->state = ODSInfo::STOPPED;
    }
    event.values.push_back(ipc::Value(task->id));
    notifyOwner(*task, event);
    task->connection = nullptr;
    task->finish_time = clock();
    reapList.push_back(ChildProcess{clock(), pid, ExitCallback()});
}

void MyDispatcher::onScannerReaped(pid_t pid) {
    auto found = tasksByPid.find(pid);
    if (found == tasksByPid.end()) return;
    std::shared_ptr<ODSInfo> task = found->second;
    // The shared pointer was copied first, so the task outlives the erased entry. Example: a task
    // ran as pid 50 and now runs as 60; reaping 50 removes its entry and then leaves the files of
    // 60 alone.
    tasksByPid.erase(found);
    // A task started again before its earlier scanner was reaped belongs to
    // the new run: its files and its state are not this scanner's.
    if (task->pid != pid) return;
    task->removeTempFiles();
    if (task->state == ODSInfo::NOT_CONNECTED) {
        task->state = ODSInfo::STOPPED;
        Response event(Response::KIND_EVENT, "scanner_error");
        event.values.push_back(ipc::Value("scanner has been stopped without connection to middleware"));
        notifyOwner(*task, event);
    }
}
