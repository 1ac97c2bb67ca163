/*
 * Small text helpers: matching a name against a wildcard mask, taking the last part of a path, and
 * turning a day-month-year text into a time. wildcardMatch() walks name and mask together and
 * hands each bracket set to matchSet(), which moves the mask on past the set.
 */
#include "textutils.h"

#include <cstdio>

namespace {

// Matches one character against the set that starts after "[" and advances
// mask past its closing "]" (or to the end of the mask when it has none).
bool matchSet(signed char c, const char*& mask) {
    bool negate = false;
    if (*mask == '^') {
        negate = true;
        ++mask;
    }
    bool member = false;
    // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a".
    bool first = true;
    while (*mask != '\0' && (first || *mask != ']')) {
        const signed char low = static_cast<signed char>(*mask);
        // A "-" forms a range only with an end after it: "[a-c]" accepts "b", while "[a-]" accepts
        // just "a" and "-".
        if (mask[1] == '-' && mask[2] != ']' && mask[2] != '\0') {
            const signed char high = static_cast<signed char>(mask[2]);
            if (low <= c && c <= high) member = true;
            mask += 3;
        } else {
            if (low == c) member = true;
            ++mask;
        }
        first = false;
    }
    if (*mask == ']') ++mask;
    return member != negate;
}

}  // namespace

bool wildcardMatch(const char* name, const char* mask) {
    for (;;) {
        const char m = *mask;
        if (m == '\0') return *name == '\0';
        if (m == '*') {
            while (*mask == '*') ++mask;
            if (*mask == '\0') return true;
            // The empty rest needs no try, since the remaining mask starts with something that
            // consumes a character. For "a.txt" and "*.txt" the second try, ".txt", matches.
            for (const char* rest = name; *rest != '\0'; ++rest)
                if (wildcardMatch(rest, mask)) return true;
            return false;
        }
        if (*name == '\0') return false;
        if (m == '?') {
            ++mask;
        } else if (m == '\\') {
            // The character after a backslash is compared literally, so "\*" matches a star; a
            // backslash ending the mask matches nothing.
            if (mask[1] == '\0' || mask[1] != *name) return false;
            mask += 2;
        } else if (m == '[') {
            ++mask;
            if (!matchSet(static_cast<signed char>(*name), mask)) return false;
        } else {
            if (m != *name) return false;
            ++mask;
        }
        ++name;
    }
}

// "/a/b" gives "b", a path without a slash comes back whole, and "/a/" gives an empty string.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

time_t parseDayMonthYear(const std::string& text) {
    int day = 0, month = 0, year = 0;
    std::sscanf(text.c_str(), "%d-%d-%d", &day, &month, &year);
    struct tm when = {};
    // "5-3-2024" becomes day 5, month 2 (counted from 0) and year 124 (counted from 1900). mktime
    // reads this as local midnight in standard time.
    when.tm_mday = day;
    when.tm_mon = month - 1;
    when.tm_year = year - 1900;
    when.tm_isdst = 0;
    return ::mktime(&when);
}
