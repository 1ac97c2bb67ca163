// lyrscanner's command line: the banner, the help text, the options of the
// second pass applied to a loaded configuration, and the default
// configuration files.
#ifndef LYRSCANNER_APP_SCANNER_CLI_H
#define LYRSCANNER_APP_SCANNER_CLI_H

#include <cstdint>
#include <string>
#include <vector>

class LyrLog;
class ScannerConfig;

namespace ScannerCli {

// getopt's option string: every letter of both passes.
extern const char OPTIONS[];

enum Exit : int { EXIT_OK = 0, EXIT_FAILURE_30 = 30, EXIT_SETUP_MISSING = 65, EXIT_USAGE = 66 };

void printBanner();
void printUsage(const char* program);
// The banner line of the log.
void logBanner(LyrLog& log);

// The -j level: set once a valid -j was seen.
struct LogLevelOption {
    bool given = false;
    int32_t level = 0;
};

// Applies one option of the second pass; the "Invalid -X option" text when
// its value is bad (letters before a bad one stay applied), else "".
std::string applyOption(ScannerConfig& config, int letter, const char* argument, LogLevelOption& level);

// The -j argument as a level; false when it is not a decimal integer or
// reaches a limit of a signed 32-bit value.
bool parseLogLevel(const char* text, int32_t* level);

// The configuration files used when no -c was given: the default file the
// applications setup names, then the real user's own copy when present.
// Ends the process (65 or 30) as the command line does.
std::vector<std::string> defaultConfigFiles();

}  // namespace ScannerCli

#endif
