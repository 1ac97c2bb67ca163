// The two reporting interfaces of the update library besides the callbacks:
// the developer-level trace log and the user-level journal of a pass.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "base/vxstring.h"

namespace VXUPD {

class FileInfo;

// Developer-level trace lines, printf style. The library never relies on a result;
// every object that traces holds a pointer that may be null and then writes nothing.
class Log {
public:
    virtual ~Log() = default;
    virtual void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        = 0;
    // A line at a level of the host's log (0 failure, 1 error, 2 warning, 3
    // information, 4 notice, 9 trace). A log without levels takes it as a trace line.
    virtual void printLevel(int level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        (void)level;
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        print("%s", line);
    }
};

// User-level history: events with a code (a result code or a journal event code)
// and two texts, the results of the passes, replaced and added files. Only event
// is required; the others default to nothing.
class JournalInterface {
public:
    virtual ~JournalInterface() = default;
    virtual void event(const int& code, const STRING& first, const STRING& second) = 0;
    virtual void retranslationResult(const int& /*code*/) {}
    virtual void updateResult(const int& /*code*/) {}
    virtual void rollbackResult(const int& /*code*/) {}
    // manner 0: replaced in place; 1: the installed file was moved aside to be removed
    // at the next reboot; 2: the host scheduled the replacement for the next reboot.
    virtual void fileReplaced(const FileInfo& /*entry*/, const int& /*manner*/, bool /*retranslation*/) {}
    virtual void fileAdded(const FileInfo& /*entry*/, bool /*retranslation*/) {}
};

}  // namespace VXUPD
