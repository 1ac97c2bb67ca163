// Bounded waits for the dispatcher's child watcher in tests.
#ifndef LYR_MIDDLEWARE_TESTS_CHILDWAIT_H
#define LYR_MIDDLEWARE_TESTS_CHILDWAIT_H

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "mydispatcher.h"
#include "processes.h"

namespace mwtest {

// Runs the watcher every 10 ms until done() holds; false after the time.
inline bool watchUntil(MyDispatcher& dispatcher, const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        dispatcher.watchChildren();
        ::usleep(10000);
    }
    return true;
}

// Waits until a file holds a whole line.
inline std::string waitForLine(const std::string& path, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && !in.eof()) return line;
        ::usleep(10000);
    }
    return "";
}

inline ArgVector argsOf(std::initializer_list<const char*> items) {
    ArgVector args;
    for (const char* item : items) args.push(item);
    return args;
}

inline std::string recordScript() {
    return std::string(LYR_SOURCE_DIR) + "/testkit/mwkit/record-args.sh";
}

}  // namespace mwtest

#endif
