// The schedule of scans and updates: one scheduled task with its time
// specification, the time rules that give its runs, and the pool that holds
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
        // (0: time specification, 1: task description). A calendar attempt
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

    // Validates a calendar specification (negative = any) and sets the
    // task's calendar form and its first run time at or after now. Throws
    // ipc::Exception "Invalid time", or a std::string when no run exists.
    static void setCalendar(Task& task, int min, int hour, int wday, int mday, int month);

};

#endif
