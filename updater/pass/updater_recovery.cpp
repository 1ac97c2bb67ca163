// What a run cut short left behind, put right when the next operation starts:
// the unfinished file transactions of the update, of the rollback and of the
// retranslation are undone from their copies, and what failed installations
// left beside the product files is removed.
#include <set>
#include <string>

#include "files/transaction.h"
#include "updater.h"

namespace VXUPD {

bool Updater::recoverUnfinished(bool retranslation) {
    bool whole = true;
    // A rollback installs through a transaction of its own, on its temporary folder.
    if (!retranslation && !FileTransaction::recover(callbacks->rollbackTemporaryFolder(false), log)) whole = false;
    if (!FileTransaction::recover(callbacks->rollbackFolder(retranslation), log)) whole = false;

    std::set<std::string> folders;
    if (retranslation) {
        folders.insert(callbacks->productFolder(true).str());
    } else {
        for (const auto& variable : callbacks->updaterSettings().folderVariables) folders.insert(variable.second.str());
        folders.insert(callbacks->productFolder(false).str());
    }
    for (const std::string& folder : folders)
        if (!folder.empty()) FileTransaction::removeLeftovers(STRING(folder), log);
    return whole;
}

void Updater::recoverUnfinishedOperations() {
    for (bool retranslation : {false, true}) recoverUnfinished(retranslation);
}

}  // namespace VXUPD
