// Monitor: the on-access road from a kernel request to its verdict. It
// supplies what the request queue leaves to the daemon (the path filter,
// scans through the engine controller, actions and signature checks through
// the actions server, answers on the device, reports to the middleware) and
// carries the answers of the engine and the actions server back into the
// queue. One monitor exists per process; the plain callbacks of the engine
// controller and the actions client reach it through current().
#ifndef LYRMONITOR_MONITOR_MONITOR_H
#define LYRMONITOR_MONITOR_MONITOR_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "actions_glue.h"
#include "config/monitorconfig.h"
#include "enginehost/actions/server/actions_server.h"
#include "enginehost/controller/lyr_engine_manager.h"
#include "ipc/response.h"
#include "monitor/actions_socket.h"
#include "module/moduleadapter.h"
#include "net/manager.h"
#include "queue/queue.h"
#include "workers/actionsworker.h"
#include "workers/adapterholder.h"
#include "workers/loopcallbacks.h"
#include "workers/monitorcallbacks.h"
#include "workers/moduleworker.h"

class MiddleCommand;

// Where the monitor's events go: the middleware client, when one exists.
class MonitorEventSink {
public:
    virtual ~MonitorEventSink() = default;
    virtual void send(const Response& message) = 0;
};

// Starts the engine manager once per process: the first pass starts it, the
// last holder stops it. A manager that died is replaced, as long as the
// replacements stay within a limit per period.
class EngineManagerHolder : public VXSmartObject {
public:
    ~EngineManagerHolder();
    void start();
    bool started() const { return m_Started; }
    // True while no manager was started or the started one runs.
    bool healthy(int graceMs = 0) const;
    pid_t pid() const;
    // Lets go of a dead manager so start() makes a new one; false (and
    // nothing done) when `limit` replacements happened within `seconds`.
    bool replaceDead(int limit, int seconds, time_t now);

private:
    bool m_Started = false;
    std::deque<time_t> m_Replacements;
};

using ModuleAdapterHolder = AdapterHolder<ModuleAdapter>;

class Monitor : public Queue, public MonitorCallbacks {
public:
    // Throws MonitorError 5 for a kernel cache size above the maximum.
    Monitor(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log,
            const SmartPtr<EngineManagerHolder>& managerHolder, const SmartPtr<ModuleAdapterHolder>& adapterHolder);
    ~Monitor() override;

    // Set-up, "monitor_start", the poll loop until it ends, then every
    // waiting request answered.
    virtual void run();
    // Detaches from the terminal (the console daemon's part).
    virtual void daemonize() = 0;

    // What the queue asks of the monitor.
    bool checkPath(const std::string& path) override;
    bool hasActionFor(const ScanResult& result) override;
    void startScan(const std::string& path, uint16_t& scanId, int32_t& started) override;
    void cancelScan(const std::string& path, uint16_t scanId) override;
    void checkSignature(const std::string& path) override;
    void answerSignRequest(uint16_t id, uint8_t value) override;
    void answerRequest(const FileRequest& request, uint32_t value) override;
    void makeAction(const std::string& path, const ScanResult& result) override;
    void reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) override;

    // What the device, the engine and the actions server bring in.
    void onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path, uint8_t op) override;
    void onCheckSignRequest(uint16_t queueId, const std::string& path) override;
    void onCheckSignDone(const std::string& path, bool good, bool failed) override;
    void onActionDone(const std::string& path, const ScanResultWire* result, bool failed) override;
    void onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) override;

    // Loop hooks: before every poll, after every dispatch.
    void onPollFd() override;
    void onPollIteration() override;

    // Set-up steps: the engine controller over the bases (the engine manager
    // is started once per process), then the actions server and its client.
    // Failures are MonitorError.
    void setupEngine();
    void startActionsServer();

    virtual void stop();
    // Asks for a new pass with a fresh configuration.
    void restart();
    // Holds new scans; the reload runs once no scan is in progress.
    virtual void reloadBases();
    void tryReloadBases();
    // One 5-second tick: a heartbeat, or the stop; false ends the timer.
    bool onTimer(int id) override;
    virtual void onStarted(const LyrEngine_Manager::BasesInfo& bases);
    virtual void onBasesReloaded();
    void sendError(const std::string& text);
    void send(const Response& message);

    // Seconds between timer ticks (5; tests shorten it).
    static int& timerSeconds();
    // Runs in every pass's set-up once the device is open, before the engine
    // is set up; empty unless a test program holds the set-up there.
    static std::function<void()>& setUpHook();

    void setEventSink(MonitorEventSink* sink) { m_Events = sink; }
    bool stopRequested() const { return m_StopRequested; }
    bool reloadPending() const { return m_ReloadPending; }
    LyrEngine_Manager* engine() const { return m_Engine.get(); }
    const ActionsClientHandle* actionsClient() const { return m_ActionsClient; }
    const LyrEngine_Manager::BasesInfo& basesInfo() const { return m_BasesInfo; }
    const std::string& actionsSocket() const { return m_ActionsSocket.path(); }
    MonitorConfig& config() const { return *m_Config; }
    const boost::shared_ptr<Net::Manager>& loop() const { return m_Loop; }

protected:
    SmartPtr<MonitorConfig> m_Config;
    SmartPtr<LyrLog> m_Log;
    uint16_t m_NextScanId = 0;  // wraps from 65535 to 0

private:
    template <typename Body>
    void guarded(Body body);
    void engineFailure(const char* what, const LyrEngineError& error);
    // A dead engine manager: reported, then replaced; MonitorError BASES when
    // it died too often.
    void replaceDeadManager();
    void setupEngineOnce();
    void setup();
    void shutdown();

    LyrEngine_Manager::BasesInfo m_BasesInfo;
    std::unique_ptr<Actions_Server> m_ActionsServer;
    const ActionsClientHandle* m_ActionsClient = nullptr;
    std::unique_ptr<LyrEngine_Manager> m_Engine;
    ActionsSocketName m_ActionsSocket;
    MonitorEventSink* m_Events = nullptr;
    SmartPtr<EngineManagerHolder> m_ManagerHolder;
    SmartPtr<ModuleAdapterHolder> m_AdapterHolder;
    boost::shared_ptr<Net::Manager> m_Loop;
    boost::shared_ptr<MiddleCommand> m_Middleware;
    std::unique_ptr<MonitorEventSink> m_MiddlewareSink;
    boost::shared_ptr<FdWorker<actions_client_async>> m_ActionsWorker;
    boost::shared_ptr<FdWorker<LyrEngine_Manager>> m_EngineWorker;
    boost::shared_ptr<FdWorker<ModuleAdapter>> m_ModuleWorker;
    boost::shared_ptr<PollCallback<Monitor>> m_PollCallback;
    boost::shared_ptr<Event<Monitor>> m_Timer;
    bool m_StopRequested = false;
    bool m_ReloadPending = false;
};

#endif
