// The schedule of scans and updates: one scheduled task with its
// time rule, the rules that give its runs, and the pool that holds
// every task by next run time and fires the due ones on whole minutes.
#ifndef LYR_MIDDLEWARE_SCHEDULER_SCHEDULER_H
#define LYR_MIDDLEWARE_SCHEDULER_SCHEDULER_H

#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ipc/value.h"

class Scheduler {
public:
    struct Action {
        // Calendar form: true = the field is "any". The fixed values are the
        // local-time fields of the task's next run time.
        struct Every {
            bool min = true;
            bool hour = true;
            bool wday = true;
            bool mday = true;
            bool month = true;
        };
    };

    // Alternative 0: calendar; alternative 1: period in seconds.
    using Repeat = std::variant<Action::Every, int>;

    struct Task {
        time_t when = 0;
        Repeat every = Action::Every();
        // {"uid", "gid", "odsid" (scan tasks), "taskinfo"}
        ipc::Value info;
        // The value a "sched-exec" attached for one run.
        ipc::Value params;
        // 0: not numbered yet.
        int id = 0;

        // Fills the task from the arguments of "sched-add"/"sched-change"
        // (0: when it runs, 1: task description). A calendar attempt
        // first; when it fails, the periodic one, whose failure text is
        // what the client sees. The id is left as it was.
        static void fromValue(const std::vector<ipc::Value>& arguments, int uid, int gid, Task& task);
        // {"when", "every", "id", "type", "odsid" (scan tasks)}
        static ipc::Value toValue(const Task& task);
        // {"every" (five ints, -1 = any, or the period), "start", "id"}
        static ipc::Value toFileValue(const Task& task);
        // The task at its next run; throws a std::string when it has none.
        static Task advanced(const Task& task);

        int type() const { return info.member("taskinfo").member("type").as<int>(); }
        int uid() const { return info.member("uid").as<int>(); }
    };

    // Told about a task that leaves the schedule because it has no further run.
    class Expired {
    public:
        virtual void expired(const Task& task) = 0;
        virtual ~Expired() {}
    };

    // Runs one due task; the flag asks it to tell the owner.
    using Executor = std::function<void(Task& task, bool notify)>;

    // The member of a stop task's record naming the scheduled task whose
    // run it ends.
    static constexpr const char* STOPPED_TASK = "task_id";
    // Tasks one user other than root may have in the schedule.
    static constexpr int MAX_TASKS_PER_USER = 1000;
    // What one user's tasks may hold in memory (ipc::heldBytes), unless set.
    static constexpr size_t DEFAULT_MAX_BYTES_PER_USER = 4u * 1024 * 1024;

    // Files the task by its next run time and gives its id: a task with an
    // id replaces the task of that id, one without gets the next free id.
    // During a walk the task is only queued (-1). Throws ipc::Exception
    // with the reason past a user's limits ("too many scheduled tasks", or
    // too many bytes), or when no id is free. A stop task replaces the
    // pending stop of the same scheduled task, or is dropped when that one
    // already ends the same run (its id is then the result).
    int add(const Task& task);
    void remove(int id);
    bool get(int id, Task& task) const;
    // The next id above every one handed out while the process runs; past
    // the largest int the lowest positive id no task holds. Throws
    // ipc::Exception when every id is taken.
    int freeId() const;
    // Runs every task due at the clock's now (slot -1 never) through the
    // executor and re-arms it at its next run; a task without one leaves.
    // An executor's failure is logged and the walk goes on. Gives the
    // number of tasks run.
    int fireDue(const Executor& callback);
    void addQueued();
    size_t size() const { return byId.size(); }
    // What the user's tasks hold (root's and stop tasks not counted).
    size_t bytesOf(int uid) const;
    // The bound of bytesOf for new and changed tasks.
    size_t maxBytesPerUser = DEFAULT_MAX_BYTES_PER_USER;

    // Re-armed during a walk; empty between walks.
    std::list<Task> rearmed;
    std::map<time_t, std::list<Task>> pool;
    // The slot time of each task in the pool.
    std::map<int, time_t> byId;
    Expired* expired = nullptr;
    bool accepting = true;
    // Added while a walk ran.
    std::list<Task> queued;

    // Validates a calendar rule (negative = any) and sets the
    // task's calendar form and its first run time at or after now. Throws
    // ipc::Exception "Invalid time", or a std::string when no run exists.
    static void setCalendar(Task& task, int min, int hour, int wday, int mday, int month);

private:
    void fireTask(Task& task, const Executor& callback);
    void countTask(const Task& task, int change);
    int tasksOf(int uid) const;

    // A pending stop task that ends the same run as `stop` does.
    bool endsSameRun(const Task& stop) const;

    int highestId = 0;
    // Tasks and their bytes per user (root and the executor's stop tasks
    // not counted).
    std::map<int, int> perUser;
    std::map<int, size_t> perUserBytes;
    // The pending stop task of each scheduled task id.
    std::map<int, int> stopOf;
};

#endif
