// rollback: the rollback operation of the Updater with the kit's pass host
// (its rollbackInfo key names the information an update saved).
//
//   rollback SETTINGS rollbackInfo=PATH [KEY=VALUE...]
//
// Prints the journal and host lines as they come and "result N", the
// operation's result, at the end. Its own tool key:
//   cancelAtProgress=P  cancelled() answers true once progress P was reported
#include <cstdlib>

#include "passhost.h"
#include "updater.h"

namespace updkit {

void PassHost::filesRestored(const VXUPD::FileList& restored) {
    for (const VXUPD::FileInfo& entry : restored)
        printLine("host", {"restored " + (entry.change.currentLocation + entry.fileName).str()});
}

namespace {

bool checkPercent(const std::string& value) {
    return !value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos &&
           std::atoi(value.c_str()) <= 100;
}

const PassKey kCancelAtProgress("cancelAtProgress", "P", checkPercent);

class RollbackHost : public PassHost {
public:
    using PassHost::PassHost;

    void progress(int percent) override {
        PassHost::progress(percent);
        if (cancelAt >= 0 && percent >= cancelAt) cancelSeen = true;
    }
    bool cancelled() override { return cancelSeen || PassHost::cancelled(); }

    int cancelAt = -1;
    bool cancelSeen = false;
};

int rollback(const std::vector<std::string>& args) {
    PassRun run;
    const int status = run.setUp(args, "rollback SETTINGS");
    if (status != 0) return status;
    // The run's host with its settings and keys, answering a cancel at a progress point.
    RollbackHost host(run.log());
    host.settings = run.host.settings;
    host.keys = run.host.keys;
    host.cancelAfterMs = run.host.cancelAfterMs;
    host.start = run.host.start;
    if (host.hasKey("cancelAtProgress")) host.cancelAt = std::atoi(host.key("cancelAtProgress").c_str());
    VXUPD::Updater updater(&host, &kitJournal(), run.log());
    const int result = updater.doRollback();
    printLine("result", {std::to_string(result)});
    return 0;
}

const KitCommand kRollback("rollback", "SETTINGS [KEY=VALUE...] (see passhost.h, cmd_rollback.cpp)", rollback);

}  // namespace
}  // namespace updkit
