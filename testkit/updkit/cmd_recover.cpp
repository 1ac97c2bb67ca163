// recover: puts back what an update's file transaction left half done when
// it was killed, in the rollback folders of both modes.
//
//   recover SETTINGS [KEY=VALUE...]
//
// Prints "recover N", N the number of rollback folders (of two) left with
// nothing to repair; the exit status is 0 when both are.
#include "passhost.h"
#include "files/transaction.h"

namespace updkit {
namespace {

int recover(const std::vector<std::string>& args) {
    PassRun run;
    const int status = run.setUp(args, "recover SETTINGS");
    if (status != 0) return status;
    int clean = 0;
    for (bool retranslation : {false, true})
        if (VXUPD::FileTransaction::recover(run.host.rollbackFolder(retranslation), run.log())) ++clean;
    printLine("recover", {std::to_string(clean)});
    return clean == 2 ? 0 : 1;
}

const KitCommand kRecover("recover", "SETTINGS [KEY=VALUE...] (see passhost.h)", recover);

}  // namespace
}  // namespace updkit
