#include "programsettings.h"

namespace MiddlewareSettings {

namespace {
const char* const DEFAULT_STORE_DIR = "/var/opt/vexadyne/";
}

std::string ScannerExe;
std::string BasefreshExe;
std::string AVBasesTestPath;
std::string MonitorInitdScript;
std::string DirToStoreFiles = DEFAULT_STORE_DIR;

void resetForTests() {
    ScannerExe.clear();
    BasefreshExe.clear();
    AVBasesTestPath.clear();
    MonitorInitdScript.clear();
    DirToStoreFiles = DEFAULT_STORE_DIR;
}

}  // namespace MiddlewareSettings
