// The monitor's rules for one request: which files are checked, how the
// scan options follow from the settings, what a result is called, which
// action it has, and the record an action request carries.
#ifndef LYRMONITOR_MONITOR_REQUEST_RULES_H
#define LYRMONITOR_MONITOR_REQUEST_RULES_H

#include <cstdint>
#include <string>

#include "config/monitorconfig.h"
#include "queue/queue.h"
#include "server_local_glue.h"

namespace MonitorRules {

// The largest kernel cache the module takes.
const uint32_t MAX_KERNEL_CACHE_SIZE = 1000000;

// The engine option word of the [monitor.options] switches; 0x1002 always.
int32_t scanFlags(const LyrMonitor::Config& config);
// kernelcachesize taken as unsigned above the maximum: MonitorError code 5.
void checkKernelCacheSize(const LyrMonitor::Config& config);

// Whether the file is to be scanned at all (vetter database, size, include
// and exclude folders, exclude masks).
bool checkPath(const LyrMonitor::Config& config, const std::string& path);

// "OK", "INFECTED", ... by result code ("OK" for codes without a name).
const char* resultName(int32_t code);
// The [monitor.actions] key of a result code; null for none.
const char* actionKey(int32_t code);
bool hasActionFor(const LyrMonitor::ActionsView& actions, const ScanResult& result);

// The record of an action request: the result code and the four lists as
// malloc'd texts, null for an empty list (free with ScanResultWire_Free).
ScanResultWire actionRequest(const ScanResult& result);

}  // namespace MonitorRules

#endif
