/*
 * Decides which scheduled tasks a caller may see and appends their answer form to the response.
 */
#include "listers.h"

bool listable(const Scheduler::Task& task, int uid) {
    const int type = task.type();
    if (uid != 0 && task.uid() != uid) return false;
    // As unsigned, a negative type becomes huge, so one comparison refuses it together with 2 and
    // above.
    return static_cast<unsigned>(type) <= 1;
}

void SchedListerHelper::add(const Scheduler::Task& task) {
    answer.values.push_back(Scheduler::Task::toValue(task));
}

void SchedListerExtHelper::add(const Scheduler::Task& task) {
    ipc::Value entry = Scheduler::Task::toValue(task);
    try {
        entry.insert("ext", task.info.member("taskinfo").member("task").member("ext").member(key));
    } catch (const ipc::Exception&) {
        // No such setting: the entry goes out without "ext".
    }
    answer.values.push_back(std::move(entry));
}
