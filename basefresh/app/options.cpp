/*
 * Holds the state that the rest of the program shares, namely the parsed options, the output mode
 * and the log, and makes its fixed texts. The driver fills the options and mode while parsing and
 * uses the result mapping after an operation to decide on the exit code and the post command.
 */
#include "options.h"

#include <syslog.h>

#include "frontend/installinfo.h"
#include "frontend/textutils.h"
#include "report.h"

namespace VXUPD {

// Built before main in this order; destroyed in the reverse order.
CommandLineOptions commandLineOptions;
// A constant initialiser: the value stands before any constructor in the program runs.
int outputMode = OUTPUT_NORMAL;
LyrLog updaterLog;

std::string productIdText() { return formatString("%d", UPDATER_PRODUCT_ID); }

// 34 gives 10, 35 gives 1, and 36, which is not listed, gives 0. A new failure code has to be
// added to the list, or the run would end with 0.
int coreResultToExitCode(int result) {
    switch (result) {
        case 0:
        case 35:
            return 1;
        case 1: case 2: case 3: case 6: case 9: case 15: case 17: case 18: case 19: case 21: case 22:
        case 27: case 28: case 29: case 30: case 31: case 32: case 33: case 34:
        case 37: case 38: case 39:
        case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: case 51:
            return 10;
        default:
            return 0;
    }
}

// The compile date is fixed text, so rebuilding does not change it.
std::string versionText() {
    return formatString("%s %s build #%d, compiled Jul 25 2008, 13:16:21\n", kProductName, kProductVersion,
                        kBuildNumber);
}

// A format string with one conversion for the program's name, so a literal percent sign in the
// text would have to be doubled. argv0 may be null, as when a process is started with an empty
// argument list.
std::string usageText(const char* argv0) {
    return formatString(
        "Usage: %s [-v|h|r|s|q|k|e] [-c cfile] [-b bpath] [-t tpath]\n\t [-u rdir] [-x rdir] [-l log] [-g url] "
        "[-d pfile]\n   -v       Show program version and exit\n   -h       Show this message and exit\n   -r       "
        "Rollback last update\n   -s       Show update sites info\n   -k       Skip exec for postupdate command\n   -c "
        "cfile Use file <cfile> as a configuration file.\n   -b bpath Set backup path to <bpath>\n   -t tpath Set path "
        "for temp files to <tpath>\n   -u rdir  Retranslation product update to <rdir>\n   -x rdir  Retranslation all "
        "updates to <rdir>\n   -l lfile Writes log in file <lfile> in append mode.\n   -d pfile Write pid in file "
        "<pfile>.\n   -g url   Update server URL.\n   -q       disable program output.\n   -e       display only "
        "critical errors.\n",
        argv0 ? argv0 : "basefresh");
}

// The flag is set at the first call in whatever mode, so a later change of mode does not bring the
// banner to the console.
void printUpdaterBanner() {
    static bool printed = false;
    if (printed) return;
    printed = true;
    updaterLog.write(true, 3, "%s %s build #%d", kProductName, kProductVersion, kBuildNumber);
    if (outputMode == OUTPUT_NORMAL) consoleLine(formatString("%s %s build #%d", kProductName, kProductVersion, kBuildNumber));
}

}  // namespace VXUPD
