#include "programsettings.h"

#include "sysroot/systempaths.h"

namespace MiddlewareSettings {

namespace {
const char* const DEFAULT_STORE_DIR = "/var/opt/vexadyne/";
}

std::string ScannerExe;
std::string BasefreshExe;
std::string AVBasesTestPath;
std::string MonitorInitdScript;
// Under LYR_SYSTEM_ROOT, like every fixed path of the suite.
std::string DirToStoreFiles = LyrSystem::systemPath(DEFAULT_STORE_DIR);

void resetForTests() {
    ScannerExe.clear();
    BasefreshExe.clear();
    AVBasesTestPath.clear();
    MonitorInitdScript.clear();
    DirToStoreFiles = LyrSystem::systemPath(DEFAULT_STORE_DIR);
}

}  // namespace MiddlewareSettings
