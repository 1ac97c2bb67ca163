// The checks every request and event passes before its handlers: root-only
// names, and the relay of the monitor's and the update program's events to
// the control clients.
#ifndef LYR_MIDDLEWARE_SENTINELS_H
#define LYR_MIDDLEWARE_SENTINELS_H

#include "dispatcher.h"

class PermissionsChecker : public ipc::Sentinel {
public:
    void check(Response& message, Response& answer) override;
};

class MonitorEvents : public ipc::Sentinel {
public:
    void check(Response& message, Response& answer) override;
};

class UpdaterEvents : public ipc::Sentinel {
public:
    void check(Response& message, Response& answer) override;
};

#endif
