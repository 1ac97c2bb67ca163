// Where the actions server listens: "<folder>/mon<pid><random>" inside a
// private folder of its own (mode 0700) in TMP, else TEMP, else "/tmp", so
// no other user can take the name first or reach the socket.
#ifndef LYRMONITOR_MONITOR_ACTIONS_SOCKET_H
#define LYRMONITOR_MONITOR_ACTIONS_SOCKET_H

#include <string>
#include <vector>

#include "leftovers/leftovers.h"

class ActionsSocketName {
public:
    ActionsSocketName() = default;
    // Removes the socket file and the private folder.
    ~ActionsSocketName();
    ActionsSocketName(const ActionsSocketName&) = delete;
    ActionsSocketName& operator=(const ActionsSocketName&) = delete;

    // Picks a fresh name; no file is left under it. Throws MonitorError
    // "Cannot create temp file: <name> : <system text>" on failure.
    const std::string& make();

    const std::string& path() const { return m_Path; }
    const std::string& folder() const { return m_Folder; }

    // Removes the private folders (with their sockets) that earlier,
    // killed daemons left in the temporary folder: only folders and entries
    // named as this class names them and owned by the daemon's user, never
    // through a link. Call it only while holding the daemon's pid file lock.
    static std::vector<LyrLeftovers::Outcome> removeLeftovers();

private:
    std::string m_Folder;
    std::string m_Path;
};

#endif
