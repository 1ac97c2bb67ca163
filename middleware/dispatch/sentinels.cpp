/*
 * Filters a message by its sender's uid and pid and by its name: a throw refuses it, as with a
 * root-only name from another uid, while a plain return lets it go on to its handlers, relayed or
 * not.
 */
#include "sentinels.h"

#include "mydispatcher.h"
#include "textutils.h"

void PermissionsChecker::check(Response& message, Response&) {
    if (message.uid != 0 && message.name.size() > 3 && startsWith(message.name, "root"))
        throw ipc::Exception("you have no permissions to execute such request");
}

void MonitorEvents::check(Response& message, Response&) {
    if (!message.isEvent() || message.uid != 0 || !startsWith(message.name, "monitor_")) return;
    MyDispatcher& dispatcher = MyDispatcher::instance();
    if (message.name == "monitor_start" || message.name == "monitor_stop") {
        dispatcher.broadcast(message);
    } else if (message.name == "monitor_scan_done" && !message.values.empty()) {
        // Not a struct, or no int "uid": the value library throws and the event ends here.
        const int uid = message.values[0].member("uid").as<int>();
        dispatcher.sendToUser(static_cast<uid_t>(uid), message);
        // Root gets a copy of a user's finding; for uid 0 the line above has already queued it, so
        // it is not sent twice.
        if (uid != 0) dispatcher.sendToUser(0, message);
    } else {
        dispatcher.sendToUser(0, message);
    }
}

void UpdaterEvents::check(Response& message, Response&) {
    if (!message.isEvent()) return;
    MyDispatcher& dispatcher = MyDispatcher::instance();
    UpdateState& state = dispatcher.updateState;
    // While no update runs the stored pid is 0, so the first test keeps a message with pid 0 from
    // matching it.
    if (state.pid <= 0 || message.pid != state.pid || !startsWith(message.name, "basefresh_") ||
        message.name == "basefresh_stop")
        return;
    if (message.name == "basefresh_start") message.values.push_back(state.onStart);
    state.reporting = true;
    dispatcher.broadcast(message);
}
