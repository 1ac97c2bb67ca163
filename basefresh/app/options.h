// The process-wide values basefresh's command line sets, the output mode, the
// process log, and the fixed texts of the program: usage, version, banner and
// the map from the update library's result codes to exit codes.
#ifndef LYR_BASEFRESH_APP_OPTIONS_H
#define LYR_BASEFRESH_APP_OPTIONS_H

#include <string>

#include "log/lyrlog.h"

namespace VXUPD {

struct CommandLineOptions {
    std::string logFileOption;
    std::string backupPathOption;
    std::string tempPathOption;
    std::string serverUrlOption;
    std::string pidFileOption;
    std::string retranslationFolder;
    bool retranslate = false;
    bool retranslateAll = false;
    bool skipPostCommand = false;
};

enum OutputMode { OUTPUT_NORMAL = 1, OUTPUT_ERRORS_ONLY = 2, OUTPUT_SILENT = 3 };
enum UpdaterOperation { OPERATION_UPDATE = 1, OPERATION_ROLLBACK = 2, OPERATION_SHOW_SITES = 4 };

extern CommandLineOptions commandLineOptions;
extern int outputMode;
extern LyrLog updaterLog;

// The product whose bases this program keeps, as its number's text.
std::string productIdText();

// 0 and 35 give 1 (something was installed), the failure codes 10, every
// other value 0.
int coreResultToExitCode(int result);

// The version text (printed whatever the output mode says) and the usage
// text for argv0.
std::string versionText();
std::string usageText(const char* argv0);
// Logs and, in output mode 1, prints the banner once per process.
void printUpdaterBanner();

constexpr const char* kProductName = "Vexadyne BaseFresh";
constexpr const char* kProductVersion = "5.7.20/RELEASE";
constexpr int kBuildNumber = 57;
constexpr const char* kLogIdent = "BaseFresh";

}  // namespace VXUPD

#endif
