/*
 * Sends the program's messages to the log, the middleware and the console, and keeps a progress
 * line at the bottom of the console. report formats a message once and passes it on by level and
 * kind. Console lines wipe the progress line before they print, and the next progress call draws
 * it again from the shared g_Progress.
 */
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "frontend/eventclient.h"
#include "frontend/textutils.h"
#include "options.h"

namespace VXUPD {

namespace {

// terminal keeps the answer of isatty, with -1 for not asked yet. shown tells whether a line is on
// the screen and has to be wiped before other output.
struct ProgressLine {
    int forced = -1;  // -1 ask the terminal, 0 never, 1 always
    int terminal = -1;
    bool shown = false;
    int percent = 0;
    unsigned long long expected = 0;
    unsigned long long received = 0;
    std::string file;
};

ProgressLine g_Progress;

bool progressWanted() {
    // The output mode comes first: even forced progress stays hidden in the silent and errors-only
    // modes.
    if (outputMode != OUTPUT_NORMAL) return false;
    if (g_Progress.forced >= 0) return g_Progress.forced == 1;
    if (g_Progress.terminal < 0) g_Progress.terminal = ::isatty(STDOUT_FILENO) ? 1 : 0;
    return g_Progress.terminal == 1;
}

// The unit changes at ten of the next one, so small amounts keep some detail: 10239 stays "10239
// B", 10240 becomes "10 KiB" and 10485760 "10 MiB". Division rounds down.
std::string byteText(unsigned long long bytes) {
    if (bytes >= 10ull * 1024 * 1024) return formatString("%llu MiB", bytes / (1024 * 1024));
    if (bytes >= 10ull * 1024) return formatString("%llu KiB", bytes / 1024);
    return formatString("%llu B", bytes);
}

void drawProgress() {
    std::string text = formatString("%3d%% ", g_Progress.percent);
    // An expected size of 0 means unknown, so the received amount stands alone.
    if (g_Progress.expected > 0)
        text += byteText(g_Progress.received) + " of " + byteText(g_Progress.expected);
    else
        text += byteText(g_Progress.received);
    if (!g_Progress.file.empty()) text += "  " + g_Progress.file;
    // A line longer than the terminal would wrap and no longer be rewritten
    // in place.
    if (text.size() > 78) text = text.substr(0, 75) + "...";
    // Returns to the line's start and erases it, so a shorter text leaves no remains of a longer
    // one.
    std::fputs(("\r\033[K" + text).c_str(), stdout);
    std::fflush(stdout);
    g_Progress.shown = true;
}

}  // namespace

bool consoleShows(ConsoleKind console) {
    if (console == CONSOLE_ERRORS) return outputMode == OUTPUT_NORMAL || outputMode == OUTPUT_ERRORS_ONLY;
    if (console == CONSOLE_INFO) return outputMode == OUTPUT_NORMAL;
    return false;
}

void consoleClearProgress() {
    if (!g_Progress.shown) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    g_Progress.shown = false;
}

void consoleLine(const std::string& text) {
    consoleClearProgress();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void consoleProgress(int percent, unsigned long long expectedBytes, unsigned long long receivedBytes) {
    if (!progressWanted()) return;
    g_Progress.percent = percent;
    g_Progress.expected = expectedBytes;
    g_Progress.received = receivedBytes;
    drawProgress();
}

void consoleCurrentFile(const std::string& name) {
    if (!progressWanted()) return;
    g_Progress.file = name;
    drawProgress();
}

void consoleForceProgress(bool shown) { g_Progress.forced = shown ? 1 : 0; }

// The text is cut at 4095 characters. It is passed on through "%s", so a percent sign in a path or
// command is not read as a conversion. Only event levels 0 and 1 go to the middleware. errno is
// put back at the end, so callers can still use it after reporting.
void report(int logLevel, int eventLevel, ConsoleKind console, const char* format, ...) {
    const int savedErrno = errno;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    updaterLog.write(true, uint32_t(logLevel), "%s", text);
    if (eventLevel == 0 || eventLevel == 1) EventClient::sendError(eventLevel, "%s", text);
    if (consoleShows(console)) consoleLine(text);
    errno = savedErrno;
}

}  // namespace VXUPD
