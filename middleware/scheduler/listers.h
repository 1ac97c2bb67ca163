// The answers of "sched-list" and "sched-list-ext": the tasks a caller may
// see, in the order walked, in their answer form.
#ifndef LYR_MIDDLEWARE_SCHEDULER_LISTERS_H
#define LYR_MIDDLEWARE_SCHEDULER_LISTERS_H

#include <string>

#include "ipc/response.h"
#include "scheduler.h"

class SchedListerHelper {
public:
    // uid 0 sees every task.
    SchedListerHelper(Response& answer, int uid) : answer(answer), uid(uid) {}
    virtual ~SchedListerHelper() {}
    virtual void add(const Scheduler::Task& task);

    Response& answer;
    const int uid;
};

// Also copies taskinfo/task/ext/<key> as "ext" where that path exists.
class SchedListerExtHelper : public SchedListerHelper {
public:
    SchedListerExtHelper(Response& answer, int uid, const std::string& key)
        : SchedListerHelper(answer, uid), key(key) {}
    void add(const Scheduler::Task& task) override;

    const std::string key;
};

// Hands each task of scan or update type that the lister's uid may see to
// the lister; the executor's stop tasks never appear.
bool listable(const Scheduler::Task& task, int uid);

template <class Iterator>
void listSchedTasks(Iterator first, Iterator last, SchedListerHelper& lister) {
    for (; first != last; ++first)
        if (listable(*first, lister.uid)) lister.add(*first);
}

#endif
