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

// Tests only: every setting back to its start value.
void resetForTests();

}  // namespace MiddlewareSettings

#endif
