// Calendar and tick count, process id, debug output, identifiers and the
// interlocked operations.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "compat_internal.h"

namespace compat {
// Supplies small stateless services: calendar and tick queries, debug output, identifier parsing
// and atomic arithmetic. Both clock calendars and converted file times end in calendarOf, which
// works in UTC. The one shared value is this start second, from which the tick count is measured.
extern long theStartSeconds;
}

using namespace compat;

namespace {

void calendarOf(time_t seconds, SYSTEMTIME* calendar) {
    struct tm parts;
    // Cleared first, so a time gmtime_r cannot represent yields an all-zero calendar.
    std::memset(calendar, 0, sizeof *calendar);
    if (::gmtime_r(&seconds, &parts) == nullptr) return;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    calendar->wYear = static_cast<WORD>(parts.tm_year + 1900);
    calendar->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    calendar->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    calendar->wDay = static_cast<WORD>(parts.tm_mday);
    calendar->wHour = static_cast<WORD>(parts.tm_hour);
    calendar->wMinute = static_cast<WORD>(parts.tm_min);
    calendar->wSecond = static_cast<WORD>(parts.tm_sec);
}

}  // namespace

BOOL Compat_FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* calendar) {
    if (time == nullptr || calendar == nullptr) return 0;
    std::uint64_t units = (static_cast<std::uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    // Division drops the remainder: 25000 units give 2, read as seconds since 1970.
    calendarOf(static_cast<time_t>(units / 10000u), calendar);
    return 1;
}

void Compat_GetSystemTime(SYSTEMTIME* calendar) {
    if (calendar != nullptr) calendarOf(std::time(nullptr), calendar);
}

// No time zone is applied; the result is UTC.
void Compat_GetLocalTime(SYSTEMTIME* calendar) { Compat_GetSystemTime(calendar); }

DWORD Compat_GetTickCount() {
    struct timeval now;
    if (::gettimeofday(&now, nullptr) != 0) return 0;
    // With start 100 and a clock of 103 s and 250000 us this gives 3250. The 64-bit arithmetic
    // avoids overflow before the result is narrowed, where it wraps.
    std::int64_t milliseconds = (static_cast<std::int64_t>(now.tv_sec) - theStartSeconds) * 1000 + now.tv_usec / 1000;
    return static_cast<DWORD>(milliseconds);
}

DWORD Compat_GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

void Compat_OutputDebugString(const char* text) { std::fprintf(stderr, "%s\n", text != nullptr ? text : ""); }

LONG Compat_StringToGuid(const char* text, GUID* guid) {
    if (guid == nullptr) return COMPAT_E_INVALIDARG;
    std::memset(guid, 0, sizeof *guid);
    // Missing or empty text counts as success and leaves the identifier zeroed.
    if (text == nullptr || *text == '\0') return 0;
    if (std::strlen(text) != 36) return COMPAT_E_INVALIDARG;
    unsigned long first = 0;
    unsigned second = 0, third = 0, rest[8] = {0};
    char tail = 0;
    // The form is 8-4-4-4-12 digits without braces. `tail` converts only if a character is left
    // over, which makes the count 12 instead of 11 and rejects the text.
    int fields = std::sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &first, &second, &third, &rest[0],
                             &rest[1], &rest[2], &rest[3], &rest[4], &rest[5], &rest[6], &rest[7], &tail);
    if (fields != 11) {
        std::memset(guid, 0, sizeof *guid);
        return COMPAT_E_INVALIDARG;
    }
    guid->Data1 = static_cast<std::uint32_t>(first);
    guid->Data2 = static_cast<std::uint16_t>(second);
    guid->Data3 = static_cast<std::uint16_t>(third);
    // The first two bytes come from the fourth group, the other six from the last.
    for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<std::uint8_t>(rest[i]);
    return 0;
}

LONG Compat_InterlockedIncrement(volatile LONG* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG Compat_InterlockedDecrement(volatile LONG* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

LONG Compat_InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Returns the value before the addition: 5 plus 3 returns 5 and stores 8. Increment and decrement
// return the new value instead.
LONG Compat_InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
