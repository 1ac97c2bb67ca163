// update: one update (and retranslation) operation of the Updater with the
// kit's pass host.
//
//   update SETTINGS [KEY=VALUE...]
//
// Prints the journal and host lines as they come and "result N", the
// operation's result, at the end.
#include "passhost.h"
#include "updater.h"

namespace updkit {
namespace {

int update(const std::vector<std::string>& args) {
    PassRun run;
    const int status = run.setUp(args, "update SETTINGS");
    if (status != 0) return status;
    VXUPD::Updater updater(&run.host, &kitJournal(), run.log());
    const int result = updater.doUpdate();
    printLine("result", {std::to_string(result)});
    return 0;
}

const KitCommand kUpdate("update", "SETTINGS [KEY=VALUE...] (see passhost.h)", update);

}  // namespace
}  // namespace updkit
