// When scheduled tasks run: validation, first runs, next runs in three
// time zones (daylight-saving changes included), and the searches that must
// end with "no further run" instead of looping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/exception.h"
#include "scheduler.h"
#include "schedsupport.h"
#include "timerules.h"

using namespace schedtest;

namespace {

// Checks when calendar and periodic tasks run, comparing each run as local time text. A rule goes
// through setCalendar, which picks the first run from the faked clock, or is put straight into a
// task with a chosen time. Task::advanced is then applied again and again, each result being the
// input of the next step. The zone has to be set before any local time is computed, and the clock
// before a first run is sought.
struct Spec {
    // A negative value means any. Weekdays count from Sunday as 0, so 1 is Monday and 5 Friday,
    // and months from January as 0, so 5 is June. The dates passed to local() use months from 1
    // instead.
    int min, hour, wday, mday, month;
};

// Keeps only which fields are free, not the fixed numbers. Those are carried by the task's time,
// so a run that has shifted passes its shifted day or hour on to the next.
Scheduler::Action::Every everyOf(const Spec& spec) {
    Scheduler::Action::Every every;
    every.min = spec.min < 0;
    every.hour = spec.hour < 0;
    every.wday = spec.wday < 0;
    every.mday = spec.mday < 0;
    every.month = spec.month < 0;
    return every;
}

// Needs the faked clock in place. Throws ipc::Exception for a field out of range, and a
// std::string when the fields are valid but no run can be found.
Scheduler::Task calendarTask(const Spec& spec) {
    Scheduler::Task task;
    Scheduler::setCalendar(task, spec.min, spec.hour, spec.wday, spec.mday, spec.month);
    return task;
}

// The next `count` runs after the task's, as text; "none" for no further run.
std::vector<std::string> following(Scheduler::Task task, size_t count, bool zone) {
    std::vector<std::string> runs;
    // "none" takes a place in the result and ends it, so a list can be shorter than count but
    // always shows where the runs stopped.
    while (runs.size() < count) {
        try {
            task = Scheduler::Task::advanced(task);
        } catch (const std::string&) {
            runs.push_back("none");
            break;
        }
        runs.push_back(show(task.when, zone));
    }
    return runs;
}

TEST(ScheduleValidation, FieldsOutOfRangeAreInvalidTimeNegativeIsAny) {
    ZoneGuard zone(CET);
    ClockGuard clock(local(2025, 5, 14, 9, 0));
    // 60, 24, 7 and 12 are each one past the highest value. 29 February passes although 2025 has
    // no such day, while 30 February and 31 April fail. Day 40 passes for January and for any
    // month, so later steps have to cope with days that no month has.
    const struct {
        Spec spec;
        bool valid;
    } cases[] = {
        {{0, 24, -1, -1, -1}, false}, {{60, 0, -1, -1, -1}, false}, {{0, 0, 7, -1, -1}, false},
        {{0, 0, -1, -1, 12}, false},  {{-5, -5, -5, -5, -5}, true}, {{0, 12, -1, 30, 1}, false},
        {{0, 12, -1, 29, 1}, true},   {{0, 12, -1, 31, 3}, false},  {{0, 12, -1, 30, 3}, true},
        {{0, 12, -1, 40, 0}, true},   {{0, 12, -1, 40, -1}, true},
    };
    for (const auto& c : cases) {
        bool valid = true;
        try {
            calendarTask(c.spec);
        } catch (const ipc::Exception& error) {
            EXPECT_STREQ("Invalid time", error.what());
            valid = false;
        }
        EXPECT_EQ(c.valid, valid) << c.spec.min << " " << c.spec.hour << " " << c.spec.wday << " "
                                  << c.spec.mday << " " << c.spec.month;
    }
}

TEST(ScheduleRules, DaysInMonthAskMktimeForTheNextMonth) {
    ZoneGuard zone(CET);
    // Months count from 0 and years from 1900: (1, 100) is February 2000, a leap year. Month 12
    // rolls over into January of the next year.
    EXPECT_EQ(29, daysInMonth(1, 100));
    EXPECT_EQ(28, daysInMonth(1, 99));
    EXPECT_EQ(31, daysInMonth(12, 99));  // January 2000
    EXPECT_EQ(30, daysInMonth(3, 125));
    try {
        daysInMonth(0, 138);  // 1 February 2038 is past 32 bits
        ADD_FAILURE() << "no exception";
    } catch (const std::string& error) {
        EXPECT_EQ("invalid year and month for mktime", error);
    }
}

// Cases free of daylight-saving changes in all three zones: the same local
// times everywhere.
struct RuleCase {
    const char* name;
    // Seconds matter: at 23:58:30 an every-minute task first runs at 23:59, but at exactly
    // 10:20:00 it runs at 10:20.
    int now[6];  // year, month, day, hour, minute, second
    Spec spec;
    const char* first;
    // Its length decides how many further runs are asked for; an empty list leaves the case at its
    // first run.
    std::vector<std::string> then;
};

// Days a month lacks spill into the next one: 31 February becomes 3 March, or 2 March in a leap
// year. As the next run starts from that date, 31 June turns into 1 July and the task then stays
// on the 1st. With hour 10 fixed and the minute free, 10:59 is followed by 10:00 the next day. The
// Friday 29 February after 2036 falls in 2064, past 32 bits, so that search ends with "none".
const RuleCase ruleCases[] = {
    {"10:30 made at 09:00", {2025, 5, 14, 9, 0, 0}, {30, 10, -1, -1, -1}, "2025-05-14 10:30",
     {"2025-05-15 10:30", "2025-05-16 10:30"}},
    {"10:30 made at 11:00", {2025, 5, 14, 11, 0, 0}, {30, 10, -1, -1, -1}, "2025-05-15 10:30", {}},
    {"hour 10 made at 10:20 first runs at 10:59", {2025, 5, 14, 10, 20, 0}, {-1, 10, -1, -1, -1},
     "2025-05-14 10:59", {"2025-05-15 10:00", "2025-05-15 10:01"}},
    {"every minute", {2025, 5, 14, 23, 58, 30}, {-1, -1, -1, -1, -1}, "2025-05-14 23:59",
     {"2025-05-15 00:00", "2025-05-15 00:01"}},
    {"every minute made on a whole minute runs at once", {2025, 5, 14, 10, 20, 0}, {-1, -1, -1, -1, -1},
     "2025-05-14 10:20", {"2025-05-14 10:21"}},
    {"Monday 03:00 made on a Wednesday", {2025, 5, 14, 10, 0, 0}, {0, 3, 1, -1, -1}, "2025-05-19 03:00",
     {"2025-05-26 03:00", "2025-06-02 03:00"}},
    {"every minute on Mondays", {2025, 5, 19, 23, 58, 30}, {-1, -1, 1, -1, -1}, "2025-05-19 23:59",
     {"2025-05-26 00:00", "2025-05-26 00:01"}},
    {"day 31 after 31 January", {2025, 1, 31, 13, 0, 0}, {0, 12, -1, 31, -1}, "2025-03-03 12:00", {}},
    {"day 31 after 31 January of a leap year", {2024, 1, 31, 13, 0, 0}, {0, 12, -1, 31, -1},
     "2024-03-02 12:00", {}},
    {"day 31 stays on the 1st once moved", {2025, 5, 31, 13, 0, 0}, {0, 12, -1, 31, -1}, "2025-07-01 12:00",
     {"2025-08-01 12:00", "2025-09-01 12:00"}},
    {"29 February catches up from 2004 onto 1 March", {2025, 5, 14, 10, 0, 0}, {0, 12, -1, 29, 1},
     "2026-03-01 12:00", {"2027-03-01 12:00", "2028-03-01 12:00"}},
    {"Friday the 13th", {2025, 5, 14, 10, 0, 0}, {0, 12, 5, 13, -1}, "2025-06-13 12:00", {}},
    {"January 40 is 9 February", {2025, 1, 5, 10, 0, 0}, {0, 12, -1, 40, 0}, "2025-02-09 12:00",
     {"2026-02-09 12:00"}},
    {"Friday 29 February: 2036, then no further run", {2025, 5, 14, 10, 0, 0}, {0, 12, 5, 29, 1},
     "2036-02-29 12:00", {"none"}},
    {"Monday of June", {2025, 5, 14, 10, 0, 0}, {0, 12, 1, -1, 5}, "2025-06-02 12:00",
     {"2025-06-09 12:00", "2025-06-16 12:00", "2025-06-23 12:00", "2025-06-30 12:00", "2026-06-01 12:00"}},
};

class ScheduleRulesInZone : public ::testing::TestWithParam<const char*> {};

TEST_P(ScheduleRulesInZone, FirstAndFollowingRuns) {
    // Set before the loop because local() and show() both work in the current zone.
    ZoneGuard zone(GetParam());
    for (const RuleCase& c : ruleCases) {
        ClockGuard clock(local(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4], c.now[5]));
        const Scheduler::Task task = calendarTask(c.spec);
        EXPECT_EQ(c.first, show(task.when, false)) << c.name;
        EXPECT_EQ(c.then, following(task, c.then.size(), false)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ScheduleRulesInZone, ::testing::Values(UTC, CET, AEST),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Compares addresses, which works because the parameters are the very
                             // constants given to Values; equal text at another address would be
                             // named AEST. Short names are needed as googletest allows just
                             // letters, digits and underscores.
                             return std::string(info.param == UTC ? "UTC" : info.param == CET ? "CET" : "AEST");
                         });

// Runs across daylight-saving changes: the flag of the previous run goes
// into mktime, a week is plain seconds, so the local time moves by the size
// of the change.
struct ChangeCase {
    const char* zone;
    const char* name;
    // The daylight flag picks one of two equal local times: on 27 October 2024 02:59 occurs twice,
    // and 1 selects the earlier, in summer time.
    int start[6];  // year, month, day, hour, minute, isdst
    Spec spec;     // fixed values come from the start
    std::vector<std::string> then;
};

// The first case step by step: 10:30 with the summer flag on 27 October is 09:30 in winter time.
// The next step starts from hour 9 with the winter flag, so it stays at 09:30 and does not return
// to 10:30. In spring 02:30 with the winter flag does not exist on the clock and becomes 03:30.
const ChangeCase changeCases[] = {
    {CET, "daily 10:30 into winter", {2024, 10, 26, 10, 30, 1}, {30, 10, -1, -1, -1},
     {"2024-10-27 09:30 CET", "2024-10-28 09:30 CET"}},
    {CET, "daily 09:30 CET back to 10:30 in summer", {2025, 3, 29, 9, 30, 0}, {30, 9, -1, -1, -1},
     {"2025-03-30 10:30 CEST", "2025-03-31 10:30 CEST"}},
    {CET, "weekly Monday 03:00 into winter", {2024, 10, 21, 3, 0, 1}, {0, 3, 1, -1, -1},
     {"2024-10-28 02:00 CET"}},
    {CET, "daily 02:30 across the spring gap", {2025, 3, 29, 2, 30, 0}, {30, 2, -1, -1, -1},
     {"2025-03-30 03:30 CEST", "2025-03-31 03:30 CEST"}},
    {CET, "every minute through the repeated hour", {2024, 10, 27, 2, 59, 1}, {-1, -1, -1, -1, -1},
     {"2024-10-27 02:00 CET", "2024-10-27 02:01 CET"}},
    {CET, "every minute over the spring gap", {2025, 3, 30, 1, 59, 0}, {-1, -1, -1, -1, -1},
     {"2025-03-30 03:00 CEST"}},
    {AEST, "daily 10:30 into winter", {2025, 4, 5, 10, 30, 1}, {30, 10, -1, -1, -1},
     {"2025-04-06 09:30 AEST"}},
    {AEST, "weekly Monday 03:00 into winter", {2025, 3, 31, 3, 0, 1}, {0, 3, 1, -1, -1},
     {"2025-04-07 02:00 AEST"}},
    {AEST, "daily 02:30 across the spring gap", {2025, 10, 4, 2, 30, 0}, {30, 2, -1, -1, -1},
     {"2025-10-05 03:30 AEDT"}},
    {AEST, "every minute through the repeated hour", {2025, 4, 6, 2, 59, 1}, {-1, -1, -1, -1, -1},
     {"2025-04-06 02:00 AEST"}},
    {AEST, "every minute over the spring gap", {2025, 10, 5, 1, 59, 0}, {-1, -1, -1, -1, -1},
     {"2025-10-05 03:00 AEDT"}},
    {UTC, "daily 10:30 has no change", {2024, 10, 26, 10, 30, 0}, {30, 10, -1, -1, -1},
     {"2024-10-27 10:30 UTC"}},
    {UTC, "weekly Monday 03:00 has no change", {2024, 10, 21, 3, 0, 0}, {0, 3, 1, -1, -1},
     {"2024-10-28 03:00 UTC"}},
};

TEST(ScheduleRules, RunsAcrossDaylightSavingChangesMoveByItsSize) {
    for (const ChangeCase& c : changeCases) {
        ZoneGuard zone(c.zone);
        Scheduler::Task task;
        // The time is set directly, without setCalendar, so the chosen flag is kept and no first
        // run is sought.
        task.when = local(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], 0, c.start[5]);
        task.every = everyOf(c.spec);
        EXPECT_EQ(c.then, following(task, c.then.size(), true)) << c.zone << ": " << c.name;
    }
}

TEST(ScheduleRules, FridayThe13thCarriesTheSummerFlagIntoWinter) {
    ZoneGuard zone(CET);
    ClockGuard clock(local(2024, 9, 14, 9, 0));
    const Scheduler::Task task = calendarTask({0, 12, 5, 13, -1});
    // Starts the day after Friday 13 September. The 13th is a Sunday in October and a Wednesday in
    // November, so December is the first match, and noon with the summer flag shows as 11:00. From
    // there the winter flag is carried into June, giving 12:00 again.
    EXPECT_EQ("2024-12-13 11:00 CET", show(task.when));
    EXPECT_EQ((std::vector<std::string>{"2025-06-13 12:00 CEST"}), following(task, 1, true));
}

TEST(ScheduleRules, FixedWeekdayOnADaySomeMonthsLackFindsTheNextMatch) {
    ZoneGuard zone(UTC);
    ClockGuard clock(local(2025, 2, 1, 10, 0));
    const Scheduler::Task fridayThe31st = calendarTask({0, 12, 5, 31, -1});
    EXPECT_EQ("2029-08-31 12:00", show(fridayThe31st.when, false));
    // With a fixed weekday the day stays 31 from run to run, unlike the day 31 rule without one,
    // which slides to the 1st.
    EXPECT_EQ((std::vector<std::string>{"2030-05-31 12:00", "2031-01-31 12:00"}),
              following(fridayThe31st, 2, false));
}

TEST(ScheduleRules, SearchesThatCanNeverMatchEndAsNoFurtherRun) {
    ZoneGuard zone(CET);
    ClockGuard clock(local(2025, 5, 14, 10, 0));
    // Day 40 passes the range check, but no date has it, so the weekday can never match. In
    // fromValue that failure is swallowed and the periodic attempt reports its missing start;
    // setCalendar, called directly below, lets the std::string out.
    ipc::Value day40 = calendar(0, 12, 5, 40, -1);
    Scheduler::Task task;
    try {
        Scheduler::Task::fromValue({day40, description(0)}, 1000, 100, task);
        ADD_FAILURE() << "accepted";
    } catch (const ipc::Exception& error) {
        EXPECT_STREQ("Failed to find key 'start' in Struct", error.what());
    }
    EXPECT_THROW(calendarTask({0, 12, 5, 40, -1}), std::string);
}

TEST(ScheduleRules, TimesPast32BitsAreNoFurtherRun) {
    ZoneGuard zone(UTC);
    Scheduler::Task hourly;
    // Another 3600 seconds would give 2147485600, past the 32-bit maximum of 2147483647.
    hourly.when = 2147482000;
    hourly.every = 3600;
    try {
        Scheduler::Task::advanced(hourly);
        ADD_FAILURE() << "advanced";
    } catch (const std::string& error) {
        EXPECT_EQ("no way to increment. stop task", error);
    }
    Scheduler::Task yearly;
    // The next 1 January is in 2039, so the calendar search meets the same limit.
    yearly.when = local(2038, 1, 1, 12, 0);
    yearly.every = everyOf({0, 12, -1, 1, 0});
    EXPECT_EQ((std::vector<std::string>{"none"}), following(yearly, 1, false));
    // Two steps lead to exactly 2147482000, which is still a valid run; the third would be past
    // the limit.
    hourly.when = 2147482000 - 3600 * 2;
    EXPECT_EQ((std::vector<std::string>{"2038-01-19 01:46", "2038-01-19 02:46", "none"}),
              following(hourly, 3, false));
}

}  // namespace
