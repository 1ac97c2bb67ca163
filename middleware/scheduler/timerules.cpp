#include "timerules.h"

#include <string>

#include "clock.h"
#include "ipc/exception.h"

namespace schedrules {

const char* const NO_INCREMENT_PERIOD = "no way to increment. stop task";
const char* const NO_INCREMENT_CALENDAR = "no way to increment stop task";
const char* const BAD_MKTIME = "invalid year and month for mktime";
const char* const BAD_LOCALTIME = "invalid date time for localtime";

}  // namespace schedrules

using namespace schedrules;

namespace {

const int SECONDS_PER_DAY = 86400;
const int SECONDS_PER_WEEK = 7 * SECONDS_PER_DAY;

struct tm localTime(time_t when) {
    struct tm fields;
    if (::localtime_r(&when, &fields) == nullptr) throw std::string(BAD_LOCALTIME);
    return fields;
}

[[noreturn]] void noFurtherRun() {
    throw std::string(NO_INCREMENT_CALENDAR);
}

// mktime of the fields (normalised in place); its failure is no further run.
time_t makeTime(struct tm& fields) {
    const time_t made = ::mktime(&fields);
    if (made == -1) noFurtherRun();
    return made;
}

// A next run must lie after the previous one and within the schedule's range.
time_t forward(time_t previous, int64_t next) {
    if (next <= static_cast<int64_t>(previous) || next > LAST_TIME) noFurtherRun();
    return static_cast<time_t>(next);
}

}  // namespace

int daysInMonth(int month, int year) {
    if (month > 11) {
        month = 0;
        ++year;
    }
    struct tm fields = {};
    fields.tm_mday = 1;
    fields.tm_mon = month + 1;
    fields.tm_year = year;
    fields.tm_isdst = -1;
    time_t next = ::mktime(&fields);
    if (next == -1) throw std::string(BAD_MKTIME);
    next -= 10;
    struct tm back;
    if (::localtime_r(&next, &back) == nullptr) throw std::string(BAD_LOCALTIME);
    return back.tm_mday;
}

time_t CalcNextTime::operator()(int period) const {
    if (period <= 0) throw std::string(NO_INCREMENT_PERIOD);
    const int64_t next = static_cast<int64_t>(m_When) + period;
    if (next > LAST_TIME) throw std::string(NO_INCREMENT_PERIOD);
    return static_cast<time_t>(next);
}

time_t CalcNextTime::operator()(const Scheduler::Action::Every& every) const {
    if (!every.wday) return nextRunTime(m_When, every);
    // A counter over minute, hour, day, month and year: each "any" field
    // moves, the year always; a field past its end restarts and carries.
    struct tm fields = localTime(m_When);
    struct Position {
        bool moves;
        int* field;
        int first;
        int last;  // -1: the days of the month of the previous run
    } positions[] = {
        {every.min, &fields.tm_min, 0, 59},
        {every.hour, &fields.tm_hour, 0, 23},
        {every.mday, &fields.tm_mday, 1, -1},
        {every.month, &fields.tm_mon, 0, 11},
        {true, &fields.tm_year, 0, 9999},
    };
    const int month = fields.tm_mon;
    const int year = fields.tm_year;
    bool carry = true;
    for (Position& position : positions) {
        if (!carry) break;
        if (!position.moves) continue;
        carry = false;
        const int last = position.last >= 0 ? position.last : daysInMonth(month, year);
        if (++*position.field > last) {
            *position.field = position.first;
            carry = true;
        }
    }
    if (carry) noFurtherRun();
    return forward(m_When, makeTime(fields));
}

time_t nextRunTime(time_t when, const Scheduler::Action::Every& every) {
    const struct tm start = localTime(when);
    struct tm fields = start;
    fields.tm_sec = 0;
    if (every.min) {
        if (++fields.tm_min < 60) return forward(when, makeTime(fields));
        fields.tm_min = 0;
    }
    if (every.hour) {
        if (++fields.tm_hour < 24) return forward(when, makeTime(fields));
        fields.tm_hour = 0;
    }
    if (every.mday && every.month) return forward(when, static_cast<int64_t>(makeTime(fields)) + SECONDS_PER_WEEK);
    if (every.month) {
        // The start's day in each following month: a day that a month lacks
        // is normalised away and that month simply does not match.
        for (int months = 1; months <= SEARCH_YEARS * 12; ++months) {
            struct tm candidate = fields;
            candidate.tm_year = start.tm_year;
            candidate.tm_mon = start.tm_mon + months;
            candidate.tm_mday = start.tm_mday;
            const time_t made = makeTime(candidate);
            const struct tm got = localTime(made);
            if (got.tm_wday == start.tm_wday && got.tm_mday == start.tm_mday) return forward(when, made);
        }
        noFurtherRun();
    }
    if (every.mday) {
        for (int days = 0; days < SEARCH_YEARS * 366; ++days) {
            if (++fields.tm_mday > daysInMonth(fields.tm_mon, fields.tm_year)) {
                ++fields.tm_year;
                fields.tm_mday = 1;
            }
            const time_t made = makeTime(fields);
            fields = localTime(made);
            if (fields.tm_wday == start.tm_wday && fields.tm_mon == start.tm_mon) return forward(when, made);
        }
        noFurtherRun();
    }
    // The start's date in each following year (29 February only in leap years).
    for (int years = 1; years <= SEARCH_YEARS; ++years) {
        struct tm candidate = fields;
        candidate.tm_year = start.tm_year + years;
        candidate.tm_mon = start.tm_mon;
        candidate.tm_mday = start.tm_mday;
        const time_t made = makeTime(candidate);
        const struct tm got = localTime(made);
        if (got.tm_wday == start.tm_wday && got.tm_mon == start.tm_mon && got.tm_mday == start.tm_mday)
            return forward(when, made);
    }
    noFurtherRun();
}

Scheduler::Task Scheduler::Task::advanced(const Task& task) {
    Task next(task);
    next.when = std::visit(CalcNextTime(task.when), task.every);
    return next;
}

void Scheduler::setCalendar(Task& task, int min, int hour, int wday, int mday, int month) {
    if (hour > 23 || min > 59 || wday > 6 || month > 11) throw ipc::Exception("Invalid time");
    if (month == 1 && mday > 29) throw ipc::Exception("Invalid time");
    if (month >= 2 && month <= 11 && mday > daysInMonth(month, 99)) throw ipc::Exception("Invalid time");

    Action::Every every;
    every.min = min < 0;
    every.hour = hour < 0;
    every.wday = wday < 0;
    every.mday = mday < 0;
    every.month = month < 0;
    task.every = every;
    const time_t now = middlewareClock();
    task.when = now;

    // Each fixed field is set; the "any" fields below it go to their first
    // value when the fixed one lies ahead in its period, else to their last,
    // so that the catch-up below rolls into the next period.
    struct tm fields = localTime(now);
    fields.tm_sec = 0;
    if (!every.min) fields.tm_min = min;
    if (!every.hour) {
        if (every.min) fields.tm_min = fields.tm_hour < hour ? 0 : 59;
        fields.tm_hour = hour;
    }
    if (!every.mday) {
        const bool ahead = fields.tm_mday < mday;
        if (every.min) fields.tm_min = ahead ? 0 : 59;
        if (every.hour) fields.tm_hour = ahead ? 0 : 23;
        fields.tm_mday = mday;
    }
    if (!every.wday) {
        const bool differs = fields.tm_wday != wday;
        if (every.min) fields.tm_min = differs ? 0 : 59;
        if (every.hour) fields.tm_hour = differs ? 0 : 23;
    }
    if (!every.month) {
        const bool ahead = fields.tm_mon < month;
        if (every.min) fields.tm_min = ahead ? 0 : 59;
        if (every.hour) fields.tm_hour = ahead ? 0 : 23;
        if (every.mday) fields.tm_mday = ahead ? 1 : daysInMonth(month, fields.tm_year);
        fields.tm_mon = month;
    }
    fields.tm_isdst = -1;
    const bool leapDay = month == 1 && mday == 29;
    if (leapDay) fields.tm_year = 104;  // 2004, a leap year; the catch-up brings it forward
    time_t when = makeTime(fields);

    if (!every.wday) {
        if (every.mday && every.month) {
            const int64_t moved = static_cast<int64_t>(when) + ((wday - fields.tm_wday + 7) % 7) * SECONDS_PER_DAY;
            if (moved > LAST_TIME) noFurtherRun();
            when = static_cast<time_t>(moved);
        } else if (every.mday) {
            for (int days = 0; fields.tm_wday != wday; ++days) {
                if (days >= SEARCH_YEARS * 366) noFurtherRun();
                fields.tm_mday += 1;
                when = makeTime(fields);
                fields = localTime(when);
            }
        } else if (every.month) {
            // A day some months lack (29-31, or beyond) is normalised into the
            // next month and may never match: the search is bounded.
            for (int months = 0; fields.tm_wday != wday || fields.tm_mday != mday; ++months) {
                if (months >= SEARCH_YEARS * 12) noFurtherRun();
                fields.tm_mday = mday;
                fields.tm_mon += 1;
                when = makeTime(fields);
                fields = localTime(when);
            }
        } else {
            for (int years = 0; fields.tm_wday != wday; ++years) {
                if (years >= SEARCH_YEARS) noFurtherRun();
                fields.tm_year += leapDay ? 4 : 1;
                when = makeTime(fields);
                fields = localTime(when);
            }
        }
    }
    task.when = when;
    // Every advance moves forward, so this ends.
    while (now > task.when) task = Task::advanced(task);
    task.every = every;
}
