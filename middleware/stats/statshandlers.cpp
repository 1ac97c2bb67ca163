/*
 * Turns events from the scanner, the monitor and the update program into changes of the Statistics
 * store, and answers the two client methods from it. Each event handler first compares the
 * sender's pid with what the dispatcher knows and drops the event silently on a mismatch. It then
 * reads members one at a time, changing the store as it goes, so a missing or mistyped member ends
 * the handler but keeps what was already counted.
 */
#include "statshandlers.h"

#include <memory>

#include "mydispatcher.h"
#include "statistics.h"

namespace {

struct ResultFlag {
    int mask;
    const char* field;
};

// The masks are tested independently, so one result can raise several counters: 0x30 adds to both
// scan_cured and scan_nocure, while 0x8 adds to none.
const ResultFlag SCAN_DONE_FLAGS[] = {
    {0x10, "scan_cured"},
    {0x20, "scan_nocure"},
    {0x400, "scan_removed"},
    {0x800, "scan_errors"},
};

const ResultFlag PROGRESS_FLAGS[] = {
    {0x80, "scan_susp"},
    {0x4, "scan_viruses"},
};

// Anyone may send any event: only the programs that scan or update count.
bool fromTaskScanner(const Response& event) {
    std::shared_ptr<ODSInfo> task;
    return MyDispatcher::instance().findTaskByPid(event.pid, task);
}

bool fromMonitor(const Response& event) {
    return MyDispatcher::instance().isMonitorPid(event.pid);
}

bool fromUpdater(const Response& event) {
    // The test for a positive pid keeps an event whose own pid is 0 from matching when no update
    // program is recorded.
    const pid_t pid = MyDispatcher::instance().updateState.pid;
    return pid > 0 && event.pid == pid;
}

const ipc::Value& member(Response& event, const char* name) {
    return event[0].member(name);
}

// A file's name may hold control characters that no message can carry:
// stored as it is, it would make every "get-statistics" fail.
std::string objectName(const ipc::Value& value) {
    std::string name = value.as<std::string>();
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would turn
    // into '?', spoiling UTF-8 names.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    return name;
}

// Adds 1 to the field of every entry whose mask meets res.
template <size_t N>
void countResultFlags(int res, const ResultFlag (&table)[N], Statistics& statistics) {
    for (const ResultFlag& entry : table)
        if ((res & entry.mask) != 0) statistics.addToCounter(entry.field, 1);
}

}  // namespace

namespace mw {

void ScannerScanDone::handle(Response& event) {
    if (!fromTaskScanner(event)) return;
    Statistics& statistics = Statistics::instance();
    statistics.addToCounter("scan_checked", 1);
    // Read before the result bits: an event without "file" counts as checked, but none of its bits
    // do.
    statistics.set("scan_last_obj", objectName(member(event, "file")));
    countResultFlags(member(event, "res").as<int>(), SCAN_DONE_FLAGS, statistics);
}

void ScannerProgress::handle(Response& event) {
    if (!fromTaskScanner(event)) return;
    Statistics& statistics = Statistics::instance();
    countResultFlags(member(event, "res").as<int>(), PROGRESS_FLAGS, statistics);
    statistics.set("scan_last_obj", objectName(member(event, "object")));
}

void MonitorScanDone::handle(Response& event) {
    if (!fromMonitor(event)) return;
    Statistics& statistics = Statistics::instance();
    statistics.addToCounter("mon_checked", 1);
    switch (member(event, "res").as<int>()) {
        case 2:
            statistics.addToCounter("mon_cured", 1);
            break;
        case 3:
        case 4:
            statistics.addToCounter("mon_nocure", 1);
            break;
        case 6:
            statistics.addToCounter("mon_susp", 1);
            break;
        default:
            break;
    }
    // Adds the length of the list, not 1 per file: three names in one event raise mon_viruses by
    // 3, whatever the result code was.
    const size_t viruses = member(event, "virus_lst").as<ipc::Array>().size();
    if (viruses > 0) statistics.addToCounter("mon_viruses", static_cast<long long>(viruses));
    statistics.set("mon_last_obj", objectName(member(event, "file")));
}

void BasefreshProgress::handle(Response& event) {
    if (!fromUpdater(event)) return;
    const int fullSize = member(event, "full_size").as<int>();
    // Zero and negative sizes leave the last positive one in place.
    if (fullSize > 0) Statistics::instance().set("upd_last_size", static_cast<long long>(fullSize));
}

void GetStatistics::call(Response&, Response& answer) {
    answer.values.push_back(Statistics::instance().toValue());
}

void SetStatisticsOpt::call(Response& request, Response&) {
    // The second argument is read inside the matching branch, so an unknown option is ignored
    // without an error even when its value is missing.
    const std::string name = request[0].as<std::string>();
    if (name == "full_scan_date") {
        Statistics::instance().set("scan_full_date", request[1].as<long>());
    } else if (name == "mon_permanent") {
        Statistics::instance().set("mon_permanent", request[1].as<long long>());
    }
}

}  // namespace mw

void registerStatistics(ipc::Dispatcher& dispatcher) {
    dispatcher.registerEvent<mw::ScannerScanDone>("scanner_scan_done");
    dispatcher.registerEvent<mw::ScannerProgress>("scanner_progress");
    dispatcher.registerEvent<mw::MonitorScanDone>("monitor_scan_done");
    dispatcher.registerEvent<mw::BasefreshProgress>("basefresh_progress");
    dispatcher.registerMethod<mw::GetStatistics>("get-statistics");
    dispatcher.registerMethod<mw::SetStatisticsOpt>("set-statistics-opt");
}
