// Test helpers of the statistics: the reported struct read back by name
// and type, and statistics files written by hand.
#ifndef LYR_MIDDLEWARE_STATS_TESTS_STATSSUPPORT_H
#define LYR_MIDDLEWARE_STATS_TESTS_STATSSUPPORT_H

#include <map>
#include <string>

#include "ipc/framing.h"
#include "ipc/response.h"
#include "ipc/value.h"
#include "statistics.h"

namespace statstest {

// The 19 stored fields with values unlike the initial ones.
inline ipc::Value storedSample() {
    ipc::Value sample = ipc::Struct();
    long long n = 11;
    for (const char* name : STORED_FIELDS) sample.insert(name, ipc::Value(n++));
    sample.insert("mon_lastrun", ipc::Value(12345L));
    sample.insert("scan_full_date", ipc::Value(23456L));
    sample.insert("mon_last_obj", ipc::Value("/home/a/m.exe"));
    sample.insert("scan_last_obj", ipc::Value("/home/a/s.exe"));
    return sample;
}

inline std::string frameOf(const ipc::Value& value) {
    Response message(Response::KIND_EVENT, "");
    message.values.push_back(value);
    std::string text;
    message.toFrame(text);
    return text;
}

// "name=type:value" for a long long, long, int or string member; the
// type letters of the value library ("x", "l", "i", "Ss").
inline std::string shown(const ipc::Value& value) {
    switch (value.type()) {
        case ipc::Value::TYPE_LONGLONG:
            return "x:" + std::to_string(value.as<long long>());
        case ipc::Value::TYPE_LONG:
            return "l:" + std::to_string(value.as<long>());
        case ipc::Value::TYPE_INT:
            return "i:" + std::to_string(value.as<int>());
        case ipc::Value::TYPE_STRING:
            return "s:" + value.as<std::string>();
        default:
            return "type " + std::to_string(value.type());
    }
}

inline std::map<std::string, std::string> shownMembers(const ipc::Value& value) {
    std::map<std::string, std::string> members;
    for (const auto& entry : value.as<ipc::Struct>()) members[entry.first] = shown(entry.second);
    return members;
}

// The reported struct a first start gives, before any event.
inline std::map<std::string, std::string> initialReport() {
    std::map<std::string, std::string> members;
    for (const char* name : STORED_FIELDS) members[name] = "x:0";
    members["mon_permanent"] = "x:1";
    members["mon_lastrun"] = "l:0";
    members["scan_full_date"] = "l:0";
    members["mon_last_obj"] = "s:";
    members["scan_last_obj"] = "s:";
    members["upd_signatures"] = "x:0";
    members["upd_signatures_date"] = "l:0";
    members["upd_date"] = "l:0";
    members["upd_next_time"] = "l:0";
    return members;
}

}  // namespace statstest

#endif
