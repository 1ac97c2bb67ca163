#include "monitor/monitor.h"

#include <unistd.h>

#include <ctime>

#include "device/modulemessage.h"
#include "engine_manager.h"
#include "monitor/monitor_events.h"
#include "monitor/request_rules.h"

namespace {

Monitor* g_current = nullptr;

const uint32_t LOG_ERROR = 0;
const uint32_t LOG_NOTICE = 3;
const uint32_t LOG_TRACE = 9;
const uint32_t LOG_TIMER = 10;

void engineScanDone(const char* path, int32_t id, const ScanResult* result, bool communicationError) {
    if (g_current != nullptr)
        g_current->onScanDone(path ? path : "", static_cast<uint16_t>(id), *result, communicationError);
}

void actionsActionDone(const char* path, const ScanResultWire* result, int status) {
    if (g_current != nullptr) g_current->onActionDone(path ? path : "", *result, status != 0);
}

void actionsSignDone(const char* path, int good, int status) {
    if (g_current != nullptr) g_current->onCheckSignDone(path ? path : "", good != 0, status != 0);
}

}  // namespace

Monitor* Monitor::current() { return g_current; }

Monitor::Monitor(const SmartPtr<MonitorConfig>& config, const SmartPtr<LyrLog>& log)
    : Queue(log, config->checkfileslimit, config->filecachesize, config->hashtype), m_Config(config), m_Log(log) {
    g_current = this;
    m_Config->engineFlags = MonitorRules::scanFlags(*m_Config);
    MonitorRules::checkKernelCacheSize(*m_Config);
}

Monitor::~Monitor() {
    shutdown();
    if (g_current == this) g_current = nullptr;
}

void Monitor::shutdown() {
    if (m_ActionsServer) {
        m_ActionsServer->shutdownHook();
        m_ActionsServer.reset();
    }
    if (m_ActionsClient != nullptr) m_ActionsClient->ops->release();
    m_ActionsClient = nullptr;
    m_Engine.reset();
}

void Monitor::setupEngine(bool* managerStarted) {
    try {
        if (!*managerStarted) {
            startEngineManager();
            *managerStarted = true;
        }
        m_Engine = std::make_unique<LyrEngine_Manager>(LyrEngine_Manager::LOCAL_ONLY, 0, m_Config->basespath);
        m_Engine->setResultCallback(engineScanDone);
        m_Engine->setBackupPath(m_Config->backuppath);
        if (m_Config->vetter) {
            if (m_Log->getLevel() > 8) m_Log->write(true, LOG_TRACE, "PROCESS pid = %d Configure Vetter", getpid());
            m_Engine->setVetter(m_Config->vetterdbfile, 14, false);
        }
        m_Engine->init();
        m_Engine->reload(nullptr, m_Config->useavbasesset == LyrMonitor::BASES_EXTENDED ? 1 : 0);
        m_BasesInfo = m_Engine->basesInfo();
    } catch (const LyrEngineError& error) {
        if (error.code == 4) throw MonitorError(1, "Cannot load antivirus bases:" + error.text);
        throw MonitorError(0, "Internal error #" + std::to_string(error.code) + " : " + error.text);
    }
}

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
    if (Actions_CreateClient(ActionsCallbacks{actionsActionDone, actionsSignDone}, &m_ActionsClient) != RPC_OK) {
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
    try {
        body();
    } catch (const MonitorError& error) {
        m_Log->write(true, LOG_ERROR, "%s", error.text.c_str());
        sendError(error.text);
        restart();
    }
}

void Monitor::onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path, int32_t op) {
    guarded([&] { addFileRequest(FileRequest{uid, pid, queueId, op}, path); });
}

void Monitor::onCheckSignRequest(uint16_t queueId, const std::string& path) {
    guarded([&] { addSignRequest(queueId, path); });
}

void Monitor::onCheckSignDone(const std::string& path, bool good, bool) {
    guarded([&] { onSignDone(path, good ? 1 : 0); });
}

void Monitor::onActionDone(const std::string& path, const ScanResultWire&, bool) {
    guarded([&] { Queue::onActionDone(path); });
}

void Monitor::onScanDone(const std::string& path, uint16_t scanId, const ScanResult& result, bool cancelled) {
    guarded([&] { Queue::onScanDone(path, scanId, result, cancelled); });
}

bool Monitor::checkPath(const std::string& path) { return MonitorRules::checkPath(*m_Config, path); }

bool Monitor::hasActionFor(const ScanResult& result) { return MonitorRules::hasActionFor(*m_Config, result); }

void Monitor::engineFailure(const char* what, const LyrEngineError& error) {
    m_Log->write(true, LOG_ERROR, "%s: %s", what, error.text.c_str());
    sendError(std::string(what) + ": " + error.text);
    restart();
}

void Monitor::startScan(const std::string& path, uint16_t& scanId, int32_t& started) {
    started = static_cast<int32_t>(time(nullptr));
    scanId = m_NextScanId++;
    try {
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

void Monitor::checkSignature(const std::string& path) {
    int32_t call = 0;
    if (m_ActionsClient == nullptr || m_ActionsClient->checkSign(path.c_str(), &call) != RPC_OK)
        throw MonitorError(0, "File signature checking error");
}

void Monitor::makeAction(const std::string& path, const ScanResult& result) {
    ScanResultWire request = MonitorRules::actionRequest(result);
    int32_t call = 0;
    int rc = m_ActionsClient != nullptr ? m_ActionsClient->makeAction(path.c_str(), &request, &call) : RPC_SYSTEM;
    ScanResultWire_Free(&request);
    if (rc != RPC_OK) throw MonitorError(0, "Making action error");
}

void Monitor::answerSignRequest(uint16_t id, uint8_t value) { Module_SendVerdict(id, value == 1 ? 1 : 0); }

void Monitor::answerRequest(const FileRequest& request, uint32_t value) { Module_SendStatus(request.queueId, value); }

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

void Monitor::stop() { m_StopRequested = true; }

void Monitor::restart() {
    m_Log->write(true, LOG_NOTICE, "Reloading lyrmonitor");
    m_Config->reload = true;
    stop();
}

void Monitor::reloadBases() {
    m_ReloadPending = true;
    setHold(true);
}

void Monitor::tryReloadBases() {
    int32_t running = 0, waiting = 0;
    countChecks(running, waiting);
    if (running != 0 || !m_ReloadPending) return;
    try {
        m_Engine->reload(nullptr, m_Config->useavbasesset == LyrMonitor::BASES_EXTENDED ? 1 : 0);
    } catch (const LyrEngineError& error) {
        if (error.code == 15) return;
        throw MonitorError(0, "Bases reloading error: " + error.text);
    }
    m_ReloadPending = false;
    setHold(false);
    onBasesReloaded();
}

bool Monitor::onTimer(int id) {
    if (m_Log->getLevel() > 9) m_Log->write(true, LOG_TIMER, "PROCESS pid = %d Event called id=%d", getpid(), id);
    if (!m_StopRequested) {
        send(MonitorEvents::event(MonitorEvents::WORKING));
        return true;
    }
    if (m_Log->getLevel() > 8)
        m_Log->write(true, LOG_TRACE, "PROCESS pid = %d shutdown command recieved, schedule monitor_stop command",
                     getpid());
    send(MonitorEvents::event(MonitorEvents::STOP));
    m_StopRequested = false;
    if (onShutdown) onShutdown();
    return false;
}

void Monitor::onStarted(const LyrEngine_Manager::BasesInfo&) {}

void Monitor::onBasesReloaded() {}
