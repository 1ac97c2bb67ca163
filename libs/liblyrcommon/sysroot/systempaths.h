// The machine's fixed paths, as every program of the suite names them.
// Each goes through systemPath(), which puts the absolute folder named by
// LYR_SYSTEM_ROOT in front of it, so a test can run a daemon against a
// private tree instead of the real /dev, /proc, /sbin and /var/opt.
#ifndef LYR_SYSROOT_SYSTEMPATHS_H
#define LYR_SYSROOT_SYSTEMPATHS_H

#include <string>

namespace LyrSystem {

extern const char* const APPLICATIONS_SETUP;  // "/var/opt/vexadyne/applications.setup"
extern const char* const PROC_MODULES;        // "/proc/modules"
extern const char* const PROC_MONITOR;        // "/proc/lyrmonitor"
extern const char* const MONITOR_DEVICE;      // "/dev/lyrmonitor"
extern const char* const MODPROBE;            // "/sbin/modprobe"

// The root read from LYR_SYSTEM_ROOT at the first call ("" when unset, empty
// or not an absolute path), without a trailing slash.
const std::string& systemRoot();

// A fixed absolute path under the system root.
std::string systemPath(const char* fixedPath);

// Tests only: read LYR_SYSTEM_ROOT again at the next call.
void resetSystemRootForTests();

}  // namespace LyrSystem

#endif
