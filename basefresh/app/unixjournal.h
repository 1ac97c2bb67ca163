// The update library's trace log and journal as basefresh implements them:
// trace lines go to the program's log, journal events and results become log
// lines, middleware events and console messages.
#ifndef LYR_BASEFRESH_APP_UNIXJOURNAL_H
#define LYR_BASEFRESH_APP_UNIXJOURNAL_H

#include <cstdarg>

#include "base/journal.h"
#include "log/lyrlog.h"

namespace VXUPD {

class Unix_Log : public Log {
public:
    explicit Unix_Log(LyrLog* log) : m_Log(log) {}

    void print(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void printLevel(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void vprintLevel(int level, const char* format, va_list args);

    // Longest line written, without its NUL.
    static constexpr int kLineMax = 1022;

private:
    LyrLog* m_Log;
};

class Unix_Journal : public JournalInterface {
public:
    explicit Unix_Journal(Unix_Log* log) : m_Log(log) {}

    void event(const int& code, const STRING& first, const STRING& second) override;
    void retranslationResult(const int& code) override;
    void updateResult(const int& code) override;
    void rollbackResult(const int& code) override;

    // The level of a journal code's message.
    static int eventLevel(int code);

private:
    // The message at its level to the log, as an error event for levels 0
    // and 1, and to the console.
    void emit(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void operationResult(int code, bool success, const char* successFormat, const char* failureFormat);

    Unix_Log* m_Log;
};

}  // namespace VXUPD

#endif
