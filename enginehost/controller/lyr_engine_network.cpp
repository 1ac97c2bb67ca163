/*
 * Fits one process-wide scan session to the engine interface and keeps the shared request table in
 * step with it. scanAsync enters a request and passes it to the session, whose callback later
 * completes or drops the entry; pendingCount polls the session to move those answers along.
 */
#include "enginehost/controller/lyr_engine_network.h"

#include <memory>

#include "enginehost/controller/engine_requests.h"

namespace {

int g_networkClients = 0;
std::unique_ptr<ScanSession> g_session;

void onNetworkScanDone(const char* path, int32_t id, EngineClient::ScanResult* result, int32_t status) {
    if (status == 0 && result != nullptr)
        EngineRequests::complete(path, id, *result, false);
    else
        EngineRequests::drop(id);
}

}  // namespace

LyrEngine_Network::LyrEngine_Network(const std::vector<ScanServer>& servers, const ScanSessionSettings& settings) {
    // Thrown before g_session is touched, so the client that exists keeps its session.
    if (g_networkClients != 0) throw LyrEngineError(9);
    g_session.reset();
    g_session = std::make_unique<ScanSession>(servers, settings);
    g_session->setResultCallback(onNetworkScanDone);
    ++g_networkClients;
}

LyrEngine_Network::~LyrEngine_Network() {
    --g_networkClients;
    g_session.reset();
}

void LyrEngine_Network::connect() { g_session->connect(); }

void LyrEngine_Network::scanSync(const char* path, EngineClient::ScanResult& result, uint32_t flags, int32_t) {
    g_session->scanSync(path, result, flags);
}

void LyrEngine_Network::scanAsync(const char* path, int32_t id, uint32_t flags) {
    auto& table = EngineRequests::table();
    auto it = table.find(id);
    // A number still in flight is not sent again; submitted twice, its count is 2 and one scan
    // answers both, whatever path the second call named.
    if (it != table.end()) {
        it->second.count += 1;
        return;
    }
    // Entered first, so that an answer given inside the call finds its entry; a failed call takes
    // it out, or the number would stay blocked.
    table[id] = EngineRequest{EngineRequest::NETWORK, 1, path, 0};
    try {
        g_session->scanAsync(path, id, flags);
    } catch (const LyrEngineError&) {
        table.erase(id);
        throw;
    }
}

void LyrEngine_Network::collectFds(int* maxFd, fd_set* readSet, fd_set* writeSet) {
    g_session->collectFds(maxFd, readSet, writeSet);
}

void LyrEngine_Network::registerFds(LyrPoll* poll) { g_session->registerFds(poll); }

bool LyrEngine_Network::cancel(int32_t id) {
    if (!g_session->cancel(id)) return false;
    EngineRequests::drop(id);
    return true;
}

int LyrEngine_Network::pendingCount() { return g_session->poll(); }
