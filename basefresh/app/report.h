// The three channels of basefresh's messages: the log at the message's level,
// an error event to the middleware for levels 0 and 1, and the console by the
// output mode ("errors" in modes 1 and 2, "info" in mode 1 only). On a
// terminal in mode 1 the console also carries one progress line, rewritten in
// place and cleared before any other line.
#ifndef LYR_BASEFRESH_APP_REPORT_H
#define LYR_BASEFRESH_APP_REPORT_H

#include <string>

namespace VXUPD {

enum ConsoleKind { CONSOLE_NONE = 0, CONSOLE_INFO = 1, CONSOLE_ERRORS = 2 };
// No event for the message.
constexpr int NO_EVENT = -1;

// Logs at logLevel, sends an error event at eventLevel (0 or 1; NO_EVENT for
// none) and prints per console. errno is kept.
void report(int logLevel, int eventLevel, ConsoleKind console, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Whether a message of the kind reaches the console in the current mode.
bool consoleShows(ConsoleKind console);

// One line on standard output (a line end added), the progress line cleared
// first; flushed at once.
void consoleLine(const std::string& text);

// The progress line: shown only in output mode 1 when standard output is a
// terminal (or when forced for tests).
void consoleProgress(int percent, unsigned long long expectedBytes, unsigned long long receivedBytes);
void consoleCurrentFile(const std::string& name);
// Clears a shown progress line (before a command's output, at exit).
void consoleClearProgress();
// Tests: decide whether the progress line is shown, whatever the terminal.
void consoleForceProgress(bool shown);

}  // namespace VXUPD

#endif
