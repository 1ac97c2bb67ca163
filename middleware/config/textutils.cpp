/*
 * Cuts the last component from a path and turns day-month-year text into local time, leaving
 * out-of-range numbers to mktime.
 */
#include "textutils.h"

#include <cstdio>

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

time_t parseDayMonthYear(const std::string& text) {
    int day = 0, month = 0, year = 0;
    // Numbers that sscanf does not reach stay 0.
    std::sscanf(text.c_str(), "%d-%d-%d", &day, &month, &year);
    struct tm when = {};
    when.tm_mday = day;
    when.tm_mon = month - 1;
    when.tm_year = year - 1900;
    when.tm_isdst = 0;
    return ::mktime(&when);
}
