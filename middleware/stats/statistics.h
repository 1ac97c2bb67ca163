// The middleware's running totals of what the scanner, the on-access
// monitor and the update program reported, with a few facts on the bases:
// kept in memory, reported to control clients, and kept across restarts in
// "statistics.lyr", written whole by a heartbeat after every change.
#ifndef LYR_MIDDLEWARE_STATS_STATISTICS_H
#define LYR_MIDDLEWARE_STATS_STATISTICS_H

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "ipc/value.h"
#include "filesaver.h"
#include "mydispatcher.h"

class StatisticsSaver;

// The 19 stored names, in the order they are set up, loaded and reported.
const int STORED_FIELD_COUNT = 19;
extern const char* const STORED_FIELDS[STORED_FIELD_COUNT];
extern const char* const STATISTICS_FILE_NAME;  // "statistics.lyr"

class Statistics {
public:
    // The process's store: made on first use over the process's dispatcher,
    // which gets its handlers and its heartbeat then.
    static Statistics& instance();
    // Tests only: makes the given store the process's one (or none).
    static void setInstanceForTests(Statistics* statistics);

    // Registers the handlers and methods, loads the file, adds the heartbeat.
    explicit Statistics(MyDispatcher& dispatcher);
    ~Statistics();
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // A copy of the stored value; std::runtime_error for an unknown name.
    ipc::Value value(const std::string& name) const;
    // Adds to a long long counter and gives the sum ("Bad typecast into x"
    // for a value of another type).
    long long addToCounter(const std::string& name, long long delta);
    void resetCounter(const std::string& name);
    // Replaces a stored value (of any type).
    void set(const std::string& name, const ipc::Value& value);

    // The reported and saved form: the 19 stored values and four computed ones.
    ipc::Value toValue() const;
    // Starts a write of the file when anything changed since the last one
    // and no write is under way (then it waits for the next pass).
    void save();
    // Initial values, then what the file holds.
    void load();
    // At an orderly stop: completes the write under way and writes the last
    // changes, so nothing counted is lost.
    void finishWrites();

    bool isChanged() const { return changed; }
    std::string filePath() const;
    void saverDone(StatisticsSaver* saver);
    // The file's text for the reported form.
    std::string fileText() const;

private:
    MyDispatcher& m_Dispatcher;
    std::map<std::string, ipc::Value> values;
    bool changed = false;
    StatisticsSaver* m_Saver = nullptr;
    SaveRetry m_Saves{"statistics file"};
    std::shared_ptr<class StatsHeartBeat> m_HeartBeat;
};

// Saves the store once per poll-loop pass, after the schedule's heartbeat.
// The store forgets it when it goes first.
class StatsHeartBeat : public MyDispatcher::OnHeartBeat {
public:
    explicit StatsHeartBeat(Statistics* statistics) : statistics(statistics) {}
    void beat(time_t) override {
        if (statistics != nullptr) statistics->save();
    }

    Statistics* statistics;
};

// The next run time of the first update task in the schedule (tasks that
// will never run left out), 0 when there is none.
time_t nextUpdateTime(const Scheduler& scheduler);
// Whether the task's description says "type" int 1; false on any failure.
bool isUpdateTask(const Scheduler::Task& task);

#endif
