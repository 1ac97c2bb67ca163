/*
 * Keeps track of who is connected and what waits to be sent to them. Each accepted connection gets
 * a role, which decides what its closing undoes. Client records are keyed by user id and outlive
 * the connection, so tasks remain while the user is away. Messages for attached users go into a
 * bounded queue, and popMessage turns them into frames one at a time. The loop hook passes the
 * current time to the heartbeats.
 */
#include "mydispatcher.h"

#include <unistd.h>

#include <memory>

#include "writesocket.h"

namespace {

MyDispatcher*& published() {
    static MyDispatcher* dispatcher = nullptr;
    return dispatcher;
}

}  // namespace

std::function<time_t()> MyDispatcher::clock = [] { return ::time(nullptr); };

MyDispatcher& MyDispatcher::instance() {
    MyDispatcher*& dispatcher = published();
    if (dispatcher == nullptr) dispatcher = new MyDispatcher();
    return *dispatcher;
}

void MyDispatcher::setInstanceForTests(MyDispatcher* dispatcher) { published() = dispatcher; }

MyDispatcher::MyDispatcher() {}

MyDispatcher::~MyDispatcher() {
    // Only the published object clears the pointer, so destroying another dispatcher leaves the
    // current one in place.
    if (published() == this) published() = nullptr;
}

bool MyDispatcher::registerClient(uid_t uid, WriteSocket* connection) {
    auto found = clients.find(uid);
    // One attached client per user. A refused connection gets no role, so closing it does not
    // detach the first one.
    if (found != clients.end() && found->second.attached) return false;
    ClientInfo& record = clients[uid];
    record.attached = true;
    roles[connection] = ROLE_CLIENT;
    // A returning user is asked again about tasks still waiting for an answer. The record must be
    // marked attached before this, or notifyOwner would drop the messages.
    for (auto& entry : record.tasks)
        if (entry.second->state == ODSInfo::ASKING) notifyOwner(*entry.second, entry.second->event);
    return true;
}

void MyDispatcher::detachClient(uid_t uid) {
    auto found = clients.find(uid);
    if (found == clients.end()) return;
    found->second.attached = false;
    found->second.queue.clear();
}

const MyDispatcher::ClientInfo* MyDispatcher::client(uid_t uid) const {
    auto found = clients.find(uid);
    return found == clients.end() ? nullptr : &found->second;
}

void MyDispatcher::enqueue(ClientInfo& client, const Response& message) {
    // A full queue loses its oldest message to make room for the new one.
    if (client.queue.size() >= MAX_QUEUED_MESSAGES) client.queue.pop_front();
    client.queue.push_back(message);
}

void MyDispatcher::popMessage(uid_t uid, std::string& output) {
    auto found = clients.find(uid);
    if (found == clients.end()) return;
    std::list<Response>& queue = found->second.queue;
    // Appends at most one frame per call; messages that cannot be framed are dropped and the next
    // is tried.
    while (!queue.empty()) {
        std::string frame;
        try {
            queue.front().toFrame(frame);
        } catch (const ipc::Exception&) {
            frame.clear();  // a value XML cannot carry: that message alone is lost
        }
        queue.pop_front();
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
    // The task id and progress go onto a copy, because the message may be the task's own stored
    // event, which would otherwise grow with every repeat.
    Response copy(message);
    copy.values.push_back(ipc::Value(task.id));
    copy.values.push_back(ipc::Value(task.progress()));
    enqueue(found->second, copy);
}

void MyDispatcher::onMonitorConnect(WriteSocket* connection) {
    // Tested before the insert, so clients hear only of the first monitor connection; likewise,
    // the disconnect event waits until the last one is erased.
    if (monitorConnections.empty()) broadcast(Response(Response::KIND_EVENT, "monitor_connected"));
    monitorConnections.insert(connection);
    roles[connection] = ROLE_MONITOR;
}

bool MyDispatcher::acceptUpdater(pid_t pid, WriteSocket* connection) {
    // Only the process recorded in updateState is accepted, and a pid of 0 or less never matches.
    if (pid <= 0 || pid != updateState.pid) return false;
    roles[connection] = ROLE_UPDATER;
    return true;
}

void MyDispatcher::onConnectionClosed(WriteSocket* connection, const PeerCredentials& peer) {
    auto found = roles.find(connection);
    if (found == roles.end()) return;
    switch (found->second) {
    case ROLE_CLIENT: detachClient(peer.uid); break;
    case ROLE_MONITOR:
        monitorConnections.erase(connection);
        if (monitorConnections.empty()) broadcast(Response(Response::KIND_EVENT, "monitor_disconnected"));
        break;
    default: break;
    }
    roles.erase(connection);
}

void MyDispatcher::onLoop() { watchChildren(); }

void MyDispatcher::watchChildren() { beatAll(); }

void MyDispatcher::beatAll() {
    const time_t now = clock();
    for (auto& heartbeat : heartbeats) heartbeat->beat(now);
}

void MyDispatcher::removeTempFile(const std::string& path) {
    auto found = tempFiles.find(path);
    if (found == tempFiles.end()) return;
    tempFiles.erase(found);
    ::unlink(path.c_str());
}

void MyDispatcher::removeTempFiles() {
    // removeTempFile erases from tempFiles, which would break a loop over the set itself. The copy
    // also keeps each path alive for the unlink that follows the erase.
    const std::set<std::string> copy = tempFiles;
    for (const std::string& path : copy) removeTempFile(path);
}
