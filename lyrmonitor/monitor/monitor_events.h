// The monitor's events to the middleware: what it sends when it starts,
// beats, stops, fails and finds something.
#ifndef LYRMONITOR_MONITOR_MONITOR_EVENTS_H
#define LYRMONITOR_MONITOR_MONITOR_EVENTS_H

#include <ctime>
#include <string>

#include "ipc/response.h"
#include "queue/queue.h"

namespace MonitorEvents {

extern const char* const CONNECT;    // "monitor_connect"
extern const char* const START;      // "monitor_start"
extern const char* const WORKING;    // "monitor_wrk"
extern const char* const STOP;       // "monitor_stop"
extern const char* const ERROR;      // "monitor_error"
extern const char* const SCAN_DONE;  // "monitor_scan_done"

// An event without values.
Response event(const char* name);
// "monitor_error" with the text as its one string.
Response error(const std::string& text);
// "monitor_scan_done" for one waiting client of a scanned file: one struct
// {t, uid, pid, file, res, virus_lst, susp_lst, warn_lst, cured_lst}.
Response scanDone(const std::string& path, const FileRequest& request, const ScanResult& result, time_t now);

}  // namespace MonitorEvents

#endif
