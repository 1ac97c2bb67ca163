// The actions server: a process of its own that performs the actions
// configured for the monitor's verdicts (remove, move, a command) and checks
// signatures, so that the monitor never touches a detected file itself.
#ifndef ENGINEHOST_ACTIONS_SERVER_ACTIONS_SERVER_H
#define ENGINEHOST_ACTIONS_SERVER_ACTIONS_SERVER_H

#include <string>

#include "actions_glue.h"
#include "enginehost/actions/object_actions.h"
#include "log/lyrlog.h"
#include "enginehost/actions/server/actionsview.h"

// The actions of one file, logged through the monitor's log.
class Actions_Object_impl : public LyrActions_Object {
public:
    Actions_Object_impl(const LyrMonitor::ActionsView& config, LyrLog& log);
    void notify(const ActionNotice& notice) override;

private:
    const LyrMonitor::ActionsView& m_Config;
    LyrLog& m_Log;
};

class Actions_Server {
public:
    // The new object becomes the process's current server.
    Actions_Server();
    // Neither stops the server nor destroys its instance.
    virtual ~Actions_Server();
    Actions_Server(const Actions_Server&) = delete;
    Actions_Server& operator=(const Actions_Server&) = delete;

    // Forks the server process on socketPath; false when it does not run.
    bool start(const LyrMonitor::ActionsView& config, LyrLog& log, const std::string& socketPath);
    // Stops the server's process group and removes the socket; a second
    // call does nothing.
    void shutdownHook();

    static Actions_Server* current();

    // What a worker does for a request (public for the dispatch handlers).
    void performAction(const char* path, const ScanResultWire& result);
    bool checkSign(const char* path) const;

private:
    void matchAction(const char* path, const FileVerdict& verdict, const LyrMonitor::ActionSetting& pair);

    static void handleMakeAction(const char* path, const ScanResultWire* result, int16_t* replyStatus);
    static void handleCheckSign(const char* path, int16_t* good, int16_t* status);
    static void onChildStart();
    static void onSignal(int signal);
    static void onChildExit();

    RpcInstance* m_Instance = nullptr;
    std::string m_SocketPath;
    const LyrMonitor::ActionsView* m_Config = nullptr;
    LyrLog* m_Log = nullptr;
    Actions_Object_impl* m_Actions = nullptr;
    ActionsServerTable m_Table{};
};

#endif
