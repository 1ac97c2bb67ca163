/*
 * Keeps the daemon's records of clients, connections, scan tasks and child processes. Each
 * accepted connection gets a role, which decides the clean-up in onConnectionClosed(). Messages
 * for clients wait in a queue per uid until popQueued() frames them. Each turn of the poll loop
 * calls onLoop(), which collects ended children and then runs the heartbeats.
 */
#include "mydispatcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "clock.h"
#include "masterxml.h"
#include "programsettings.h"
#include "schedulestate.h"
#include "textutils.h"
#include "writesocket.h"

MyDispatcher* MyDispatcher::s_Instance = nullptr;

// A reference, not a copy: assigning to it also changes the time for other readers of
// middlewareClock.
std::function<time_t()>& MyDispatcher::clock = middlewareClock;

MyDispatcher& MyDispatcher::create() {
    if (s_Instance == nullptr) {
        // Published before the schedule is loaded, so a call to create() during the load gets this
        // object and not a second one.
        s_Instance = new MyDispatcher();
        s_Instance->loadSchedulerFile();
    }
    return *s_Instance;
}

void MyDispatcher::setInstanceForTests(MyDispatcher* dispatcher) {
    // Ownership stays with the caller.
    s_Instance = dispatcher;
}

MyDispatcher::MyDispatcher() {
    scheduler.maxBytesPerUser = MiddlewareSettings::MaxSchedBytesPerUser;
    addHeartBeat(std::make_shared<SchedullerHeartBeat>(*this));
}

MyDispatcher::~MyDispatcher() {
    // A dispatcher that is not the published one must leave the pointer alone.
    if (s_Instance == this) s_Instance = nullptr;
}

bool MyDispatcher::registerClient(uid_t uid, WriteSocket* connection) {
    auto found = clients.find(uid);
    // One attached connection per uid. A record left by detachClient() is taken up again together
    // with its tasks.
    if (found != clients.end() && found->second.attached) return false;
    ClientInfo& record = clients[uid];
    record.attached = true;
    roles[connection] = ROLE_CLIENT;
    // Questions still open are sent again, since those queued for an earlier connection were
    // cleared when it closed.
    for (auto& entry : record.tasks)
        if (entry.second->state == ODSInfo::ASKING) notifyOwner(*entry.second, entry.second->event);
    return true;
}

void MyDispatcher::detachClient(uid_t uid) {
    auto found = clients.find(uid);
    if (found == clients.end()) return;
    found->second.attached = false;
    // m_Queued is the total over all clients' queues, so it drops by the whole length before the
    // queue is cleared. The record and its tasks stay for a later connection.
    m_Queued -= found->second.queue.size();
    found->second.queue.clear();
}

const MyDispatcher::ClientInfo* MyDispatcher::client(uid_t uid) const {
    auto found = clients.find(uid);
    return found == clients.end() ? nullptr : &found->second;
}

void MyDispatcher::enqueue(ClientInfo& client, const Response& message) {
    // At the limit the oldest message makes room, so a client that does not read cannot grow its
    // queue without end, and the newest message is kept.
    if (client.queue.size() >= MAX_QUEUED_MESSAGES) {
        client.queue.pop_front();
        --m_Queued;
    }
    client.queue.push_back(message);
    ++m_Queued;
}

void MyDispatcher::popQueued(uid_t uid, std::string& output) {
    auto found = clients.find(uid);
    if (found == clients.end()) return;
    std::list<Response>& queue = found->second.queue;
    // Appends at most one frame per call; output stays as it was when nothing can be sent.
    while (!queue.empty()) {
        std::string frame;
        try {
            queue.front().toFrame(frame);
        } catch (const ipc::Exception&) {
            frame.clear();  // a value XML cannot carry: that message alone is lost
        }
        queue.pop_front();
        --m_Queued;
        if (!frame.empty()) {
            output += frame;
            return;
        }
    }
}

void MyDispatcher::sendToUser(uid_t uid, const Response& message) {
    auto found = clients.find(uid);
    if (found != clients.end() && found->second.attached) enqueue(found->second, message);
}

void MyDispatcher::broadcast(const Response& message) {
    for (auto& entry : clients)
        if (entry.second.attached) enqueue(entry.second, message);
}

void MyDispatcher::notifyOwner(const ODSInfo& task, const Response& message) {
    auto found = clients.find(task.uid);
    if (found == clients.end() || !found->second.attached) return;
    // Works on a copy because the caller's message, often the task's own event, must not collect
    // another id and progress at each sending.
    Response copy(message);
    copy.values.push_back(ipc::Value(task.id));
    copy.values.push_back(ipc::Value(task.progress()));
    enqueue(found->second, copy);
}

void MyDispatcher::onMonitorConnect(WriteSocket* connection, pid_t pid) {
    // Tested before the insert, so clients hear only of the first monitor connection, not of
    // further ones.
    if (monitorConnections.empty()) broadcast(Response(Response::KIND_EVENT, "monitor_connected"));
    monitorConnections.insert(connection);
    if (pid > 0) monitorPids[connection] = pid;
    roles[connection] = ROLE_MONITOR;
}

bool MyDispatcher::isMonitorPid(pid_t pid) const {
    if (pid <= 0) return false;
    for (const auto& entry : monitorPids)
        if (entry.second == pid) return true;
    return false;
}

bool MyDispatcher::acceptUpdater(pid_t pid, WriteSocket* connection) {
    if (pid <= 0 || pid != updateState.pid) return false;
    roles[connection] = ROLE_UPDATER;
    // Off the watch list, the updater is no longer subject to the time limit in checkChild().
    watchList.remove_if([pid](const ChildProcess& child) { return child.pid == pid; });
    return true;
}

// Returns -1 for a pid without a task, 1 when the task was already asked to stop, and 0 when the
// scanner is taken on.
int MyDispatcher::acceptScanner(pid_t pid, WriteSocket* connection) {
    auto found = tasksByPid.find(pid);
    if (found == tasksByPid.end()) return -1;
    // A shared pointer of its own keeps the task alive even if its map entry is removed below.
    std::shared_ptr<ODSInfo> task = found->second;
    watchList.remove_if([pid](const ChildProcess& child) { return child.pid == pid; });
    // A stop or pause asked for before the scanner connected is carried out now, when there is a
    // connection to act on.
    if (task->requested == ODSInfo::REQUEST_STOP) {
        task->state = ODSInfo::STOPPED;
        dropScanner(*task);
        return 1;
    }
    task->connection = connection;
    roles[connection] = ROLE_SCANNER;
    if (task->requested == ODSInfo::REQUEST_PAUSE) {
        sendCommand(connection, Response(Response::KIND_EVENT, "scanner_pause"));
        task->state = ODSInfo::PAUSED;
    } else {
        task->state = ODSInfo::RUNNING;
    }
    return 0;
}

void MyDispatcher::loadBasesInfo() {
    updateState.basesTime = loadMasterXml(config.BasesPath + "/master.xml");
    time_t newest = 0;
    // With an error code, an unreadable or absent folder ends the loop instead of throwing, and
    // the newest time found so far is kept, 0 if none.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(config.BasesPath, error), end; !error && entry != end;
         entry.increment(error)) {
        // A base file may be a link to where an update put it: its update
        // time is the target's.
        struct stat info;
        if (::stat(entry->path().c_str(), &info) == 0 && info.st_mtime > newest) newest = info.st_mtime;
    }
    updateState.lastUpdate = newest;
}

void MyDispatcher::onConnectionClosed(WriteSocket* connection, const PeerCredentials& peer) {
    auto found = roles.find(connection);
    // Connections that never got a role need no clean-up, and a repeated call for the same one
    // does nothing.
    if (found == roles.end()) return;
    switch (found->second) {
        case ROLE_SCANNER:
            onScannerGone(peer.pid);
            break;
        case ROLE_CLIENT:
            detachClient(peer.uid);
            break;
        case ROLE_UPDATER:
            updaterConnectionClosed();
            break;
        case ROLE_MONITOR:
            monitorConnections.erase(connection);
            monitorPids.erase(connection);
            if (monitorConnections.empty()) broadcast(Response(Response::KIND_EVENT, "monitor_disconnected"));
            break;
        default:
            break;
    }
    // Erased by key and not through found, which holds even if a handler above has already removed
    // the entry.
    roles.erase(connection);
}

void MyDispatcher::onLoop() {
    watchChildren();
}

void MyDispatcher::watchChildren() {
    walkChildren(watchList);
    walkChildren(reapList);
    beatAll();
}

void MyDispatcher::walkChildren(std::list<ChildProcess>& children) {
    if (children.empty()) return;  // most rounds: no clock read, no copy
    // Callbacks may add children; they are looked at in the next round.
    const std::list<ChildProcess> copy = children;
    const time_t now = clock();
    // Collected by pid and removed afterwards from the live list, so children added by callbacks
    // meanwhile are kept.
    std::set<pid_t> gone;
    for (const ChildProcess& child : copy)
        if (!checkChild(now, child)) gone.insert(child.pid);
    children.remove_if([&](const ChildProcess& child) { return gone.count(child.pid) != 0; });
}

bool MyDispatcher::checkChild(time_t now, const ChildProcess& child) {
    int status = 0;
    pid_t result = ::waitpid(child.pid, &status, WNOHANG);
    // Not our child (any more): its pid may belong to anyone now.
    if (result < 0 && errno == ECHILD) {
        // The exit status is lost, so the callback is not run, but the task's records are still
        // settled.
        onScannerReaped(child.pid);
        return false;
    }
    if (result == 0 && now - child.start > CHILD_TIME_LIMIT) {
        ::kill(child.pid, SIGKILL);
        // The killed child may not be collectable yet; it then stays on the list and a later round
        // reaps it.
        result = ::waitpid(child.pid, &status, WNOHANG);
    }
    if (result != child.pid) return true;
    // A normal exit is reduced to its code: 0x0300 becomes 3. For a death by signal the raw status
    // stays, such as 9 for SIGKILL without a core dump.
    if ((status & 0x7f) == 0) status = (status >> 8) & 0xff;
    if (child.callback) child.callback(child.pid, status);
    onScannerReaped(child.pid);
    return false;
}

void MyDispatcher::runMonitorScript(int action) {
    if (action < SCRIPT_NONE || action > SCRIPT_RESTART) return;
    // A restart asked for while a stop is still waiting cancels that stop; otherwise the newest
    // request replaces the waiting one.
    if (action == SCRIPT_RESTART && scriptPending == SCRIPT_STOP) {
        scriptPending = SCRIPT_NONE;
    } else {
        scriptPending = action;
    }
    // One script at a time: a request made meanwhile waits in scriptPending until
    // monitorScriptExited().
    if (scriptRunning || scriptPending == SCRIPT_NONE) return;
    // Indexed by the action, so the order must follow the SCRIPT_ values from SCRIPT_NONE to
    // SCRIPT_RESTART.
    static const char* const words[] = {"", "stop", "start", "restart"};
    scriptLast = scriptPending;
    ArgVector args;
    args.pushString(baseName(MiddlewareSettings::MonitorInitdScript));
    args.push(words[scriptPending]);
    scriptPending = SCRIPT_NONE;
    spawnProgram(MiddlewareSettings::MonitorInitdScript, args, [this](pid_t, int) { monitorScriptExited(); });
    scriptRunning = true;
}

void MyDispatcher::monitorScriptExited() {
    scriptRunning = false;
    // With "start" running, a stop followed by a start leaves "start" waiting, which equals the
    // last action and is not run again.
    if (scriptPending != scriptLast) runMonitorScript(scriptPending);
}

void MyDispatcher::beatAll() {
    // Read once, so all heartbeats of a round see the same time.
    const time_t now = clock();
    for (auto& heartbeat : heartbeats) heartbeat->beat(now);
}

void MyDispatcher::removeTempFile(const std::string& path) {
    auto found = tempFiles.find(path);
    // Only paths recorded in tempFiles are unlinked; an unknown or already removed one is left
    // alone.
    if (found == tempFiles.end()) return;
    tempFiles.erase(found);
    ::unlink(path.c_str());
}

void MyDispatcher::removeTempFiles() {
    // removeTempFile() erases from tempFiles, which would invalidate the loop's iterator and the
    // path it still needs for unlink; the copy keeps both valid.
    const std::set<std::string> copy = tempFiles;
    for (const std::string& path : copy) removeTempFile(path);
}
