// The middleware's one time source. Everything that asks "what time is it"
// (the child watcher, the heartbeats, task start times, the schedule) reads
// this clock, so tests and the clock file can move time for all of them.
#ifndef LYR_MIDDLEWARE_SCHEDULER_CLOCK_H
#define LYR_MIDDLEWARE_SCHEDULER_CLOCK_H

#include <ctime>
#include <functional>
#include <string>

// Real time unless replaced.
extern std::function<time_t()> middlewareClock;

// A clock that gives the epoch second written in the file plus the real
// seconds since the file's last change; real time while the file cannot be
// read or holds no number. The file is read at every call, so rewriting it
// moves the clock.
std::function<time_t()> fileClock(const std::string& path);

// Installs fileClock(LYR_CLOCK_FILE) when that variable is set.
void installClockFromEnvironment();

#endif
