// The schedule file: one frame holding an event whose values are the tasks
// in pool order (stop tasks left out), read back once at start-up.
//
// The file decides as whom tasks run, so only a file of the daemon's own
// user that nobody else may write is loaded. Damage never stops start-up:
// the tasks of whole frames before it load, one line tells what happened,
// and the damaged bytes are kept beside it before a save replaces it.
#ifndef LYR_MIDDLEWARE_SCHEDULER_SCHEDULEFILE_H
#define LYR_MIDDLEWARE_SCHEDULER_SCHEDULEFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/framing.h"
#include "ipc/response.h"
#include "scheduler.h"

extern const char* const SCHEDULE_FILE_NAME;  // "scheduller.lyr"
// The longest frame the loader takes, as one a connection may send.
const uint32_t SCHEDULE_MAX_FRAME = 16u * 1024 * 1024;

// The task's file form with its "taskinfo", "odsid" (scan tasks), "uid"
// and "gid"; ipc::Exception when the task lacks them.
ipc::Value scheduleFileEntry(const Scheduler::Task& task);
// The length of a file holding this task alone.
size_t scheduleFrameBytes(const Scheduler::Task& task);
// Appends each task's file entry, stop tasks left out.
void appendSchedTasks(const Scheduler& scheduler, Response& message);
// The whole file text: the framed message, or several frames when one
// would be longer than maxFrame, so a file the daemon wrote always loads.
std::string scheduleFileText(const Scheduler& scheduler, uint32_t maxFrame = SCHEDULE_MAX_FRAME);

class SchedLoadAction : public ipc::HelperAction {
public:
    explicit SchedLoadAction(Scheduler& scheduler) : m_Scheduler(scheduler) {}
    void onMessage(Response& message) override;
    // A value that cannot be read as a task is skipped.
    void loadTask(const ipc::Value& value);
    int loaded() const { return m_Loaded; }
    // A line for each value skipped, with the reason.
    const std::vector<std::string>& dropped() const { return m_Dropped; }

private:
    Scheduler& m_Scheduler;
    int m_Loaded = 0;
    int m_Seen = 0;
    std::vector<std::string> m_Dropped;
};

// Reads the descriptor in blocks into the helper; an empty text when all of
// it was cut into frames, else what was wrong.
std::string readFileThroughHelper(int fd, Helper& helper);

// Loads the file into the scheduler. Gives the lines to log (the tasks
// dropped, with the reason, and damage), empty when there is nothing to
// tell (a missing file included).
std::string loadSchedulerFile(const std::string& path, Scheduler& scheduler, uint32_t maxFrame);

#endif
