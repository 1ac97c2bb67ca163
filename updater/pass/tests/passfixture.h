// A host of the update library for the pass tests: its settings record, a log
// that keeps every line and a journal that keeps every event.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/hostinterfaces.h"

namespace passtest {

// Keeps in memory what the update library reports to its host, so that a test can look at it after
// a call. Printed lines and journal events each go to a vector in the order they come, an event as
// its code and two texts joined by bars. The host hands out one settings record by reference, so
// what a test writes there is what the library reads next, and it answers cancelled from a plain
// flag.
class LinesLog : public VXUPD::Log {
public:
    void print(const char* format, ...) override {
        // A line longer than 8191 characters is cut there: vsnprintf keeps the last byte for the
        // terminator.
        char buffer[8192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        lines.push_back(buffer);
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) != 0; }
    std::string all() const {
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        return out;
    }

    std::vector<std::string> lines;
};

class EventJournal : public VXUPD::JournalInterface {
public:
    void event(const int& code, const VXUPD::STRING& first, const VXUPD::STRING& second) override {
        events.push_back(std::to_string(code) + "|" + first.str() + "|" + second.str());
    }
    std::vector<std::string> events;
};

class Host : public VXUPD::CallbackInterface {
public:
    explicit Host(VXUPD::Log* log) : VXUPD::CallbackInterface(log), settings(log) {}
    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    bool cancelled() override { return cancel; }

    VXUPD::UpdaterSettings settings;
    bool cancel = false;
};

}  // namespace passtest
