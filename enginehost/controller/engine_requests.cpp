/*
 * Keeps the process's running scan requests in one table and turns each finished request into
 * calls of the controller's result callback.
 */
#include "enginehost/controller/engine_requests.h"

#include "enginehost/controller/lyr_engine_manager.h"

namespace EngineRequests {

std::map<int32_t, EngineRequest>& table() {
    static std::map<int32_t, EngineRequest> requests;
    return requests;
}

void complete(const char* path, int32_t id, const EngineClient::ScanResult& result, bool communicationError) {
    auto it = table().find(id);
    if (it == table().end()) return;
    const int32_t count = it->second.count;
    // Erased before the callbacks run, with the count copied first, so a callback can submit the
    // same id again as a new request.
    table().erase(it);
    LyrEngine_Manager* controller = LyrEngine_Manager::current();
    LyrEngine_Manager::ResultCallback callback = controller ? controller->resultCallback() : nullptr;
    if (callback == nullptr) return;
    for (int32_t i = 0; i < count; ++i) callback(path, id, &result, communicationError);
}

void drop(int32_t id) { table().erase(id); }

}  // namespace EngineRequests
