// The monitor's own failure: a code and the text it reports. Code 1 means the
// bases could not be loaded at set-up, 5 a configuration or size-limit error,
// 0 anything else.
#ifndef LYRMONITOR_COMMON_MONITORERROR_H
#define LYRMONITOR_COMMON_MONITORERROR_H

#include <exception>
#include <string>
#include <utility>

struct MonitorError : std::exception {
    enum Code : int { GENERAL = 0, BASES = 1, CONFIGURATION = 5 };

    MonitorError(int c, std::string t) : code(c), text(std::move(t)) {}
    const char* what() const noexcept override { return text.c_str(); }

    int code;
    std::string text;
};

// Message building of the set-up steps: append the decimal text of a number,
// or another text, and give the result.
std::string append_int(std::string text, int number);
std::string append_str(std::string text, const std::string& more);

#endif
