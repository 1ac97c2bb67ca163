// Test helpers of the schedule: a time zone and a clock set for one test,
// local instants and their text, and the message values clients send.
#ifndef LYR_MIDDLEWARE_SCHEDULER_TESTS_SCHEDSUPPORT_H
#define LYR_MIDDLEWARE_SCHEDULER_TESTS_SCHEDSUPPORT_H

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "clock.h"
#include "ipc/value.h"

namespace schedtest {

// POSIX rules only: no zone files are read.
const char* const UTC = "UTC0";
const char* const CET = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const AEST = "AEST-10AEDT,M10.1.0,M4.1.0/3";

class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        m_HadOld = old != nullptr;
        if (m_HadOld) m_Old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (m_HadOld) ::setenv("TZ", m_Old.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_HadOld;
    std::string m_Old;
};

// The middleware's clock stands at `now` until the guard goes.
class ClockGuard {
public:
    explicit ClockGuard(time_t now) : m_Saved(middlewareClock), m_Now(now) {
        middlewareClock = [this] { return m_Now; };
    }
    ~ClockGuard() { middlewareClock = m_Saved; }
    void set(time_t now) { m_Now = now; }

private:
    std::function<time_t()> m_Saved;
    time_t m_Now;
};

// A local wall-clock instant of the current zone (isdst -1: mktime decides).
inline time_t local(int year, int month, int day, int hour, int min, int sec = 0, int isdst = -1) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = min;
    fields.tm_sec = sec;
    fields.tm_isdst = isdst;
    return ::mktime(&fields);
}

// "2024-12-13 11:00 CET" (with zone) or "2024-12-13 11:00".
inline std::string show(time_t when, bool zone = true) {
    struct tm fields = {};
    ::localtime_r(&when, &fields);
    char text[64];
    ::strftime(text, sizeof(text), zone ? "%Y-%m-%d %H:%M %Z" : "%Y-%m-%d %H:%M", &fields);
    return text;
}

inline ipc::Value calendar(int min, int hour, int wday, int mday, int month) {
    ipc::Value spec{ipc::Struct()};
    spec.insert("min", min);
    spec.insert("hour", hour);
    spec.insert("wday", wday);
    spec.insert("mday", mday);
    spec.insert("month", month);
    return spec;
}

inline ipc::Value periodic(long start, int period) {
    ipc::Value spec{ipc::Struct()};
    spec.insert("start", start);
    spec.insert("period", period);
    return spec;
}

// A task description: type 0 scan, 1 update, 2 stop task.
inline ipc::Value description(int type, const std::string& extKey = "", const ipc::Value& ext = ipc::Value()) {
    ipc::Value task{ipc::Struct()};
    if (!extKey.empty()) {
        ipc::Value extension{ipc::Struct()};
        extension.insert(extKey, ext);
        task.insert("ext", extension);
    }
    ipc::Value info{ipc::Struct()};
    info.insert("type", type);
    info.insert("task", task);
    info.insert("stop_after", 0);
    return info;
}

// Scan settings walking the path, every flag off.
inline ipc::Value scanSettings(const std::string& path) {
    ipc::Struct include;
    include["path"] = ipc::Value(path);
    include["recurse"] = ipc::Value(true);
    ipc::Struct settings;
    settings["include"] = ipc::Value(ipc::Array{ipc::Value(include)});
    settings["exclude_dirs"] = ipc::Value(ipc::Array());
    settings["exclude_mask"] = ipc::Value(ipc::Array());
    for (const char* flag :
         {"heuristic", "follow_symlinks", "ask_gui", "cure", "vetter", "localfs", "remove_on_curefail"})
        settings[flag] = ipc::Value(false);
    settings["groups"] = ipc::Value(0);
    settings["bases"] = ipc::Value(0);
    settings["ext"] = ipc::Value("");
    return ipc::Value(settings);
}

// Options of an update run from the loopback source, without a proxy.
inline ipc::Value updateOptions() {
    ipc::Struct s;
    s["proxy_port"] = 3128;
    s["proxy_addr"] = "host";
    s["proxy_auth"] = false;
    s["proxy_user"] = "";
    s["proxy_passwd"] = "";
    s["update_url"] = "http://127.0.0.1:9/upd";
    s["region"] = "eu";
    s["conn_timeout"] = 7;
    s["passive_ftp"] = true;
    s["use_proxy"] = false;
    s["on_start"] = "go";
    s["ext"] = 5;
    return ipc::Value(s);
}

// A task description {"type", "task", "stop_after"} that runs with the
// value; an empty stop_after is left out.
inline ipc::Value taskInfo(int type, const ipc::Value& run, const ipc::Value& stopAfter = ipc::Value(0)) {
    ipc::Value info{ipc::Struct()};
    info.insert("type", type);
    info.insert("task", run);
    if (stopAfter.type() != ipc::Value::TYPE_EMPTY) info.insert("stop_after", stopAfter);
    return info;
}

}  // namespace schedtest

#endif
