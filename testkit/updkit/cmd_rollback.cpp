// rollback: the rollback operation of the Updater with the kit's pass host,
// and the pass host's rollback information, which the update command saves.
//
//   rollback SETTINGS [KEY=VALUE...]
//
// Prints the journal and host lines as they come and "result N", the
// operation's result, at the end. Its own tool key:
//   cancelAtProgress=P  cancelled() answers true once progress P was reported
#include <unistd.h>

#include <cstdlib>

#include "base/localfile.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"
#include "files/transaction.h"
#include "passhost.h"
#include "updater.h"

namespace updkit {

VXUPD::STRING PassHost::rollbackInformationPath() { return workFolder() + "rollback.conf"; }

bool PassHost::saveRollbackInformation(const VXUPD::FileList& files, bool consistentBefore,
                                       const VXUPD::STRING& rollbackFolder, bool retranslation) {
    if (retranslation) {
        if (log) log->print("Ini-updater does not create rollback information in retranslatin mode");
        return false;
    }
    if (!consistentBefore) {
        if (log)
            log->print("Rollback information is not created, because local files were not consistent before update "
                       "operation");
        removeRollbackInformation();
        return true;
    }
    VXUPD::IniFile ini(rollbackInformationPath().str(), log);
    VXUPD::RollbackInfo information(ini, log, rollbackFolder);
    return information.save(files, rollbackFolder);
}

bool PassHost::readRollbackInformation(VXUPD::FileList& out) {
    VXUPD::IniFile ini(rollbackInformationPath().str(), log);
    ini.forgetChanges();
    VXUPD::RollbackInfo information(ini, log, rollbackFolder(false));
    return information.load(out);
}

// Written through at once, with the update's committed transaction record, so
// that a rollback ended by a kill right after this is not run a second time.
bool PassHost::removeRollbackInformation() {
    VXUPD::IniFile ini(rollbackInformationPath().str(), log);
    ini.clear();
    const bool saved = ini.save();
    const VXUPD::STRING record = VXUPD::FileTransaction::recordPath(rollbackFolder(false));
    if (::unlink(record.c_str()) == 0) VXUPD::syncParentFolder(record);
    return saved;
}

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
