/*
 * Sets scanning up in steps and routes each file to the local or the network client. A network
 * client is made in the constructor; the local one comes later, as init attaches to the engine
 * manager process and reload has it load the bases and name the scan server's socket. An
 * asynchronous scan needs a result callback and is answered from a later pendingCount. The
 * connection to the manager, the current controller and the request table are shared by the whole
 * process, so one controller exists in it at a time.
 */
#include "enginehost/controller/lyr_engine_manager.h"

#include <unistd.h>

#include "engine_manager.h"
#include "enginehost/controller/engine_requests.h"
#include "enginehost/controller/lyr_engine_local.h"
#include "enginehost/controller/lyr_engine_network.h"
#include "manager_glue.h"

namespace {

LyrEngine_Manager* g_controller = nullptr;
int g_controllers = 0;
const ManagerClientOps* g_manager = nullptr;

void releaseManagerClient() {
    if (g_manager != nullptr) g_manager->release();
    g_manager = nullptr;
}

std::string takeText(char* text) {
    std::string copy = text ? text : "";
    RPC_Free(text);
    return copy;
}

}  // namespace

LyrEngine_Manager* LyrEngine_Manager::current() { return g_controller; }

void LyrEngine_Manager::begin(int32_t requested, int32_t accepted, int32_t refused) {
    // A controller with another pid came in through fork. Deleting it clears g_controller in the
    // destructor, so a child can build its own, while a second one in the same process gets 1.
    if (g_controller != nullptr && g_controller->pid != getpid()) delete g_controller;
    if (g_controller != nullptr) throw LyrEngineError(1);
    // refused -1: no mode of the other kind; -1 itself is an unknown mode.
    if (refused >= 0 && requested == refused) throw LyrEngineError(18);
    // Mode 2 gives 18 from the network constructor but 17 from the local one, which names no
    // refused mode.
    if (requested != accepted) throw LyrEngineError(17);
    mode = requested;
}

void LyrEngine_Manager::finish(const std::vector<ScanServer>* servers, const ScanSessionSettings* settings) {
    // Comes first because it can throw: a failed constructor runs no destructor, and g_controller
    // would be left pointing at a dead object.
    if (servers != nullptr) network = new LyrEngine_Network(*servers, *settings);
    g_controller = this;
    pid = getpid();
    m_Callback = nullptr;
    busy = 0;
    ++g_controllers;
    // An entry left from an earlier controller would make a new scan under its number count as a
    // repeat and never be sent.
    EngineRequests::table().clear();
}

LyrEngine_Manager::LyrEngine_Manager(int32_t requested, int32_t limit, const std::string& bases) {
    begin(requested, LOCAL_ONLY, -1);
    basesPath = bases;
    maxConnections = limit;
    finish(nullptr, nullptr);
}

LyrEngine_Manager::LyrEngine_Manager(int32_t requested, const std::vector<ScanServer>& servers,
                                     const ScanSessionSettings& settings) {
    begin(requested, NETWORK_ONLY, 2);
    finish(&servers, &settings);
}

LyrEngine_Manager::LyrEngine_Manager(int32_t requested, int32_t limit, const std::string& bases,
                                     const std::vector<ScanServer>& servers, const ScanSessionSettings& settings) {
    begin(requested, LOCAL_AND_NETWORK, 4);
    basesPath = bases;
    maxConnections = limit;
    finish(&servers, &settings);
}

LyrEngine_Manager::~LyrEngine_Manager() {
    destroyClients();
    delete network;
    network = nullptr;
    if (g_controller == this) g_controller = nullptr;
    EngineRequests::table().clear();
    --g_controllers;
}

// The network client is kept, since reset rebuilds just the manager connection and the local
// client.
void LyrEngine_Manager::destroyClients() {
    releaseManagerClient();
    delete local;
    local = nullptr;
}

void LyrEngine_Manager::init() {
    if (g_manager != nullptr) return;
    const std::string& path = engineManagerSocketPath();
    RpcInstance* instance = nullptr;
    if (RPC_NewInstance(&instance) != RPC_OK) throw LyrEngineError(2, "Cannot create instance");
    if (RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, 0, path.c_str()) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        throw LyrEngineError(2, "Cannot bind instance to " + path);
    }
    if (Manager_CreateClient(&g_manager) != RPC_OK || g_manager->attach(instance) != RPC_OK) {
        if (!instance->attached) RPC_DestroyInstance(instance, 1);
        releaseManagerClient();
        throw LyrEngineError(2, "Cannot create the manager client");
    }
    int16_t status = 0;
    if (Manager_Init(backupFolder.c_str(), vetDbPath.c_str(), vetDays, mailFlag ? 1 : 0, &status) != RPC_OK) {
        // With g_manager null again, a later init starts over instead of returning at its first
        // check.
        releaseManagerClient();
        throw LyrEngineError(2, "Cannot init manager client");
    }
}

void LyrEngine_Manager::reload(const char* path, int16_t setVariant) {
    if (g_manager == nullptr) throw LyrEngineError(2, "Client manager was not inited");
    // Tested after the manager check, so a network-only controller that was never inited still
    // gets 2.
    if (mode == NETWORK_ONLY) return;
    if (isBusy()) throw LyrEngineError(15);
    // The old client goes before the load, so a failed load leaves local null: scans then go to
    // the network client or fail with 7 until a reload succeeds.
    delete local;
    local = nullptr;
    // The new path stays stored even when the load fails, and a later reload with null tries it
    // again.
    if (path != nullptr) basesPath = path;
    ManagerBasesRecord record{};
    int32_t status = 0;
    char* errorText = nullptr;
    int16_t replyStatus = 0;
    if (Manager_LoadBases(basesPath.c_str(), setVariant, &record, &status, &errorText, &replyStatus) != RPC_OK) {
        RPC_Free(record.text);
        throw LyrEngineError(4, "System error");
    }
    std::string text = takeText(errorText);
    std::string description = takeText(record.text);
    if (status != 0) throw LyrEngineError(status, text);
    bases = BasesInfo{description, record.namesCount, record.recordsCount, record.year, record.day, record.month};
    connectLocal();
}

void LyrEngine_Manager::connectLocal() {
    if (mode == NETWORK_ONLY || local != nullptr) return;
    char* socketPath = nullptr;
    char* text = nullptr;
    int32_t status = 0;
    int16_t replyStatus = 0;
    if (Manager_GetLocalServer(&socketPath, &status, &text, &replyStatus) != RPC_OK) {
        RPC_Free(socketPath);
        RPC_Free(text);
        throw LyrEngineError(7);
    }
    std::string path = takeText(socketPath);
    std::string message = takeText(text);
    if (status != 0) throw LyrEngineError(status, message);
    local = new LyrEngine_Local(path, maxConnections);
    try {
        local->connect();
    } catch (...) {
        // An unconnected client left in local would be used by scan and would make connectLocal
        // return early.
        delete local;
        local = nullptr;
        throw;
    }
}

LyrEngine_Manager::BasesInfo LyrEngine_Manager::basesInfo() const {
    if (mode == NETWORK_ONLY) throw LyrEngineError(4, "bases were not loaded due to configuration");
    return bases;
}

// Not a passive query: pendingCount also completes arrived answers, so the result callback can run
// in here.
bool LyrEngine_Manager::isBusy() {
    int pending = 0;
    if (local != nullptr) pending += local->pendingCount();
    if (network != nullptr) pending += network->pendingCount();
    return busy != 0 || pending != 0;
}

void LyrEngine_Manager::checkPid() {
    if (getpid() == pid) return;
    reset();
    // Set after reset succeeds, so that a failed rebuild is tried again on the next scan.
    pid = getpid();
}

void LyrEngine_Manager::reset() {
    if (isBusy()) throw LyrEngineError(15);
    destroyClients();
    init();
    connectLocal();
}

void LyrEngine_Manager::requireCallback() const {
    if (m_Callback == nullptr) throw LyrEngineError(12);
}

void LyrEngine_Manager::scan(const char* path, int32_t id, uint32_t flags) {
    requireCallback();
    checkPid();
    if (local != nullptr && network != nullptr) {
        try {
            local->scanAsync(path, id, flags);
        } catch (const LyrEngineError& error) {
            // Code 15 alone, a busy local server, moves the file to the network; other errors
            // reach the caller.
            if (error.code != 15) throw;
            network->scanAsync(path, id, flags);
        }
    } else if (local != nullptr) {
        local->scanAsync(path, id, flags);
    } else if (network != nullptr) {
        network->scanAsync(path, id, flags);
    } else {
        throw LyrEngineError(7, "No scan engine created");
    }
}

void LyrEngine_Manager::scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags,
                                 int32_t seconds) {
    checkPid();
    if (local == nullptr && network == nullptr) throw LyrEngineError(7, "No scan engine created");
    // Counts the running call in busy, so reload and reset are refused meanwhile; the destructor
    // lowers it on a throw too.
    struct BusyMark {
        int32_t& count;
        explicit BusyMark(int32_t& c) : count(c) { ++count; }
        ~BusyMark() { --count; }
    } mark(busy);
    if (local != nullptr && network != nullptr) {
        try {
            local->scanSync(path, result, flags, seconds);
        } catch (const LyrEngineError& error) {
            if (error.code != 15) throw;
            network->scanSync(path, result, flags, seconds);
        }
    } else if (local != nullptr) {
        local->scanSync(path, result, flags, seconds);
    } else {
        network->scanSync(path, result, flags, seconds);
    }
}

void LyrEngine_Manager::cancel(int32_t id) {
    requireCallback();
    // The network client is asked only about a number the local one does not know.
    if (local != nullptr && local->cancel(id)) return;
    if (network != nullptr) network->cancel(id);
}

void LyrEngine_Manager::registerFds(LyrPoll* poll) {
    requireCallback();
    if (local != nullptr) local->registerFds(poll);
    if (network != nullptr) network->registerFds(poll);
}

void LyrEngine_Manager::collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) {
    requireCallback();
    if (local != nullptr) local->collectFds(maxFd, readSet, writeSet);
    if (network != nullptr) network->collectFds(maxFd, readSet, writeSet);
}

int LyrEngine_Manager::pendingCount() {
    int pending = 0;
    if (local != nullptr) pending += local->pendingCount();
    if (network != nullptr) pending += network->pendingCount();
    return pending;
}
