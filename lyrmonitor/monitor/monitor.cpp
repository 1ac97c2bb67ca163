/*
 * Runs one pass of the daemon: it sets up the engine, the actions server and the workers, drives
 * the poll loop, and answers what still waits when the loop ends. Requests and results come in
 * through the on... callbacks, pass through guarded into the queue, and the queue calls back into
 * the monitor to scan, act or answer. Failures there do not stop the loop at once: they set flags
 * that the timer reads at its next tick. The engine manager's state lives in a holder given from
 * outside, so it can outlast a single monitor.
 */
#include "monitor/monitor.h"

#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "device/modulemessage.h"
#include "engine_manager.h"
#include "midcommand/middlecommand.h"
#include "monitor/monitor_events.h"
#include "monitor/request_rules.h"

namespace {

const uint32_t LOG_ERROR = 0;
const uint32_t LOG_NOTICE = 3;
// The level checks below go with these numbers: "> 8" guards trace lines and "> 9" timer lines, so
// their arguments are not worked out at lower levels.
const uint32_t LOG_TRACE = 9;
const uint32_t LOG_TIMER = 10;
// How long a manager whose call failed may take to be gone.
const int MANAGER_EXIT_GRACE_MS = 1000;

// The events' way to the middleware client.
class MiddlewareSink : public MonitorEventSink {
public:
    explicit MiddlewareSink(const boost::shared_ptr<MiddleCommand>& client) : m_Client(client) {}
    void send(const Response& message) override { m_Client->send(message); }

private:
    // Shared, so the client lives at least as long as the sink.
    boost::shared_ptr<MiddleCommand> m_Client;
};

}  // namespace

// Returns a reference so the value can be set from outside; setup reads it when it adds the timer,
// so a later change does not move a timer already running.
int& Monitor::timerSeconds() {
    static int seconds = 5;
    return seconds;
}

std::function<void()>& Monitor::setUpHook() {
    static std::function<void()> hook;
    return hook;
}

EngineManagerHolder::~EngineManagerHolder() {
    if (m_Started) stopEngineManager();
}

void EngineManagerHolder::start() {
    // A later pass finds the manager started and keeps it.
    if (m_Started) return;
    startEngineManager();
    // Set last, so a start that throws does not count as started.
    m_Started = true;
}

// A manager not yet started counts as healthy; otherwise the first set-up would try to replace one
// that never ran.
bool EngineManagerHolder::healthy(int graceMs) const { return !m_Started || engineManagerAlive(graceMs); }

pid_t EngineManagerHolder::pid() const { return m_Started ? engineManagerPid() : 0; }

// Counts replacements in a sliding period. With a limit of 3 in 60 seconds and replacements at
// 100, 110 and 120, a call at 130 is refused; at 160 the first one is 60 seconds old and drops
// out, so the call goes through. A limit of 0 refuses at once.
bool EngineManagerHolder::replaceDead(int limit, int seconds, time_t now) {
    while (!m_Replacements.empty() && now - m_Replacements.front() >= seconds) m_Replacements.pop_front();
    if (static_cast<int>(m_Replacements.size()) >= limit) return false;
    m_Replacements.push_back(now);
    stopEngineManager();
    // Without this, start() would return early and no new manager would be made.
    m_Started = false;
    return true;
}

Monitor::Monitor(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log,
                 const SmartPtr<EngineManagerHolder>& managerHolder, const SmartPtr<ModuleAdapterHolder>& adapterHolder)
    : Queue(log, config->checkfileslimit, config->filecachesize, config->hashtype),
      m_Config(config),
      m_Log(log),
      m_ManagerHolder(managerHolder),
      m_AdapterHolder(adapterHolder),
      m_Loop(new Net::Manager()) {
    // The plain callbacks of the engine and the actions client carry no object, so they reach the
    // monitor through this pointer.
    MonitorCallbacks::setCurrent(this);
    m_PollCallback.reset(new PollCallback<Monitor>());
    m_Timer.reset(new Event<Monitor>());
    // Without an address there is no client, m_Events stays null and send() drops its messages.
    if (!m_Config->middlewareaddress.empty()) {
        m_Middleware.reset(new MiddleCommand(m_Loop, m_Config, m_Log));
        m_MiddlewareSink.reset(new MiddlewareSink(m_Middleware));
        m_Events = m_MiddlewareSink.get();
    }
    m_Config->engineFlags = MonitorRules::scanFlags(*m_Config);
    MonitorRules::checkKernelCacheSize(*m_Config);
}

// The loop goes last, after the workers and the middleware client that were built on it.
Monitor::~Monitor() {
    shutdown();
    m_Timer.reset();
    m_MiddlewareSink.reset();
    m_Middleware.reset();
    m_Loop.reset();
    // Cleared only if it still points here, so another monitor that has registered meanwhile is
    // left in place.
    if (MonitorCallbacks::current() == this) MonitorCallbacks::setCurrent(nullptr);
}

// Also runs after a set-up that stopped halfway, so each part may be missing. The workers go
// before what they work on: the engine's worker holds a bare pointer to m_Engine, which is
// therefore released last.
void Monitor::shutdown() {
    m_ActionsWorker.reset();
    m_EngineWorker.reset();
    m_ModuleWorker.reset();
    m_PollCallback.reset();
    if (m_ActionsServer) {
        m_ActionsServer->shutdownHook();
        m_ActionsServer.reset();
    }
    if (m_ActionsClient != nullptr) m_ActionsClient->ops->release();
    m_ActionsClient = nullptr;
    m_Engine.reset();
}

// An exception from the set-up or the loop leaves at once, and flush() is then not reached.
void Monitor::run() {
    setup();
    onStarted(m_BasesInfo);
    send(MonitorEvents::event(MonitorEvents::START));
    m_Loop->run();
    flush();
}

void Monitor::setup() {
    // Comes first, so that if detaching forks, the servers started below belong to the process
    // that stays.
    daemonize();
    // The servers forked below take these bounds with them.
    RPC_SetWorkerLimit(unsigned(m_Config->serverworkers));
    RPC_SetIdleLimit(unsigned(m_Config->idletimeout));
    RPC_SetRequestLimit(unsigned(m_Config->requesttimeout));
    if (!m_AdapterHolder || m_AdapterHolder->adapter() == nullptr)
        throw std::runtime_error("the monitor has no module adapter");
    // The device is opened before the engine is set up, and the hook runs between the two.
    m_AdapterHolder->adapter()->open();
    if (setUpHook()) setUpHook()();
    setupEngine();
    startActionsServer();
    // Taken from the client's table, so startActionsServer() must have run before this.
    actions_client_async actions{m_ActionsClient->ops->forEachFd, m_ActionsClient->ops->poll};
    m_ActionsWorker.reset(new FdWorker<actions_client_async>(actions, m_Loop));
    // The worker gets a bare pointer, so m_Engine must not be replaced while the worker exists.
    m_EngineWorker.reset(new FdWorker<LyrEngine_Manager>(m_Engine.get(), m_Loop));
    m_ModuleWorker.reset(new FdWorker<ModuleAdapter>(m_AdapterHolder, m_Loop));
    boost::shared_ptr<Net::Events> events = m_Loop->events().lock();
    events->AddCallback(m_PollCallback, this);
    if (m_Log->getLevel() > 8) m_Log->write(true, LOG_TRACE, "PROCESS pid = %d Register event %d sec", getpid(), timerSeconds());
    events->AddEvent(m_Timer, timerSeconds(), this);
}

void Monitor::onPollFd() {
    if (m_ActionsWorker) m_ActionsWorker->handOver();
    if (m_EngineWorker) m_EngineWorker->handOver();
    if (m_ModuleWorker) m_ModuleWorker->watchDevice();
}

// The order matters: finished work is collected before the reload looks for running checks, and
// schedule() comes last so that requests held for a reload can start in the same round once the
// hold is lifted.
void Monitor::onPollIteration() {
    if (m_ActionsWorker) m_ActionsWorker->collect();
    if (m_EngineWorker) m_EngineWorker->collect();
    if (m_ReloadPending) tryReloadBases();
    schedule();
}

void Monitor::replaceDeadManager() {
    // Read before replaceDead(), after which pid() would give 0.
    const int pid = int(m_ManagerHolder->pid());
    // The refused death is counted in the message: with managerrestarts at 3, the fourth death
    // within the period gives up and says "4 times".
    if (!m_ManagerHolder->replaceDead(m_Config->managerrestarts, m_Config->managerrestartperiod, time(nullptr)))
        throw MonitorError(MonitorError::BASES, "The engine manager died " + std::to_string(m_Config->managerrestarts + 1) +
                                                    " times within " + std::to_string(m_Config->managerrestartperiod) +
                                                    " seconds, giving up");
    const std::string text = "The engine manager pid=" + std::to_string(pid) + " has died, starting a new one";
    m_Log->write(true, LOG_ERROR, "%s", text.c_str());
    sendError(text);
}

void Monitor::setupEngine() {
    // A manager that died before or during the set-up is replaced and the
    // set-up tried again.
    for (;;) {
        // An engine error with a dead manager leads to another round, where the manager is
        // replaced; with a live one it is passed on. The loop cannot go on for ever, because
        // replaceDeadManager() throws a MonitorError past the limit, and that is not caught here.
        try {
            if (!m_ManagerHolder->healthy()) replaceDeadManager();
            setupEngineOnce();
            return;
        } catch (const LyrEngineError&) {
            // The controller was built against the manager that failed, so the next try makes a
            // new one.
            m_Engine.reset();
            if (m_ManagerHolder->healthy(MANAGER_EXIT_GRACE_MS)) throw;
        }
    }
}

void Monitor::setupEngineOnce() {
    try {
        // Does nothing when an earlier pass or try left a manager running.
        m_ManagerHolder->start();
        if (m_Log->getLevel() > 8)
            m_Log->write(true, LOG_TRACE, "PROCESS pid = %d Engine manager pid = %d", getpid(), int(m_ManagerHolder->pid()));
        m_Engine = std::make_unique<LyrEngine_Manager>(LyrEngine_Manager::LOCAL_ONLY, 0, m_Config->basespath);
        m_Engine->setResultCallback(onEngineScanDone);
        m_Engine->setBackupPath(m_Config->monitorbackuppath);
        if (m_Config->vetter) {
            if (m_Log->getLevel() > 8) m_Log->write(true, LOG_TRACE, "PROCESS pid = %d Configure Vetter", getpid());
            m_Engine->setVetter(m_Config->vetterdbfile, 14, false);
        }
        m_Engine->init();
        m_Engine->reload(nullptr, m_Config->useavbasesset == LyrMonitor::BASES_EXTENDED ? 1 : 0);
        m_BasesInfo = m_Engine->basesInfo();
    } catch (const LyrEngineError& error) {
        // The grace time matters because a call can fail shortly before the manager is seen to be
        // gone. Only an error from a live manager is turned into a MonitorError below.
        if (!m_ManagerHolder->healthy(MANAGER_EXIT_GRACE_MS)) throw;  // the caller replaces the manager
        // Code 4 is reported as a bases error; another code, say 7, gives "Internal error #7 : "
        // and the text.
        if (error.code == 4) throw MonitorError(1, "Cannot load antivirus bases:" + error.text);
        throw MonitorError(0, "Internal error #" + std::to_string(error.code) + " : " + error.text);
    }
}

// The server must listen on the socket before the client is attached to it. Until attach succeeds
// the instance is this method's to destroy, so each failure after its creation does that before
// throwing. A client already made is released by shutdown().
void Monitor::startActionsServer() {
    const std::string& socket = m_ActionsSocket.make();
    m_ActionsServer = std::make_unique<Actions_Server>();
    if (!m_ActionsServer->start(*m_Config, *m_Log, socket)) throw MonitorError(0, "Cannot start actions server");
    RpcInstance* instance = nullptr;
    if (RPC_NewInstance(&instance) != RPC_OK) throw MonitorError(0, "Cannot create instance");
    if (RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, socket.c_str()) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        throw MonitorError(0, "Cannot bind instance");
    }
    if (Actions_CreateClient(ActionsCallbacks{onActionsActionDone, onActionsSignDone}, &m_ActionsClient) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        throw MonitorError(0, "Cannot create client");
    }
    if (m_ActionsClient->ops->attach(instance) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        throw MonitorError(0, "Cannot add new instance");
    }
}

// Request errors do not leave the loop: they are logged and reported, and the
// daemon is built again at the next tick.
template <typename Body>
void Monitor::guarded(Body body) {
    // Only MonitorError is handled; other exceptions go on to the caller.
    try {
        body();
    } catch (const MonitorError& error) {
        m_Log->write(true, LOG_ERROR, "%s", error.text.c_str());
        sendError(error.text);
        restart();
    }
}

void Monitor::onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path, uint8_t op) {
    guarded([&] { addFileRequest(FileRequest{uid, pid, queueId, op}, path); });
}

void Monitor::onCheckSignRequest(uint16_t queueId, const std::string& path) {
    guarded([&] { addSignRequest(queueId, path); });
}

void Monitor::onCheckSignDone(const std::string& path, bool good, bool) {
    // Only "good" decides: a check that failed for another reason and is not good counts as 0 too.
    guarded([&] { onSignDone(path, good ? 1 : 0); });
}

void Monitor::onActionDone(const std::string& path, const ScanResultWire*, bool) {
    // The Queue:: prefix is needed, since this class's own method hides the queue's. In
    // onScanDone, where the parameters match, a call without it would come back to itself without
    // end.
    guarded([&] { Queue::onActionDone(path); });
}

void Monitor::onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) {
    guarded([&] { Queue::onScanDone(path, scanId, result, cancelled); });
}

bool Monitor::checkPath(const std::string& path) { return MonitorRules::checkPath(*m_Config, path); }

bool Monitor::hasActionFor(const ScanResult& result) { return MonitorRules::hasActionFor(*m_Config, result); }

// Does not throw, so the caller returns normally and the queue carries on until the timer ends the
// pass.
void Monitor::engineFailure(const char* what, const LyrEngineError& error) {
    m_Log->write(true, LOG_ERROR, "%s: %s", what, error.text.c_str());
    sendError(std::string(what) + ": " + error.text);
    restart();
}

void Monitor::startScan(const std::string& path, uint16_t& scanId, int32_t& started) {
    // Both outputs are set before the engine is called, so the queue has them even when the scan
    // fails to start.
    started = static_cast<int32_t>(time(nullptr));
    scanId = m_NextScanId++;
    try {
        // A missing engine is thrown as an engine error so that it takes the same path as a failed
        // call.
        if (!m_Engine) throw LyrEngineError(7, "No scan engine created");
        m_Engine->scan(path.c_str(), scanId, static_cast<uint32_t>(m_Config->engineFlags));
    } catch (const LyrEngineError& error) {
        engineFailure("File scan error", error);
    }
}

void Monitor::cancelScan(const std::string&, uint16_t scanId) {
    try {
        if (!m_Engine) throw LyrEngineError(7, "No scan engine created");
        m_Engine->cancel(scanId);
    } catch (const LyrEngineError& error) {
        engineFailure("File cancel scan error", error);
    }
}

// Only sends the request; the answer comes later through onCheckSignDone() and is matched by path,
// so the call number is not kept.
void Monitor::checkSignature(const std::string& path) {
    int32_t call = 0;
    if (m_ActionsClient == nullptr || m_ActionsClient->checkSign(path.c_str(), &call) != RPC_OK)
        throw MonitorError(0, "File signature checking error");
}

void Monitor::makeAction(const std::string& path, const ScanResult& result) {
    ScanResultWire request = MonitorRules::actionRequest(result);
    int32_t call = 0;
    // Without a client the code is RPC_SYSTEM, which leads to the same error as a failed call.
    int rc = m_ActionsClient != nullptr ? m_ActionsClient->makeAction(path.c_str(), &request, &call) : RPC_SYSTEM;
    // Freed before the result is looked at, so the throw below does not leak it.
    ScanResultWire_Free(&request);
    if (rc != RPC_OK) throw MonitorError(0, "Making action error");
}

// Only 1 is sent as 1; any other value becomes 0.
void Monitor::answerSignRequest(uint16_t id, uint8_t value) { Module_SendVerdict(id, value == 1 ? 1 : 0); }

void Monitor::answerRequest(const FileRequest& request, uint32_t value) { Module_SendStatus(request.queueId, value); }

// A result with status 0 is not reported. An event that cannot be packed is logged and dropped,
// without a restart.
void Monitor::reportScanResult(const std::string& path, const FileRequest& request, const ScanResult& result) {
    if (result.status == 0 || m_Events == nullptr) return;
    Response event;
    try {
        event = MonitorEvents::scanDone(path, request, result, time(nullptr));
    } catch (const ipc::Exception&) {
        m_Log->write(true, 1, "Middleware data packing error");
        return;
    }
    send(event);
}

void Monitor::sendError(const std::string& text) { send(MonitorEvents::error(text)); }

void Monitor::send(const Response& message) {
    if (m_Events != nullptr) m_Events->send(message);
}

// Only sets a flag; onTimer() acts on it, so the loop may run on for up to one timer period.
void Monitor::stop() { m_StopRequested = true; }

void Monitor::restart() {
    m_Log->write(true, LOG_NOTICE, "Reloading lyrmonitor");
    // Marks the end of this pass as a reload, which a plain stop() does not do.
    m_Config->reload = true;
    stop();
}

// Holding new scans lets the running ones drain; onPollIteration() then tries the reload in each
// round.
void Monitor::reloadBases() {
    m_ReloadPending = true;
    setHold(true);
}

void Monitor::tryReloadBases() {
    int32_t running = 0, waiting = 0;
    countChecks(running, waiting);
    // While a check runs, the request stays pending and is looked at again after the next
    // dispatch.
    if (running != 0 || !m_ReloadPending) return;
    try {
        m_Engine->reload(nullptr, m_Config->useavbasesset == LyrMonitor::BASES_EXTENDED ? 1 : 0);
    } catch (const LyrEngineError& error) {
        // Code 15 leaves both the pending flag and the hold as they are, so the reload is tried
        // again in the next round; other codes end in a MonitorError.
        if (error.code == 15) return;
        throw MonitorError(0, "Bases reloading error: " + error.text);
    }
    // Cleared only after a reload that worked, so new scans do not start on the old bases in
    // between.
    m_ReloadPending = false;
    setHold(false);
    // The module remembers files it was told to allow; those answers came from
    // the old bases, so its memory is reset by setting its cache size again.
    if (m_AdapterHolder && m_AdapterHolder->adapter() != nullptr) m_AdapterHolder->adapter()->open();
    onBasesReloaded();
}

bool Monitor::onTimer(int id) {
    if (m_Log->getLevel() > 9) m_Log->write(true, LOG_TIMER, "PROCESS pid = %d Event called id=%d", getpid(), id);
    if (!m_StopRequested && !m_ManagerHolder->healthy()) {
        // The next pass's set-up replaces it.
        m_Log->write(true, LOG_ERROR, "The engine manager pid=%d has ended", int(m_ManagerHolder->pid()));
        // Sets the stop flag through stop(), so this same tick goes on to the shutdown below and
        // sends no heartbeat.
        restart();
    }
    if (!m_StopRequested) {
        send(MonitorEvents::event(MonitorEvents::WORKING));
        return true;
    }
    if (m_Log->getLevel() > 8)
        m_Log->write(true, LOG_TRACE, "PROCESS pid = %d shutdown command recieved, schedule monitor_stop command",
                     getpid());
    // Sent before the loop is told to shut down, while the client still has a running loop.
    send(MonitorEvents::event(MonitorEvents::STOP));
    m_StopRequested = false;
    m_Loop->shutdown();
    return false;
}

// Empty here; run() calls it after the set-up and before the start event, for a derived class to
// use.
void Monitor::onStarted(const LyrEngine_Manager::BasesInfo&) {}

void Monitor::onBasesReloaded() {}
