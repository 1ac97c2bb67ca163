/*
 * Builds the messages the monitor sends to the middleware. event() makes a named message without
 * values, and error() and scanDone() start from it and append one value, a string or a struct.
 */
#include "monitor/monitor_events.h"

namespace MonitorEvents {

const char* const CONNECT = "monitor_connect";
const char* const START = "monitor_start";
const char* const WORKING = "monitor_wrk";
const char* const STOP = "monitor_stop";
const char* const ERROR = "monitor_error";
const char* const SCAN_DONE = "monitor_scan_done";

namespace {

// An empty list becomes an empty array, so its member is still present in the struct.
ipc::Value names(const std::vector<std::string>& list) {
    ipc::Array array;
    for (const std::string& name : list) array.push_back(ipc::Value(name));
    return ipc::Value(array);
}

}  // namespace

Response event(const char* name) { return Response(Response::KIND_EVENT, name); }

Response error(const std::string& text) {
    Response message = event(ERROR);
    message.values.push_back(ipc::Value(text));
    return message;
}

Response scanDone(const std::string& path, const FileRequest& request, const ScanResult& result, time_t now) {
    ipc::Struct members;
    // The integer type picks the wire type: a long is written as a timet, so narrowing this to int
    // would change the message.
    members["t"] = ipc::Value(static_cast<long>(now));
    members["uid"] = ipc::Value(static_cast<int>(request.uid));
    members["pid"] = ipc::Value(static_cast<int>(request.pid));
    members["file"] = ipc::Value(path);
    members["res"] = ipc::Value(static_cast<int>(result.status));
    members["virus_lst"] = names(result.viruses);
    members["susp_lst"] = names(result.suspicious);
    members["warn_lst"] = names(result.warnings);
    members["cured_lst"] = names(result.cured);
    Response message = event(SCAN_DONE);
    message.values.push_back(ipc::Value(members));
    return message;
}

}  // namespace MonitorEvents
