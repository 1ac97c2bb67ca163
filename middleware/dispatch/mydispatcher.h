// The middleware's one dispatcher: the message registry plus every piece of
// state that outlives a message — control clients and their queues, the
// role of each connection, scan tasks, the update run, children and the
// temporary files it wrote.
#ifndef LYR_MIDDLEWARE_MYDISPATCHER_H
#define LYR_MIDDLEWARE_MYDISPATCHER_H

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "doublemap.h"
#include "filesaver.h"
#include "manager.h"
#include "middlewareconfig.h"
#include "processes.h"
#include "scheduler.h"
#include "taskrecords.h"

class WriteSocket;

struct PeerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

class ScheduleSaver;

class MyDispatcher : public ipc::Dispatcher, public Manager::Callback, public Scheduler::Expired {
public:
    // Messages one user's queue may hold; past it the oldest go, so a client
    // that never reads cannot make the daemon grow without end.
    static constexpr size_t MAX_QUEUED_MESSAGES = 10000;

    // Roles the dispatcher records for connections.
    enum Role { ROLE_SCANNER = 0, ROLE_CLIENT = 1, ROLE_UPDATER = 2, ROLE_MONITOR = 3 };

    class OnHeartBeat {
    public:
        virtual void beat(time_t now) = 0;
        virtual ~OnHeartBeat() {}
    };

    struct ClientInfo {
        std::map<int, std::shared_ptr<ODSInfo>> tasks;
        bool attached = false;
        std::list<Response> queue;
    };

    // The process's dispatcher, built on first use; a constructor failure
    // reaches the caller and the next use tries again.
    static MyDispatcher& instance() { return s_Instance != nullptr ? *s_Instance : create(); }
    // Tests only: makes the given object the process's dispatcher (or none).
    static void setInstanceForTests(MyDispatcher* dispatcher);

    // Reads the configuration; throws its runtime error.
    MyDispatcher();
    ~MyDispatcher() override;

    // Clients.
    bool registerClient(uid_t uid, WriteSocket* connection);
    void detachClient(uid_t uid);
    bool hasClient(uid_t uid) const { return clients.count(uid) != 0; }
    const ClientInfo* client(uid_t uid) const;
    // Moves the oldest message queued for the uid into output as one frame.
    // Asked for every connection in every loop round: nothing queued for
    // anyone is answered inline.
    void popMessage(uid_t uid, std::string& output) {
        if (m_Queued != 0) popQueued(uid, output);
    }
    void sendToUser(uid_t uid, const Response& message);
    void broadcast(const Response& message);
    // Queues a copy for the task's owner with the task id and progress appended.
    void notifyOwner(const ODSInfo& task, const Response& message);

    // Connections.
    // The peer pid identifies the monitor's events (-1: unknown).
    void onMonitorConnect(WriteSocket* connection, pid_t pid = -1);
    size_t monitorCount() const { return monitorConnections.size(); }
    // Whether the pid is the peer of a monitor connection still open.
    bool isMonitorPid(pid_t pid) const;
    bool acceptUpdater(pid_t pid, WriteSocket* connection);
    // -1: no task's scanner; 1: its task was stopped before it connected
    // (drop the connection); 0: the connection is the task's scanner.
    int acceptScanner(pid_t pid, WriteSocket* connection);

    // Scan tasks of the users.
    int addTask(const OdsSettings& settings, uid_t uid, gid_t gid, bool start);
    // Throws std::runtime_error with the reason when the user's tasks, with
    // these settings in place of `replaced` (or added), pass a bound.
    void checkTaskBounds(uid_t uid, const OdsSettings& settings, const ODSInfo* replaced) const;
    // The same for one more scanner of the user.
    void checkScannerBounds(uid_t uid) const;
    void listTasks(uid_t uid, std::vector<int>& ids) const;
    void removeTask(const ODSInfo& task);
    bool findUserTask(int id, uid_t uid, std::shared_ptr<ODSInfo>& task) const;
    bool findTaskByPid(pid_t pid, std::shared_ptr<ODSInfo>& task) const;
    // Every task, by ascending uid and then id.
    void forEachTask(const std::function<void(const ODSInfo&)>& visit) const;
    int stopScan(ODSInfo& task);
    int pauseScan(ODSInfo& task);
    int continueScan(ODSInfo& task);
    // The answer to a scanner's cure question; nothing without a connection.
    static void answerAskCure(WriteSocket* connection, bool cure, bool removeOnCureFail);
    // The scanner's connection closed.
    void onScannerGone(pid_t pid);
    // Starts a scanner for a finished or stopped task; any other state is
    // given back unchanged. Throws std::runtime_error when it cannot start.
    int startScanner(ODSInfo& task);

    // The update program: one run at a time.
    void startUpdater(const struct UpdaterOptions& options);
    void killUpdater();
    // Runs the base-test program; its counts reach every client.
    void startSignaturesReader();

    // Where the scanner's temporary files go ("/tmp/"), and the random part
    // of their names; tests set their own.
    static std::string temporaryFolder;
    static std::function<std::string()> temporaryToken;

    // The bases' release date from master.xml and the newest change in the
    // bases folder.
    void loadBasesInfo();
    void onConnectionClosed(WriteSocket* connection, const PeerCredentials& peer);

    // Children: the connect watchdog and the reap list.
    static constexpr time_t CHILD_TIME_LIMIT = 120;  // seconds an entry may wait
    void addChild(const ChildProcess& child) { reapList.push_back(child); }
    void addWatchedChild(const ChildProcess& child) { watchList.push_back(child); }
    size_t childCount() const { return reapList.size() + watchList.size(); }

    // The monitor's init script, one run at a time with one pending action.
    enum ScriptAction { SCRIPT_NONE = 0, SCRIPT_STOP = 1, SCRIPT_START = 2, SCRIPT_RESTART = 3 };
    void runMonitorScript(int action);

    // Once per loop round: children, then the heartbeats.
    void onLoop() override;
    void addHeartBeat(const std::shared_ptr<OnHeartBeat>& heartbeat) { heartbeats.push_back(heartbeat); }

    // Temporary files removed at exit unless removed earlier.
    void registerTempFile(const std::string& path) { tempFiles.insert(path); }
    void removeTempFile(const std::string& path);
    void removeTempFiles();
    const std::set<std::string>& temporaryFiles() const { return tempFiles; }

    // The middleware's one clock (the schedule's too); tests set their own.
    static std::function<time_t()>& clock;

    // The schedule: its tasks, the ids "sched-exec" asked to run at the next
    // pass, and who runs a due task (none: due tasks only move on).
    Scheduler scheduler;
    std::set<int> dueTaskIds;
    Scheduler::Executor scheduledExecutor;
    // Writes the schedule file: one write in flight, the newest text waiting.
    void saveScheduler();
    // Reads the schedule file once, when the dispatcher is made.
    void loadSchedulerFile();
    // Runs a task now without moving its next regular run.
    void runDueTask(int id);
    // Once per heartbeat: due ids, the walk on a whole minute, waiting saves.
    void beatSchedule(time_t now);
    // At an orderly stop: finishes the state-file writes still pending.
    void finishStateWrites();
    void expired(const Scheduler::Task& task) override;
    void scheduleSaveDone(ScheduleSaver* saver);

    UpdateState updateState;
    // Scheduler task ids and the scan tasks their runs created.
    DoubleMap<int, ODSID> scheduledTasks;
    MiddlewareConfig config;

    void watchChildren();

protected:
    // Kills an overdue child and reaps an ended one; false when the entry goes.
    bool checkChild(time_t now, const ChildProcess& child);
    void walkChildren(std::list<ChildProcess>& children);
    void monitorScriptExited();
    // A reaped child that was a task's scanner.
    void onScannerReaped(pid_t pid);
    // Ends a scanner's part in its task: files, pid index, reap list.
    void dropScanner(ODSInfo& task);
    static void sendCommand(WriteSocket* connection, const Response& message);
    void updaterConnectionClosed();
    // The end of a run whose configuration file was the one named.
    void updaterExited(pid_t pid, int status, const std::string& configFile);
    void beatAll();

    std::list<std::shared_ptr<OnHeartBeat>> heartbeats;
    std::map<uid_t, ClientInfo> clients;
    std::map<pid_t, std::shared_ptr<ODSInfo>> tasksByPid;
    std::map<WriteSocket*, int> roles;
    std::list<ChildProcess> reapList;
    std::list<ChildProcess> watchList;
    std::set<WriteSocket*> monitorConnections;
    std::map<WriteSocket*, pid_t> monitorPids;
    int scriptLast = SCRIPT_NONE;
    int scriptPending = SCRIPT_NONE;
    bool scriptRunning = false;
    std::set<std::string> tempFiles;
    // The minute of the last walk: one walk per whole minute.
    long long lastWalkMinute = -1;
    ScheduleSaver* scheduleSaver = nullptr;
    bool schedulePending = false;
    std::string pendingSchedule;
    SaveRetry scheduleSaves{"schedule file"};

private:
    void startScheduleSave(const std::string& text);
    void enqueue(ClientInfo& client, const Response& message);

    // Messages in all the clients' queues: while none wait, the loop's
    // per-connection look for one costs nothing.
    size_t m_Queued = 0;
    void popQueued(uid_t uid, std::string& output);
    // Makes the process's dispatcher on first use.
    static MyDispatcher& create();
    static MyDispatcher* s_Instance;
};

#endif
