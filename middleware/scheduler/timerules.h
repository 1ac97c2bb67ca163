// When a scheduled task runs: month lengths, the next run of the calendar
// and periodic forms. Calendar arithmetic is localtime_r/mktime in the
// process's time zone; the daylight-saving flag of the previous run is
// carried into the next, so runs after a change move by its size.
//
// "No further run" is a thrown std::string; so is every candidate that
// does not lie after the previous run (mktime's -1 included) and every
// search that finds nothing within SEARCH_YEARS.
#ifndef LYR_MIDDLEWARE_SCHEDULER_TIMERULES_H
#define LYR_MIDDLEWARE_SCHEDULER_TIMERULES_H

#include <cstdint>
#include <ctime>

#include "scheduler.h"

namespace schedrules {

// How far the searches for a matching date look ahead.
const int SEARCH_YEARS = 400;
// The last time the schedule can hold: clients and the file carry 32 bits.
const int64_t LAST_TIME = INT32_MAX;

extern const char* const NO_INCREMENT_PERIOD;    // "no way to increment. stop task"
extern const char* const NO_INCREMENT_CALENDAR;  // "no way to increment stop task"
extern const char* const BAD_MKTIME;             // "invalid year and month for mktime"
extern const char* const BAD_LOCALTIME;          // "invalid date time for localtime"

}  // namespace schedrules

// Days of month (0-11; above 11: January of year + 1) of year (since 1900).
int daysInMonth(int month, int year);

// The calendar rule for a fixed weekday.
time_t nextRunTime(time_t when, const Scheduler::Action::Every& every);

// The next run after `when` for either form.
class CalcNextTime {
public:
    explicit CalcNextTime(time_t when) : m_When(when) {}
    time_t operator()(const Scheduler::Action::Every& every) const;
    time_t operator()(int period) const;

private:
    time_t m_When;
};

#endif
