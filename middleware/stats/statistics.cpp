/*
 * Keeps named counters and values in memory and carries them across restarts in one file.
 * Construction fills the map with defaults, overlays what the file holds, and only then adds the
 * heartbeat. Changes go into the map and raise the shared changed flag, which save() turns into a
 * background write and finishWrites() into an immediate one. Both kinds of write report back
 * through saverDone(), which raises the flag again after a failure.
 */
#include "statistics.h"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>

#include "filesaver.h"
#include "manager.h"
#include "programsettings.h"
#include "schedulefile.h"
#include "statsfile.h"
#include "statshandlers.h"

// load() gives each of these names a default before anything else, and toValue() relies on that,
// because value() throws for a name the map lacks.
const char* const STORED_FIELDS[STORED_FIELD_COUNT] = {
    "upd_last_size", "mon_checked",    "mon_viruses",   "mon_susp",      "mon_cured",
    "mon_nocure",    "mon_errors",     "mon_lastrun",   "mon_last_obj",  "scan_checked",
    "scan_cured",    "scan_nocure",    "scan_removed",  "scan_viruses",  "scan_susp",
    "scan_errors",   "scan_full_date", "scan_last_obj", "mon_permanent",
};
const char* const STATISTICS_FILE_NAME = "statistics.lyr";

// A write of the statistics file: the daemon's own, mode 0600; tells the
// store when it is done.
class StatisticsSaver : public StringToFileSaver {
public:
    StatisticsSaver(Statistics* owner, const std::string& target, const std::string& text)
        : StringToFileSaver(target, temporaryNameFor(target), text), owner(owner) {
        keepTargetOwner = false;
    }
    // finish() has to come first, because saverDone() reads failure() from this object.
    ~StatisticsSaver() override {
        finish();
        if (owner != nullptr) owner->saverDone(this);
    }
    // Set to null when the Statistics object dies before the write does; the destructor then skips
    // the report.
    Statistics* owner;
};

namespace {

// Returns a reference to the pointer itself, so callers can replace the instance as well as read
// it.
Statistics*& published() {
    static Statistics* statistics = nullptr;
    return statistics;
}

}  // namespace

// The pointer is stored only after the constructor returns, so a call to instance() from inside
// the constructor would begin a second construction.
Statistics& Statistics::instance() {
    Statistics*& statistics = published();
    if (statistics == nullptr) statistics = new Statistics(MyDispatcher::instance());
    return *statistics;
}

// The previous object is not deleted, and the destructor of the new one withdraws it from here.
void Statistics::setInstanceForTests(Statistics* statistics) {
    published() = statistics;
}

Statistics::Statistics(MyDispatcher& dispatcher) : m_Dispatcher(dispatcher) {
    registerStatistics(dispatcher);
    load();
    m_HeartBeat = std::make_shared<StatsHeartBeat>(this);
    dispatcher.addHeartBeat(m_HeartBeat);
}

// The heartbeat and a running saver can outlive this object, so their back pointers are cleared.
Statistics::~Statistics() {
    if (m_HeartBeat) m_HeartBeat->statistics = nullptr;
    if (m_Saver != nullptr) m_Saver->owner = nullptr;
    if (published() == this) published() = nullptr;
}

ipc::Value Statistics::value(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end()) throw std::runtime_error("Invalid stats-filed name: " + name);
    return found->second;
}

// Unlike set() and resetCounter(), this refuses an unknown name instead of creating it. Unsigned
// addition handles negative deltas too: 5 plus -1 wraps round 2^64 to 4.
long long Statistics::addToCounter(const std::string& name, long long delta) {
    auto found = values.find(name);
    if (found == values.end())
        throw ipc::Exception(std::string("Bad typecast into ") + ipc::ValueTraits<long long>::name());
    ipc::Value& stored = found->second;
    // Wraps like the 64-bit counter it is, never undefined.
    const long long sum = static_cast<long long>(static_cast<unsigned long long>(stored.as<long long>()) +
                                                 static_cast<unsigned long long>(delta));
    stored = ipc::Value(sum);
    changed = true;
    return sum;
}

void Statistics::resetCounter(const std::string& name) {
    values[name] = ipc::Value(0LL);
    changed = true;
}

void Statistics::set(const std::string& name, const ipc::Value& value) {
    values[name] = value;
    changed = true;
}

// The upd_ values are taken from the dispatcher and its scheduler at the time of the call, not
// from the map.
ipc::Value Statistics::toValue() const {
    ipc::Value reported = ipc::Struct();
    for (const char* name : STORED_FIELDS) reported.insert(name, value(name));
    if (m_Dispatcher.monitorCount() != 0)
        reported.insert("mon_lastrun", static_cast<long>(MyDispatcher::clock()));
    const UpdateState& state = m_Dispatcher.updateState;
    reported.insert("upd_signatures", static_cast<long long>(state.signaturesExtended));
    reported.insert("upd_signatures_date", static_cast<long>(state.basesTime));
    reported.insert("upd_date", static_cast<long>(state.lastUpdate));
    reported.insert("upd_next_time", static_cast<long>(nextUpdateTime(m_Dispatcher.scheduler)));
    return reported;
}

std::string Statistics::filePath() const {
    return MiddlewareSettings::DirToStoreFiles + "/" + STATISTICS_FILE_NAME;
}

void Statistics::save() {
    if (!changed || m_Saver != nullptr) return;
    // After a failed save the heartbeat tries again once a second.
    if (m_Saves.unsaved() && !m_Saves.due(MyDispatcher::clock())) return;
    // Cleared before the text is taken, so a change made while the write runs raises it again and
    // reaches a later save.
    changed = false;
    m_Saves.started();
    std::unique_ptr<StatisticsSaver> saver(new StatisticsSaver(this, filePath(), fileText()));
    m_Saver = saver.get();
    try {
        Manager::instance().addSocket(saver.get());
        // Ownership passes on only once addSocket() has returned. If it throws, the unique_ptr
        // destroys the saver on leaving, and saverDone() then clears m_Saver.
        saver.release();
    } catch (...) {
        // The writer could not start: its end tells why; the old file stays.
    }
}

// The comparison matters because the local saver in finishWrites() is never stored in m_Saver.
void Statistics::saverDone(StatisticsSaver* saver) {
    if (m_Saver == saver) m_Saver = nullptr;
    m_Saves.finished(filePath(), saver->failure(), MyDispatcher::clock());
    if (m_Saves.unsaved()) changed = true;
}

void Statistics::finishWrites() {
    if (m_Saver != nullptr) {
        // A local copy, since saverDone() clears m_Saver.
        StatisticsSaver* saver = m_Saver;
        saver->writeNow();
        try {
            Manager::instance().remove(saver);
        } catch (const std::exception&) {
            // Not registered: it is freed where it was made.
        }
    }
    if (!changed) return;
    changed = false;
    m_Saves.started();
    // Its destructor reports to saverDone() on return; a failure here leaves changed set but is
    // not retried.
    StatisticsSaver saver(this, filePath(), fileText());
    saver.writeNow();
}

// The size limit matches the one load() gives its reader, with the frame header added.
std::string Statistics::fileText() const {
    ipc::Value reported = toValue();
    try {
        const std::string text = statisticsFileText(reported);
        if (text.size() <= ipc::kFrameHeaderLength + MAX_STATISTICS_FRAME) return text;
    } catch (const ipc::Exception&) {
        // A character XML cannot carry.
    }
    // A last object's name the file could not carry or read back: the
    // counts go without it, so they are never lost with it.
    reported.insert("mon_last_obj", std::string());
    reported.insert("scan_last_obj", std::string());
    return statisticsFileText(reported);
}

void Statistics::load() {
    for (const char* name : STORED_FIELDS) resetCounter(name);
    set("mon_permanent", ipc::Value(1LL));
    set("mon_lastrun", ipc::Value(0L));
    set("upd_next_time", ipc::Value(0L));
    set("scan_full_date", ipc::Value(0L));
    set("mon_last_obj", ipc::Value(std::string()));
    set("scan_last_obj", ipc::Value(std::string()));

    const std::string path = filePath();
    struct stat info;
    // The defaults above have set changed, so this early return leaves the first save with a file
    // to create.
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return;  // a first start
    std::string problem;
    try {
        NAHelper reader(MAX_STATISTICS_FRAME);
        problem = readFileIntoNAHelper(path, reader);
        if (problem.empty()) {
            // Fields are restored into a copy: an exception leaves the defaults whole, while a
            // reported problem still keeps the fields that were restored.
            std::map<std::string, ipc::Value> loaded = values;
            problem = restoreStoredFields(reader, loaded);
            values.swap(loaded);
        }
    } catch (const std::exception& error) {
        problem = error.what();
    }
    // Whatever was passed over, the first pass writes a whole file again.
    if (problem.empty()) {
        changed = false;
    } else {
        // The parser's text may quote the file's bytes: only printable ASCII reaches the log.
        for (char& c : problem)
            if (c < 0x20 || c > 0x7e) c = '?';
        std::cout << "statistics file " << path << ": " << problem << std::endl;
    }
}

// Missing members throw and count as no; so does a type not stored as an int.
bool isUpdateTask(const Scheduler::Task& task) {
    try {
        const ipc::Value& type = task.info.member("taskinfo").member("type");
        return type.type() == ipc::Value::TYPE_INT && type.as<int>() == 1;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns the first match in pool order without comparing times, so it is the soonest only as far
// as the pool iterates by ascending time. With slots -1, 100 and 200 and an update task only in
// the last, that task's time is returned; 0 means there is none.
time_t nextUpdateTime(const Scheduler& scheduler) {
    for (const auto& slot : scheduler.pool) {
        if (slot.first < 0) continue;  // a time that could not be made: never runs
        for (const Scheduler::Task& task : slot.second)
            if (isUpdateTask(task)) return task.when;
    }
    return 0;
}
