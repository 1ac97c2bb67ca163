// Small text helpers of the middleware: shell-style masks (the matcher the
// monitor and the scanner use), base names and dates written as
// day-month-year.
#ifndef LYR_MIDDLEWARE_TEXTUTILS_H
#define LYR_MIDDLEWARE_TEXTUTILS_H

#include <ctime>
#include <string>

#include "mask/match_mask.h"

inline bool wildcardMatch(const std::string& name, const std::string& mask) {
    return wildcardMatch(name.c_str(), mask.c_str());
}

// True when the text begins with the prefix (exact bytes).
inline bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The text after the last "/" (empty for a path ending in "/").
std::string baseName(const std::string& path);

// Local midnight of "D-M-Y" (missing numbers count as 0), -1 when it cannot
// be computed.
time_t parseDayMonthYear(const std::string& text);

#endif
