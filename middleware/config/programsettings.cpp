/*
 * Holds the process-wide middleware settings and their start values. Each bound is defined from a
 * named constant, and resetForTests assigns the same constants again, so both places agree on one
 * number. Program paths start empty, while the store folder goes through LyrSystem::systemPath
 * both at start and on reset.
 */
#include "programsettings.h"

#include "sysroot/systempaths.h"

namespace MiddlewareSettings {

namespace {
const char* const DEFAULT_STORE_DIR = "/var/opt/vexadyne/";
const unsigned long DEFAULT_MAX_TASKS_PER_USER = 100;
const unsigned long DEFAULT_MAX_SCANNERS_PER_USER = 8;
const unsigned long DEFAULT_MAX_SCANNERS = 32;
// The ul suffix makes the whole product unsigned long: 16 * 1024 * 1024 = 16777216 bytes.
const unsigned long DEFAULT_MAX_TASK_BYTES_PER_USER = 16ul * 1024 * 1024;
const unsigned long DEFAULT_MAX_SCHED_TASK_BYTES = 1024ul * 1024;
const unsigned long DEFAULT_MAX_SCHED_BYTES_PER_USER = 4ul * 1024 * 1024;
const unsigned long DEFAULT_MAX_BUFFERED_BYTES = 64ul * 1024 * 1024;
const unsigned long DEFAULT_FRAME_TIMEOUT = 30;
}

std::string ScannerExe;
std::string BasefreshExe;
std::string AVBasesTestPath;
std::string MonitorInitdScript;
// Under LYR_SYSTEM_ROOT, like every fixed path of the suite.
std::string DirToStoreFiles = LyrSystem::systemPath(DEFAULT_STORE_DIR);
unsigned long MaxTasksPerUser = DEFAULT_MAX_TASKS_PER_USER;
unsigned long MaxScannersPerUser = DEFAULT_MAX_SCANNERS_PER_USER;
unsigned long MaxScanners = DEFAULT_MAX_SCANNERS;
unsigned long MaxTaskBytesPerUser = DEFAULT_MAX_TASK_BYTES_PER_USER;
unsigned long MaxSchedTaskBytes = DEFAULT_MAX_SCHED_TASK_BYTES;
unsigned long MaxSchedBytesPerUser = DEFAULT_MAX_SCHED_BYTES_PER_USER;
unsigned long MaxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
unsigned long FrameTimeout = DEFAULT_FRAME_TIMEOUT;

// A new setting must be added here too, or a value set by one test leaks into the next. The folder
// is computed afresh rather than restored from a saved copy.
void resetForTests() {
    ScannerExe.clear();
    BasefreshExe.clear();
    AVBasesTestPath.clear();
    MonitorInitdScript.clear();
    DirToStoreFiles = LyrSystem::systemPath(DEFAULT_STORE_DIR);
    MaxTasksPerUser = DEFAULT_MAX_TASKS_PER_USER;
    MaxScannersPerUser = DEFAULT_MAX_SCANNERS_PER_USER;
    MaxScanners = DEFAULT_MAX_SCANNERS;
    MaxTaskBytesPerUser = DEFAULT_MAX_TASK_BYTES_PER_USER;
    MaxSchedTaskBytes = DEFAULT_MAX_SCHED_TASK_BYTES;
    MaxSchedBytesPerUser = DEFAULT_MAX_SCHED_BYTES_PER_USER;
    MaxBufferedBytes = DEFAULT_MAX_BUFFERED_BYTES;
    FrameTimeout = DEFAULT_FRAME_TIMEOUT;
}

}  // namespace MiddlewareSettings
