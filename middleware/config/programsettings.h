// Settings that belong to the middleware process rather than to one
// configuration object: the programs it starts and the folder of its state
// files. Every MiddlewareConfig that is built overwrites those whose key it
// finds and leaves the others as they were.
#ifndef LYR_MIDDLEWARE_PROGRAMSETTINGS_H
#define LYR_MIDDLEWARE_PROGRAMSETTINGS_H

#include <string>

namespace MiddlewareSettings {

extern std::string ScannerExe;
extern std::string BasefreshExe;
extern std::string AVBasesTestPath;
extern std::string MonitorInitdScript;
extern std::string DirToStoreFiles;  // "/var/opt/vexadyne/" until configured

// Bounds of what one user, or all peers together, may make the middleware
// hold ([middleware.options] keys of the same names).
extern unsigned long MaxTasksPerUser;      // 100
extern unsigned long MaxScannersPerUser;   // 8 scanners running at once
extern unsigned long MaxScanners;          // 32
extern unsigned long MaxTaskBytesPerUser;  // 16 MiB of task settings
extern unsigned long MaxSchedTaskBytes;     // 1 MiB: one scheduled task in the schedule file
extern unsigned long MaxSchedBytesPerUser;  // 4 MiB: a user's scheduled tasks in memory
extern unsigned long MaxBufferedBytes;     // 64 MiB of partial frames of all connections
extern unsigned long FrameTimeout;         // 30 seconds for a frame to come whole

// Tests only: every setting back to its start value.
void resetForTests();

}  // namespace MiddlewareSettings

#endif
