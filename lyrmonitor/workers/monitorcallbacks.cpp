/*
 * Routes plain C-style callbacks to the current monitor, turning null paths into empty strings and
 * narrowing ids and statuses to 16 bits on the way. A callback that arrives while no monitor is
 * set throws std::logic_error.
 */
#include "workers/monitorcallbacks.h"

#include <stdexcept>

namespace {

MonitorCallbacks* g_Current = nullptr;

MonitorCallbacks& monitor() {
    if (g_Current == nullptr) throw std::logic_error("no monitor to call back");
    return *g_Current;
}

std::string text(const char* path) { return path != nullptr ? std::string(path) : std::string(); }

}  // namespace

MonitorCallbacks* MonitorCallbacks::current() { return g_Current; }

void MonitorCallbacks::setCurrent(MonitorCallbacks* monitor) { g_Current = monitor; }

void onModuleFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op, uint32_t) {
    monitor().onNewFileRequest(uid, pid, queueId, text(path), op);
}

void onModuleSignRequest(uint16_t id, const char* path) { monitor().onCheckSignRequest(id, text(path)); }

void onEngineScanDone(const char* path, int32_t id, const EngineClient::ScanResult* result,
                      bool communicationError) {
    // Stands in for a null result, so the monitor can take a reference.
    const EngineClient::ScanResult empty{};
    // The cast keeps the low 16 bits: id 0x12345 arrives as 0x2345, which is 9029.
    monitor().onScanDone(text(path), uint16_t(id), result != nullptr ? *result : empty, communicationError);
}

void onActionsActionDone(const char* path, const ScanResultWire* record, int status) {
    // Only the low 16 bits decide failure: 12 fails, 0x10000 does not.
    monitor().onActionDone(text(path), record, uint16_t(status) != 0);
}

void onActionsSignDone(const char* path, int result, int status) {
    monitor().onCheckSignDone(text(path), uint16_t(result) != 0, uint16_t(status) != 0);
}
