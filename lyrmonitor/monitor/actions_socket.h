// Where the actions server listens: "<folder>/mon<pid><random>" inside a
// private folder of its own (mode 0700) in TMP, else TEMP, else "/tmp", so
// no other user can take the name first or reach the socket.
#ifndef LYRMONITOR_MONITOR_ACTIONS_SOCKET_H
#define LYRMONITOR_MONITOR_ACTIONS_SOCKET_H

#include <string>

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

private:
    std::string m_Folder;
    std::string m_Path;
};

#endif
