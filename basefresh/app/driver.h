// One whole run of basefresh: the entry point's option handling and product
// choice, then the update driver (configuration, user and group, log,
// temporary folder, middleware, overrides, single instance, library objects,
// the operation, exit code and post command).
#ifndef LYR_BASEFRESH_APP_DRIVER_H
#define LYR_BASEFRESH_APP_DRIVER_H

#include <string>

namespace VXUPD {

// main: returns the process exit code (or ends the process for -h, -v and a
// termination signal).
int basefreshMain(int argc, char** argv);

// The driver: the exit code of the run.
int runUpdater(const std::string& productId, int operation);

// The sites listing: 0, or 10 when the sites file entry has no name.
class UnixCallbacks;
class Unix_Log;
int showSites(UnixCallbacks& callbacks, Unix_Log& log);

}  // namespace VXUPD

#endif
