// The monitor's command line: options, the configuration file check and the
// check of the caller.
#ifndef LYRMONITOR_STARTUP_COMMANDLINE_H
#define LYRMONITOR_STARTUP_COMMANDLINE_H

#include <string>

namespace LyrMonitor {

extern const char* const PLATFORM;  // "Linux"
extern const char* const VERSION;   // "5.7.26/RELEASE"
extern const int BUILD_NUMBER;      // 34
extern const char* const BUILD_DATE;
extern const char* const BUILD_TIME;
extern const char* const NOTICES[2];

// Exit statuses of the command-line phase.
enum ExitStatus : int { EXIT_DONE = 0, EXIT_FAILURE_STATUS = 30, EXIT_NO_CONFIG = 65 };

}  // namespace LyrMonitor

void printUsage(const char* programName);
// Prints the version line and the notices, then ends the process with 0.
[[noreturn]] void printVersion();

// Reads the options in order and checks the configuration file and the
// caller. Gives -1 when the daemon is to go on, with configPath filled from
// "-c" or "-C" (empty when none was given), else the exit status.
int parseMonitorCommandLine(int argc, char** argv, std::string& configPath);

#endif
