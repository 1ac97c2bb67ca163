// get: the remote get of the update pass over the host's primary index.
//
//   get SETTINGS [KEY=VALUE...]
//
// Builds the source list ("source TEXT" per source), puts the cursor on the
// first usable source and selects it, fetches the primary index into its
// temporary folder with the checked, resumable download, reads it (update
// list, no compare) and fetches every entry it names that is not carried in
// the index itself. Prints "get RELPATHNAME|RESULT|TARGET" per file, "parse N"
// for the index and "structure N" (the current source's layout) at the end.
// A preparation that stops the operation prints "result N" and nothing else.
#include "filelist.h"
#include "passhost.h"
#include "updater.h"

namespace updkit {
namespace {

void fetch(VXUPD::Updater& updater, PassHost& host, const VXUPD::FileInfo& entry, VXUPD::SignatureChecker& checker,
           int& result) {
    const VXUPD::STRING folder = host.temporaryFilePath(entry);
    result = updater.downloadAndCheck(entry, folder, checker);
    printLine("get", {VXUPD::pathOrEmptyIfRoot(entry.relativeUrlPath).str() + entry.fileName.str(),
                      std::to_string(result), (folder + entry.fileName).str()});
}

int get(const std::vector<std::string>& args) {
    PassRun run;
    const int status = run.setUp(args, "get SETTINGS");
    if (status != 0) return status;
    PassHost& host = run.host;
    VXUPD::Updater updater(&host, &kitJournal(), run.log());
    const int prepared = updater.prepare();
    if (prepared != 0) {
        printLine("result", {std::to_string(prepared)});
        return 0;
    }

    updater.buildSourceList(host.settings.sources, updater.sources);
    for (const VXUPD::Source& source : updater.sources.sources) printLine("source", {source.toString()});
    updater.sources.rewind(!updater.proxyUsable);
    updater.selectSource();

    VXUPD::SignatureChecker checker(run.log());
    const VXUPD::FileInfo index = host.primaryIndex(false);
    int result = 0;
    fetch(updater, host, index, checker, result);
    int failures = result != 0;
    if (result == 0) {
        VXUPD::UpdateFileList list(updater.fileListContext(false), checker, false);
        const int parsed = list.parseIndex(host.temporaryFilePath(index), index, 0, true);
        printLine("parse", {std::to_string(parsed)});
        failures += parsed != 0;
        for (const VXUPD::FileInfo& entry : list.entries) {
            if (entry.isInlined()) continue;
            fetch(updater, host, entry, checker, result);
            failures += result != 0;
        }
    }
    printLine("structure", {std::to_string(updater.sources.currentUpdateStructure())});
    return failures == 0 ? 0 : 1;
}

const KitCommand kGet("get", "SETTINGS [KEY=VALUE...] (see passhost.h)", get);

}  // namespace
}  // namespace updkit
