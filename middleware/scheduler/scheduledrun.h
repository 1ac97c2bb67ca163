// What a due scheduled task does: it starts (or restarts) its owner's scan
// or an update through the same handlers the control clients' requests go
// through, as if the owner had sent them, tells the owner ("sched-start",
// "sched-error") and, with a time limit, schedules the stop of this run.
#ifndef LYR_MIDDLEWARE_SCHEDULEDRUN_H
#define LYR_MIDDLEWARE_SCHEDULEDRUN_H

#include "ipc/value.h"
#include "scheduler.h"

// Runs one task of the schedule (type 0 scan, 1 update, 2 the stop of an
// earlier run). May change the task's "odsid" and empty its `params`; the
// caller keeps the task as it is left. Failures of the run reach the owner
// as "sched-error" when notify is set; only a task without "uid" or "gid"
// throws.
void executeScheduledTask(Scheduler::Task& task, bool notify);

// Ends the scan or update run the stop record names, when that run is still
// the one that started at the record's "start_time".
void stopScheduledScan(const ipc::Value& stopRecord);

#endif
