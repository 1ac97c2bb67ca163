// The message forms of a scheduled task.
#include <string>

#include "scheduler.h"

namespace {

// The answer form of when a task runs: five bools (true = any) or
// the period.
struct EveryToValue {
    // Holds flags only; a client reads the fixed minute or hour from "when", which toValue sends
    // along.
    ipc::Value operator()(const Scheduler::Action::Every& every) const {
        ipc::Value value{ipc::Struct()};
        value.insert("min", every.min);
        value.insert("hour", every.hour);
        value.insert("wday", every.wday);
        value.insert("mday", every.mday);
        value.insert("month", every.month);
        return value;
    }
    ipc::Value operator()(int period) const { return ipc::Value(period); }
};

// The file form: the fixed fields read from the next run in local time,
// -1 for "any"; or the period.
struct EveryToValue2 {
    // Every has no numbers of its own, so the fixed fields are taken from this time. With
    // 1750000020 in UTC and only minute and hour fixed, the result is min 7, hour 15 and -1 for
    // the other three.
    time_t when;
    ipc::Value operator()(const Scheduler::Action::Every& every) const {
        struct tm fields = {};
        ::localtime_r(&when, &fields);
        ipc::Value value{ipc::Struct()};
        value.insert("min", every.min ? -1 : fields.tm_min);
        value.insert("hour", every.hour ? -1 : fields.tm_hour);
        value.insert("wday", every.wday ? -1 : fields.tm_wday);
        value.insert("mday", every.mday ? -1 : fields.tm_mday);
        // tm_mon counts from 0, so January is written as 0; tm_mday counts from 1.
        value.insert("month", every.month ? -1 : fields.tm_mon);
        return value;
    }
    ipc::Value operator()(int period) const { return ipc::Value(period); }
};

int intMember(const ipc::Value& value, const char* name) {
    return value.member(name).as<int>();
}

}  // namespace

// Fills the time, the repetition and info from a request's two values, the time spec and the
// description. task.id is not touched, so a new task still has to get its id from the pool.
void Scheduler::Task::fromValue(const std::vector<ipc::Value>& arguments, int uid, int gid, Task& task) {
    if (arguments.size() < 2) throw ipc::Exception("Invalid parameters count");
    const ipc::Value& spec = arguments[0];
    const ipc::Value& description = arguments[1];
    const int type = intMember(description, "type");
    // The cast also catches negative types: -1 becomes the largest unsigned value. Only 0 and 1
    // pass, so a client cannot create a task of type 2, a stop, this way.
    if (static_cast<unsigned>(type) > 1) throw ipc::Exception("Invalid task type");
    if (type == 1 && uid != 0) throw ipc::Exception("Updater is not allowed");

    bool calendar = false;
    // The spec does not say which form it has. All five calendar members must be read and accepted
    // by setCalendar; if one fails, the spec is read as "start" and "period" instead.
    try {
        const int month = intMember(spec, "month");
        const int mday = intMember(spec, "mday");
        const int wday = intMember(spec, "wday");
        const int hour = intMember(spec, "hour");
        const int min = intMember(spec, "min");
        setCalendar(task, min, hour, wday, mday, month);
        calendar = true;
    } catch (const ipc::Exception&) {
    } catch (const std::string&) {
    }
    if (calendar) {
        const ipc::Struct& members = spec.as<ipc::Struct>();
        auto start = members.find("start");
        // "start" is optional for a calendar task: when it is a long it replaces the time, and any
        // other type is ignored.
        if (start != members.end() && start->second.type() == ipc::Value::TYPE_LONG)
            task.when = static_cast<time_t>(start->second.as<long>());
    } else {
        // The client sees this attempt's failure, not the calendar's.
        task.when = static_cast<time_t>(spec.member("start").as<long>());
        task.every = intMember(spec, "period");
    }

    ipc::Value info{ipc::Struct()};
    info.insert("uid", uid);
    info.insert("gid", gid);
    // Type 0 starts with -1 because toValue reads this member for that type; a type 1 task has
    // none.
    if (type == 0) info.insert("odsid", -1);
    info.insert("taskinfo", description);
    task.info = std::move(info);
}

ipc::Value Scheduler::Task::toValue(const Task& task) {
    ipc::Value value{ipc::Struct()};
    value.insert("when", static_cast<long>(task.when));
    value.insert("every", std::visit(EveryToValue(), task.every));
    value.insert("id", task.id);
    const int type = task.type();
    value.insert("type", type);
    if (type == 0) value.insert("odsid", task.info.member("odsid").as<int>());
    return value;
}

// Names the time "start", as fromValue reads it, where the answer form says "when". A period
// stands directly under "every" as an int. task.info is not part of this value.
ipc::Value Scheduler::Task::toFileValue(const Task& task) {
    ipc::Value value{ipc::Struct()};
    value.insert("every", std::visit(EveryToValue2{task.when}, task.every));
    value.insert("start", static_cast<long>(task.when));
    value.insert("id", task.id);
    return value;
}
