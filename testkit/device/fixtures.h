// The files a loaded module would show under ROOT/proc, and a modprobe at
// ROOT/sbin/modprobe that "loads" it by writing them, or fails.
#ifndef LYRKIT_DEVICE_FIXTURES_H
#define LYRKIT_DEVICE_FIXTURES_H

#include <string>

namespace lyrkit {

struct ModuleFixture {
    std::string root;
    bool listed = true;             // /proc/modules lists the module at start
    bool procMonitor = true;        // /proc/lyrmonitor exists at start
    std::string version = "14";     // line 1 of /proc/lyrmonitor
    std::string device = "254 0 0"; // line 2: major, minor, installed
    std::string extra = "0 0 0";    // line 3
    bool modprobeLoads = true;

    // Writes the /proc files and the modprobe script; false with a reason.
    bool write(std::string& error) const;
};

}  // namespace lyrkit

#endif
