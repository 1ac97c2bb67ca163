/*
 * Runs scans through the local server over a Unix socket, using one blocking and one asynchronous
 * client held in file-wide pointers. connect() builds both clients or neither. An asynchronous
 * scan is entered in the shared request table under its id and leaves it through the completion
 * callback or cancel(). The caller's event loop gets the descriptors from collectFds() or
 * registerFds(), and pendingCount() polls the asynchronous client.
 */
#include "enginehost/controller/lyr_engine_local.h"

#include "enginehost/controller/engine_requests.h"
#include "server_local_glue.h"

namespace {

// The client pointers below are shared by the whole process, so the constructor admits one object
// at a time, and this counter enforces it.
int g_localClients = 0;
const LocalServerClientOps* g_sync = nullptr;
const LocalServerAsyncOps* g_async = nullptr;

EngineClient::ScanResult convert(const ScanResultWire& wire) {
    EngineClient::ScanResult result;
    result.archive = wire.archive;
    result.status = wire.status;
    result.warnings = EngineClient::splitNames(wire.warnings);
    result.viruses = EngineClient::splitNames(wire.viruses);
    result.suspicious = EngineClient::splitNames(wire.suspicious);
    result.cured = EngineClient::splitNames(wire.cured);
    return result;
}

// The completion of an asynchronous CheckFile; reserved carries the id.
void onLocalScanDone(const char* path, int32_t id, int32_t, int32_t, const ScanResultWire* answer, int status) {
    // The answer is read only for status 0. A missing reply is passed on as an empty result with
    // the communication error set, and any other status ends the request without a callback.
    if (status == 0)
        EngineRequests::complete(path, id, convert(*answer), false);
    else if (status == RPC_NO_REPLY)
        EngineRequests::complete(path, id, EngineClient::ScanResult(), true);
    else
        EngineRequests::drop(id);
}

RpcInstance* boundInstance(const std::string& socketPath, int32_t maxConnections) {
    RpcInstance* instance = nullptr;
    if (RPC_NewInstance(&instance) != RPC_OK) return nullptr;
    if (RPC_BindInstance(instance, RPC_TRANSPORT_UNIX, maxConnections, socketPath.c_str()) != RPC_OK) {
        RPC_DestroyInstance(instance, 1);
        return nullptr;
    }
    return instance;
}

}  // namespace

LyrEngine_Local::LyrEngine_Local(const std::string& path, int32_t limit) {
    // Thrown before the counter is raised: the destructor does not run for a failed constructor,
    // so the count stays right.
    if (g_localClients != 0) throw LyrEngineError(5);
    socketPath = path;
    maxConnections = limit;
    ++g_localClients;
}

LyrEngine_Local::~LyrEngine_Local() {
    --g_localClients;
    releaseClients();
}

void LyrEngine_Local::releaseClients() {
    if (g_async != nullptr) g_async->release();
    if (g_sync != nullptr) g_sync->release();
    // Null pointers turn a repeated release, and the descriptor and polling methods, into harmless
    // no-ops.
    g_async = nullptr;
    g_sync = nullptr;
}

void LyrEngine_Local::connect() {
    releaseClients();
    RpcInstance* syncInstance = boundInstance(socketPath, maxConnections);
    RpcInstance* asyncInstance = boundInstance(socketPath, maxConnections);
    bool ok = syncInstance != nullptr && asyncInstance != nullptr &&
              LocalServer_CreateClient(&g_sync) == RPC_OK && g_sync->attach(syncInstance) == RPC_OK;
    // The attached instance now belongs to the synchronous client, so clearing the pointer keeps
    // the cleanup loop below from destroying it.
    if (ok) syncInstance = nullptr;
    ok = ok && LocalServer_CreateAsyncClient(LocalServerCallbacks{onLocalScanDone}, &g_async) == RPC_OK &&
         g_async->attach(asyncInstance) == RPC_OK;
    if (ok) return;
    // Destroys only instances that no client took over; attached ones are left to
    // releaseClients().
    for (RpcInstance* instance : {syncInstance, asyncInstance})
        if (instance != nullptr && !instance->attached) RPC_DestroyInstance(instance, 1);
    releaseClients();
    throw LyrEngineError(7);
}

void LyrEngine_Local::scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t seconds) {
    ScanResultWire answer{};
    int16_t status = 0;
    int rc = LocalServer_CheckFile(path, 0, int32_t(flags), seconds, &answer, &status);
    if (rc == RPC_BAD_STATE) throw LyrEngineError(15);
    if (rc != RPC_OK) throw LyrEngineError(7);
    if (status != 0) {
        // The wire answer must be released on this path too, because the throw skips the release
        // at the end.
        ScanResultWire_Free(&answer);
        throw LyrEngineError(8);
    }
    result = convert(answer);
    ScanResultWire_Free(&answer);
}

void LyrEngine_Local::scanAsync(const char* path, int32_t id, uint32_t flags) {
    auto& table = EngineRequests::table();
    auto it = table.find(id);
    if (it != table.end()) {
        // A repeated id starts no second scan. With the count at 2, the one running request calls
        // the result callback twice; the new path and flags are not used.
        it->second.count += 1;
        return;
    }
    int32_t callNumber = 0;
    int rc = LocalServer_CheckFileAsync(path, id, int32_t(flags), 0, &callNumber);
    if (rc == RPC_BAD_STATE) throw LyrEngineError(15);
    if (rc != RPC_OK) throw LyrEngineError(7, "fileid=" + std::to_string(id) + " comm_err=" + std::to_string(rc));
    // Entered only after the server call was accepted, so a throw above leaves no entry behind.
    table[id] = EngineRequest{EngineRequest::LOCAL, 1, path, callNumber};
}

void LyrEngine_Local::collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) {
    if (g_async != nullptr) g_async->collectFds(maxFd, readSet, writeSet);
}

namespace {
void addToPoll(void* context, const struct pollfd* entry) { static_cast<LyrPoll*>(context)->addFd(*entry); }
}  // namespace

void LyrEngine_Local::registerFds(LyrPoll* poll) {
    if (g_async != nullptr) g_async->forEachFd(poll, addToPoll);
}

bool LyrEngine_Local::cancel(int32_t id) {
    auto& table = EngineRequests::table();
    auto it = table.find(id);
    // The table also holds requests of the network engine, which must not be cancelled here. For a
    // local one, a single cancel ends all submissions counted under the id.
    if (it == table.end() || it->second.engine != EngineRequest::LOCAL) return false;
    if (g_async != nullptr) g_async->cancel(it->second.callNumber);
    table.erase(it);
    return true;
}

int LyrEngine_Local::pendingCount() { return g_async != nullptr ? g_async->poll() : 0; }
