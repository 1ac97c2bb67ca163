// The pool of scheduled tasks: filed by next run time, found by id, fired
// on whole minutes.
#include <iostream>
#include <stdexcept>

#include "clock.h"
#include "ipc/exception.h"
#include "scheduler.h"

namespace {

// The user whose limit the task counts against; 0 for none.
int limitedOwner(const Scheduler::Task& task) {
    try {
        if (task.type() == 2) return 0;
        return task.uid();
    } catch (const ipc::Exception&) {
        return 0;
    }
}

}  // namespace

void Scheduler::countTask(const Task& task, int change) {
    const int uid = limitedOwner(task);
    if (uid == 0) return;
    int& count = perUser[uid];
    count += change;
    if (count <= 0) perUser.erase(uid);
}

int Scheduler::tasksOf(int uid) const {
    auto found = perUser.find(uid);
    return found == perUser.end() ? 0 : found->second;
}

int Scheduler::add(const Task& task) {
    if (!accepting) {
        queued.push_back(task);
        return -1;
    }
    Task filed(task);
    const int owner = limitedOwner(filed);
    if (owner != 0) {
        int count = tasksOf(owner);
        Task old;
        if (filed.id != 0 && get(filed.id, old) && limitedOwner(old) == owner) --count;
        if (count >= MAX_TASKS_PER_USER) throw ipc::Exception("too many scheduled tasks");
    }
    if (filed.id != 0) {
        remove(filed.id);
    } else {
        filed.id = freeId();
    }
    if (filed.id > highestId) highestId = filed.id;
    std::list<Task>& slot = pool[filed.when];
    slot.push_back(filed);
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
    try {
        if (callback) callback(task, true);
    } catch (const std::exception& error) {
        std::cout << "scheduled task " << task.id << " failed: " << error.what() << std::endl;
    } catch (...) {
        std::cout << "scheduled task " << task.id << " failed" << std::endl;
    }
    try {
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
        if (slot->first == -1) {  // a failed mktime: never due
            ++slot;
            continue;
        }
        for (Task& task : slot->second) {
            fireTask(task, callback);
            ++fired;
        }
        for (const Task& task : slot->second) {
            byId.erase(task.id);
            countTask(task, -1);
        }
        slot = pool.erase(slot);
    }
    for (const Task& task : rearmed) add(task);
    rearmed.clear();
    return fired;
}

void Scheduler::addQueued() {
    std::list<Task> waiting;
    waiting.swap(queued);
    for (const Task& task : waiting) {
        try {
            add(task);
        } catch (const ipc::Exception& error) {
            std::cout << "scheduled task " << task.id << " dropped: " << error.what() << std::endl;
        }
    }
}
