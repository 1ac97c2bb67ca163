// recover: puts back what an update's, a rollback's or a retranslation's file
// transaction left half done when it was killed, and removes what failed
// installations left beside the product files, as the next operation would.
//
//   recover SETTINGS [KEY=VALUE...]
//
// Prints "recover N", N the number of modes (of two: update with rollback, and
// retranslation) left with nothing to repair; the exit status is 0 when both are.
#include "passhost.h"
#include "updater.h"

namespace updkit {
namespace {

int recover(const std::vector<std::string>& args) {
    PassRun run;
    const int status = run.setUp(args, "recover SETTINGS");
    if (status != 0) return status;
    VXUPD::Updater updater(&run.host, &kitJournal(), run.log());
    int clean = 0;
    for (bool retranslation : {false, true})
        if (updater.recoverUnfinished(retranslation)) ++clean;
    printLine("recover", {std::to_string(clean)});
    return clean == 2 ? 0 : 1;
}

const KitCommand kRecover("recover", "SETTINGS [KEY=VALUE...] (see passhost.h)", recover);

}  // namespace
}  // namespace updkit
