/*
 * Puts the fixed paths under a root that is read from the environment once and kept in one static
 * record, which later calls reuse until the reset clears its flag.
 */
#include "sysroot/systempaths.h"

#include <cstdlib>

namespace LyrSystem {

const char* const APPLICATIONS_SETUP = "/var/opt/vexadyne/applications.setup";
const char* const PROC_MODULES = "/proc/modules";
const char* const PROC_MONITOR = "/proc/lyrmonitor";
const char* const MONITOR_DEVICE = "/dev/lyrmonitor";
const char* const MODPROBE = "/sbin/modprobe";

namespace {

struct RootState {
    bool read = false;
    std::string root;
};

RootState& state() {
    static RootState s;
    return s;
}

}  // namespace

const std::string& systemRoot() {
    RootState& s = state();
    if (!s.read) {
        // Set before the value is judged, so a missing or relative root is remembered as well and
        // not looked up again.
        s.read = true;
        s.root.clear();
        const char* value = std::getenv("LYR_SYSTEM_ROOT");
        if (value != nullptr && value[0] == '/') {
            s.root = value;
            while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
            // The loop above keeps one character, so "/" is emptied here; otherwise /proc/modules
            // would come out as //proc/modules.
            if (s.root == "/") s.root.clear();
        }
    }
    return s.root;
}

std::string systemPath(const char* fixedPath) {
    return systemRoot() + (fixedPath != nullptr ? fixedPath : "");
}

void resetSystemRootForTests() { state().read = false; }

}  // namespace LyrSystem
