// The pool of scheduled tasks: filed by next run time, found by id, fired
// on whole minutes.
#include <climits>
#include <iostream>
#include <stdexcept>

#include "clock.h"
#include "ipc/exception.h"
#include "ipc/valuebytes.h"
#include "scheduler.h"

namespace {

const int TYPE_STOP = 2;

// What a task holds in memory.
size_t taskBytes(const Scheduler::Task& task) {
    return sizeof(Scheduler::Task) + ipc::heldBytes(task.info) + ipc::heldBytes(task.params);
}

// The scheduled task whose run a stop task ends; 0 for none.
int stoppedTaskOf(const Scheduler::Task& task) {
    // A record that lacks a member or holds another type there counts as no stop task, so callers
    // need not handle exceptions.
    try {
        if (task.type() != TYPE_STOP) return 0;
        const ipc::Value& record = task.info.member("taskinfo");
        if (record.type() != ipc::Value::TYPE_STRUCT || record.as<ipc::Struct>().count(Scheduler::STOPPED_TASK) == 0)
            return 0;
        return record.member(Scheduler::STOPPED_TASK).as<int>();
    } catch (const ipc::Exception&) {
        return 0;
    }
}

// A run is named by what it is, whose it is and when it started.
std::string runOf(const Scheduler::Task& stop) {
    // Gives for example "stop_type=1;uid=1000;odsid=0;start_time=50;". A missing member reads "-"
    // and one of another type "?", and int and long with the same number read alike, so the width
    // a value was stored in does not make two runs differ.
    std::string name;
    const ipc::Value& record = stop.info.member("taskinfo");
    for (const char* member : {"stop_type", "uid", "odsid", "start_time"}) {
        name += member;
        const ipc::Struct& members = record.as<ipc::Struct>();
        const auto found = members.find(member);
        if (found == members.end()) {
            name += "-;";
            continue;
        }
        switch (found->second.type()) {
            case ipc::Value::TYPE_INT: name += "=" + std::to_string(found->second.as<int>()) + ";"; break;
            case ipc::Value::TYPE_LONG: name += "=" + std::to_string(found->second.as<long>()) + ";"; break;
            default: name += "?;"; break;
        }
    }
    return name;
}

// The user whose limit the task counts against; 0 for none.
int limitedOwner(const Scheduler::Task& task) {
    // Stop tasks are left out, so a user at the limit can still have a running scan ended. Tasks
    // of uid 0 come out as 0 as well and are unlimited.
    try {
        if (task.type() == TYPE_STOP) return 0;
        return task.uid();
    } catch (const ipc::Exception&) {
        return 0;
    }
}

}  // namespace

// Keeps the stop index and the per-user totals in step with the pool. It must run once with +1 for
// each task filed and once with -1 for each taken out, while the task's data is unchanged, since
// the size is measured anew.
void Scheduler::countTask(const Task& task, int change) {
    const int stopped = stoppedTaskOf(task);
    if (stopped != 0) {
        if (change > 0) {
            stopOf[stopped] = task.id;
        } else {
            auto found = stopOf.find(stopped);
            // The entry goes only if it still names this task; a newer stop may have taken its
            // place.
            if (found != stopOf.end() && found->second == task.id) stopOf.erase(found);
        }
    }
    const int uid = limitedOwner(task);
    if (uid == 0) return;
    int& count = perUser[uid];
    count += change;
    size_t& bytes = perUserBytes[uid];
    const size_t size = taskBytes(task);
    // The sizes are unsigned, so the subtraction stops at 0 instead of wrapping round to a huge
    // total.
    bytes = change > 0 ? bytes + size : (bytes > size ? bytes - size : 0);
    if (count <= 0) {
        perUser.erase(uid);
        perUserBytes.erase(uid);
    }
}

int Scheduler::tasksOf(int uid) const {
    auto found = perUser.find(uid);
    return found == perUser.end() ? 0 : found->second;
}

size_t Scheduler::bytesOf(int uid) const {
    auto found = perUserBytes.find(uid);
    return found == perUserBytes.end() ? 0 : found->second;
}

int Scheduler::freeId() const {
    // Ids grow until INT_MAX is reached, and then the smallest gap is looked for. The walk needs
    // ascending ids: with 1, 2, 4 and INT_MAX in use, the candidate rises to 3, meets 4 and is
    // returned.
    if (highestId < INT_MAX) return highestId + 1;
    int candidate = 1;
    for (const auto& entry : byId) {
        if (entry.first < candidate) continue;
        if (entry.first > candidate) return candidate;
        if (candidate == INT_MAX) break;
        ++candidate;
    }
    if (byId.count(candidate) == 0) return candidate;
    throw ipc::Exception("no free scheduled task id");
}

bool Scheduler::endsSameRun(const Task& stop) const {
    auto pending = stopOf.find(stoppedTaskOf(stop));
    Task old;
    if (pending == stopOf.end() || !get(pending->second, old)) return false;
    try {
        return runOf(old) == runOf(stop);
    } catch (const ipc::Exception&) {
        return false;
    }
}

int Scheduler::add(const Task& task) {
    // While fireDue walks the pool the task is only queued. The caller gets -1, as no id is
    // settled and the limits are not checked yet.
    if (!accepting) {
        queued.push_back(task);
        return -1;
    }
    Task filed(task);
    const int owner = limitedOwner(filed);
    if (owner != 0) {
        int count = tasksOf(owner);
        size_t bytes = bytesOf(owner) + taskBytes(filed);
        Task old;
        // A replacement is weighed without the task it replaces, so a user at the limit can still
        // change one. The checks come before any removal: a refused replacement leaves the old
        // task in place.
        if (filed.id != 0 && get(filed.id, old) && limitedOwner(old) == owner) {
            --count;
            bytes -= taskBytes(old);
        }
        if (count >= MAX_TASKS_PER_USER) throw ipc::Exception("too many scheduled tasks");
        if (bytes > maxBytesPerUser)
            throw ipc::Exception("scheduled tasks too large: a user's tasks may hold at most " +
                                 std::to_string(maxBytesPerUser) + " bytes");
    }
    const int stopped = stoppedTaskOf(filed);
    if (stopped != 0 && filed.id == 0) {
        // One pending stop per scheduled task: the one that ends its
        // current run. A stop of an earlier run has nothing left to end.
        if (endsSameRun(filed)) return stopOf[stopped];
        auto pending = stopOf.find(stopped);
        if (pending != stopOf.end()) remove(pending->second);
    }
    // Removing first matters even for an unchanged id, since the new run time may belong to
    // another slot.
    if (filed.id != 0) {
        remove(filed.id);
    } else {
        filed.id = freeId();
    }
    if (filed.id > highestId) highestId = filed.id;
    std::list<Task>& slot = pool[filed.when];
    slot.push_back(filed);
    // Remembers the slot's key, through which get and remove find the task. A changed run time
    // therefore means filing the task again.
    byId[filed.id] = filed.when;
    countTask(filed, +1);
    return filed.id;
}

void Scheduler::remove(int id) {
    auto entry = byId.find(id);
    if (entry == byId.end()) return;
    auto slot = pool.find(entry->second);
    byId.erase(entry);
    if (slot == pool.end()) return;
    for (auto task = slot->second.begin(); task != slot->second.end();) {
        if (task->id == id) {
            // Must come before the erase, as it reads the task's owner and size.
            countTask(*task, -1);
            task = slot->second.erase(task);
        } else {
            ++task;
        }
    }
    if (slot->second.empty()) pool.erase(slot);
}

bool Scheduler::get(int id, Task& task) const {
    auto entry = byId.find(id);
    if (entry == byId.end()) return false;
    auto slot = pool.find(entry->second);
    if (slot == pool.end()) return false;
    for (const Task& candidate : slot->second) {
        if (candidate.id == id) {
            task = candidate;
            return true;
        }
    }
    return false;
}

void Scheduler::fireTask(Task& task, const Executor& callback) {
    // A failing callback is logged and goes no further: the task is still armed for its next run
    // and the others still fire.
    try {
        if (callback) callback(task, true);
    } catch (const std::exception& error) {
        std::cout << "scheduled task " << task.id << " failed: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "scheduled task " << task.id << " failed" << std::endl;
    }
    try {
        // The next run is kept aside for fireDue to add. Task::advanced reports by throwing a
        // string that there is none.
        rearmed.push_back(Task::advanced(task));
    } catch (const std::string&) {
        // No further run: the task leaves the schedule.
        if (expired != nullptr) expired->expired(task);
    }
}

int Scheduler::fireDue(const Executor& callback) {
    // Tasks added while the walk runs (the executor's, the re-armed ones)
    // reach the pool only after it.
    struct Reopen {
        // The destructor also runs when the walk is left by an exception, so the pool cannot stay
        // closed to new tasks.
        Scheduler& scheduler;
        ~Reopen() {
            scheduler.accepting = true;
            scheduler.addQueued();
        }
    } reopen{*this};
    accepting = false;
    const time_t now = middlewareClock();
    int fired = 0;
    for (auto slot = pool.begin(); slot != pool.end() && slot->first <= now;) {
        // Slots lie in order of time, so -1 would come up as long overdue if it were not passed
        // over.
        if (slot->first == -1) {  // a failed mktime: never due
            ++slot;
            continue;
        }
        for (Task& task : slot->second) {
            fireTask(task, callback);
            ++fired;
        }
        // The fired tasks leave the index and the totals before their next runs are filed, so
        // those do not count twice against the user's limit.
        for (const Task& task : slot->second) {
            byId.erase(task.id);
            countTask(task, -1);
        }
        slot = pool.erase(slot);
    }
    // The pool is still closed here, so add just queues these; they are filed when reopen goes out
    // of scope.
    for (const Task& task : rearmed) add(task);
    rearmed.clear();
    return fired;
}

void Scheduler::addQueued() {
    std::list<Task> waiting;
    waiting.swap(queued);
    for (const Task& task : waiting) {
        // A task over its user's limit is dropped by itself and the rest are still filed. The
        // exception must not get out, because fireDue calls this from a destructor.
        try {
            add(task);
        } catch (const ipc::Exception& error) {
            std::cout << "scheduled task " << task.id << " dropped: " << error.what() << std::endl;
        }
    }
}
