// The update program's run: its temporary configuration text.
#ifndef LYR_MIDDLEWARE_UPDATERUN_H
#define LYR_MIDDLEWARE_UPDATERUN_H

#include <string>

#include "middlewareconfig.h"

struct UpdaterOptions {
    std::string proxyAddress;  // "[user:password@]host:port", empty without a proxy
    bool passiveFtp = false;
    int connectTimeout = 0;
    std::string region;
};

// The update program's configuration file: the child path sections, then
// its paths, options and report settings.
std::string updaterConfigText(const MiddlewareConfig& config, const UpdaterOptions& options);

#endif
