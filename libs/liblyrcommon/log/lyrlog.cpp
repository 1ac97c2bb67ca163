/*
 * Writes log lines to a file or to syslog, as chosen in open: the target "syslog" opens a syslog
 * connection, other text is taken as a file path, and an empty target discards the messages. write
 * and vwrite drop messages whose type is above m_Level, while print has no type and skips that
 * test. File output passes through openFileIfNeeded, so the file is opened by the first line that
 * needs it and not by open.
 */
#include "log/lyrlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

FILE* openRegularFile(const char* path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader, and O_NOFOLLOW refuses a
    // link as the last part of the path. The kind is then checked on the descriptor, so it is that
    // of the very file opened.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info;
    FILE* file = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::fdopen(fd, "a") : nullptr;
    // Covers a failed fdopen too; once fdopen succeeds, the FILE owns the descriptor.
    if (file == nullptr) ::close(fd);
    return file;
}

const char kDefaultDate[] = "%d-%m-%Y";
const char kDefaultTime[] = "%H:%M:%S";
const size_t kMessageSize = 1024;
const size_t kMessageLimit = 1023;  // vsnprintf limit: 1022 characters survive
const size_t kStampSize = 128;

void systemOpenlog(const char* ident, int option, int facility) { ::openlog(ident, option, facility); }
// The fixed format keeps percent signs in the finished message from being read as conversions.
void systemSyslog(int priority, const char* message) { ::syslog(priority, "%s", message); }
void systemCloselog() { ::closelog(); }

std::string orEmpty(const char* s) { return s ? s : ""; }

// Local time through strftime; an over-long result leaves the buffer empty.
void formatNow(char* out, size_t size, const std::string& format) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (strftime(out, size, format.c_str(), &local) == 0) out[0] = '\0';
}

}  // namespace

LyrLogSyslogCalls& lyrLogSyslogCalls() {
    static LyrLogSyslogCalls calls = {systemOpenlog, systemSyslog, systemCloselog};
    return calls;
}

LyrLog::LyrLog()
    : buffered(0), reopenFile(0), followLinks(1), m_DateFormat(kDefaultDate), m_TimeFormat(kDefaultTime),
      m_Syslog(0), m_Level(0), m_File(nullptr) {}

LyrLog::LyrLog(const char* ident, const char* target, int facility) : LyrLog() {
    open(ident, target, facility);
}

LyrLog::LyrLog(const char* ident, const char* target, const char* dateFormat, const char* timeFormat,
               int facility)
    : LyrLog(ident, target, facility) {
    // A null or empty format is stored as empty here and replaced by the default in the next call.
    setFormats(dateFormat, timeFormat);
    setDefaultFormats();
}

LyrLog::~LyrLog() {
    closeSyslog();
    if (m_File != nullptr) fclose(m_File);
}

void LyrLog::closeSyslog() {
    if (m_Syslog) {
        lyrLogSyslogCalls().closelog();
        m_Syslog = 0;
    }
}

void LyrLog::open(const char* ident, const char* target, int facility) {
    // syslog keeps the pointer given to openlog, so the old connection is closed before m_Ident
    // changes, and m_Ident has to outlive the connection.
    closeSyslog();
    m_Target = orEmpty(target);
    m_Ident = orEmpty(ident);
    if (m_Target == "syslog") {
        m_Syslog = 1;
        lyrLogSyslogCalls().openlog(m_Ident.c_str(), LOG_PID, facility);
    }
}

void LyrLog::setDefaultFormats() {
    if (m_DateFormat.empty()) m_DateFormat = kDefaultDate;
    if (m_TimeFormat.empty()) m_TimeFormat = kDefaultTime;
}

void LyrLog::setFormats(const char* dateFormat, const char* timeFormat) {
    m_DateFormat = orEmpty(dateFormat);
    m_TimeFormat = orEmpty(timeFormat);
}

char LyrLog::markOf(uint32_t type) {
    static const struct {
        char mark;
        uint32_t highest;
    } marks[] = {{'F', 0}, {'E', 1}, {'W', 2}, {'I', 3}, {'A', 4}, {'D', 13}};
    // The first row whose limit is not below the type wins: 3 gives 'I', while 7 passes the row of
    // 4 and gives 'D'.
    for (const auto& m : marks)
        if (type <= m.highest) return m.mark;
    return 'D';
}

int LyrLog::priorityOf(uint32_t type) {
    switch (type) {
    case 0:
    case 1: return LOG_ERR;
    case 2: return LOG_DEBUG;
    case 3: return LOG_INFO;
    case 4: return LOG_NOTICE;
    default: return LOG_DEBUG;
    }
}

void LyrLog::closeFile() {
    if (m_File != nullptr) fclose(m_File);
    m_File = nullptr;
}

bool LyrLog::openFileIfNeeded() {
    if (m_File == nullptr || reopenFile) {
        if (m_File != nullptr) fclose(m_File);
        // Cleared before the attempt; if opening fails, m_File is null and the next line tries
        // again anyway.
        reopenFile = 0;
        m_File = followLinks ? fopen(m_Target.c_str(), "a") : openRegularFile(m_Target.c_str());
    }
    return m_File != nullptr;
}

void LyrLog::write(bool stamp, uint32_t type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(stamp, type, format, args);
    va_end(args);
}

void LyrLog::vwrite(bool stamp, uint32_t type, const char* format, va_list args) {
    // With the initial level of 0 only type 0 gets through.
    if (type > m_Level) return;
    char message[kMessageSize];
    vsnprintf(message, kMessageLimit, format, args);
    if (m_Syslog) {
        lyrLogSyslogCalls().syslog(priorityOf(type), message);
        return;
    }
    if (m_Target.empty()) return;

    char stampText[kStampSize] = "";
    if (stamp) {
        // The bracket is closed in a second step because the mark follows the time. With the
        // default formats the first part has 20 characters, which leaves 108 of the 128 bytes for
        // the mark and bracket.
        formatNow(stampText, kStampSize, "[" + m_DateFormat + " " + m_TimeFormat);
        size_t used = strlen(stampText);
        snprintf(stampText + used, kStampSize - used, " %c]", markOf(type));
        stampText[kStampSize - 1] = '\0';
    }
    writeLine(stamp ? stampText : nullptr, " ", message);
}

void LyrLog::print(bool stamp, const char* format, ...) {
    if (m_Target.empty()) return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, kMessageLimit, format, args);
    va_end(args);
    if (m_Syslog) {
        lyrLogSyslogCalls().syslog(LOG_NOTICE, message);
        return;
    }
    char stampText[kStampSize] = "";
    if (stamp) formatNow(stampText, kStampSize, "[" + m_DateFormat + " " + m_TimeFormat + "]");
    // The stamp already ends in "]" and the separator is empty, so the message follows the bracket
    // directly.
    writeLine(stamp ? stampText : nullptr, "", message);
}

void LyrLog::writeLine(const char* stamp, const char* separator, const char* message) {
    if (!openFileIfNeeded()) return;
    if (stamp)
        fprintf(m_File, "%s%s%s\n", stamp, separator, message);
    else
        fprintf(m_File, "%s\n", message);
    if (!buffered) fflush(m_File);
}

void LyrLog::writeRaw(uint32_t type, const char* prefix, const void* data, int length) {
    // Raw data goes to files only, with neither a stamp nor a line end added.
    if (type > m_Level || m_Syslog) return;
    if (m_Target.empty() || !openFileIfNeeded()) return;
    fputs(prefix ? prefix : "", m_File);
    if (length > 0) fwrite(data, 1, size_t(length), m_File);
    if (!buffered) fflush(m_File);
}
