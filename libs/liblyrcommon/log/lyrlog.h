// Report log: leveled lines to a report file or to syslog.
#ifndef LYR_LOG_LYRLOG_H
#define LYR_LOG_LYRLOG_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "smartptr"

// The calls LyrLog makes into syslog, replaceable so that tests can watch
// what would reach the system log.
struct LyrLogSyslogCalls {
    void (*openlog)(const char* ident, int option, int facility);
    void (*syslog)(int priority, const char* message);
    void (*closelog)();
};
LyrLogSyslogCalls& lyrLogSyslogCalls();

class LyrLog : public VXSmartObject {
public:
    LyrLog();
    LyrLog(const char* ident, const char* target, int facility);
    LyrLog(const char* ident, const char* target, const char* dateFormat, const char* timeFormat,
           int facility);
    virtual ~LyrLog();

    LyrLog(const LyrLog&) = delete;
    LyrLog& operator=(const LyrLog&) = delete;

    void open(const char* ident, const char* target, int facility);
    void setDefaultFormats();
    void setFormats(const char* dateFormat, const char* timeFormat);
    void setLevel(uint32_t level) { m_Level = level; }
    uint32_t getLevel() const { return m_Level; }

    void write(bool stamp, uint32_t type, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void vwrite(bool stamp, uint32_t type, const char* format, va_list args);
    void print(bool stamp, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void writeRaw(uint32_t type, const char* prefix, const void* data, int length);

    // The mark of a message type in file lines and its syslog priority.
    static char markOf(uint32_t type);
    static int priorityOf(uint32_t type);

    const std::string& target() const { return m_Target; }

    // Closes the report file; the next line opens it again. A process that
    // is about to close descriptors it does not own calls this first, so the
    // stream never closes a number reused by something else.
    void closeFile();

    unsigned char buffered;
    unsigned char reopenFile;
    // 0: the report file is opened only when its path names a regular file
    // itself (or nothing yet): a link, a FIFO or a device put in its place
    // is never written through. 1 (the default) opens it as fopen does.
    unsigned char followLinks;

private:
    bool openFileIfNeeded();
    void writeLine(const char* stamp, const char* separator, const char* message);
    void closeSyslog();

    std::string m_Target;
    std::string m_Ident;
    std::string m_DateFormat;
    std::string m_TimeFormat;
    unsigned char m_Syslog;
    uint32_t m_Level;
    FILE* m_File;
};

#endif
