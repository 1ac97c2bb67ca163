// What the poll loop, the device library, the engine controller and the
// actions client reach of the one monitor of the process. They call plain
// functions (or loop callbacks) that find the monitor through one
// process-wide pointer, which the monitor sets when it is built.
#ifndef LYRMONITOR_WORKERS_MONITORCALLBACKS_H
#define LYRMONITOR_WORKERS_MONITORCALLBACKS_H

#include <cstdint>
#include <string>

#include "enginehost/client/client_scan_result.h"

struct ScanResultWire;

class MonitorCallbacks {
public:
    virtual ~MonitorCallbacks() = default;

    // A file request of the kernel module.
    virtual void onNewFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const std::string& path,
                                  uint8_t op) = 0;
    // A check-sign request of the kernel module.
    virtual void onCheckSignRequest(uint16_t id, const std::string& path) = 0;
    // The engine finished a scan, or lost it (cancelled).
    virtual void onScanDone(const std::string& path, uint16_t scanId, const EngineClient::ScanResult& result,
                            bool cancelled) = 0;
    // The actions server finished an action; failed when no reply came.
    virtual void onActionDone(const std::string& path, const ScanResultWire* record, bool failed) = 0;
    // The actions server checked a signature.
    virtual void onCheckSignDone(const std::string& path, bool result, bool failed) = 0;

    // Poll loop: before every wait, after every dispatch, and the timer.
    virtual void onPollFd() = 0;
    virtual void onPollIteration() = 0;
    virtual bool onTimer(int id) = 0;

    // The process-wide monitor; null before one exists.
    static MonitorCallbacks* current();
    static void setCurrent(MonitorCallbacks* monitor);
};

// The plain callbacks. Each needs a current monitor.
void onModuleFileRequest(uint32_t uid, uint32_t pid, uint16_t queueId, const char* path, uint8_t op,
                         uint32_t spare);
void onModuleSignRequest(uint16_t id, const char* path);
// The engine controller's result callback: the request id is the monitor's
// 16-bit scan id.
void onEngineScanDone(const char* path, int32_t id, const EngineClient::ScanResult* result,
                      bool communicationError);
void onActionsActionDone(const char* path, const ScanResultWire* record, int status);
void onActionsSignDone(const char* path, int result, int status);

#endif
