// Rollback of what the last update replaced.
#include "updater.h"

namespace VXUPD {

int Updater::doRollback() { return 27; }
int Updater::rollback() { return 27; }
int Updater::checkRollbackFolder(std::vector<FileInfo>&, FileList& restore) {
    restore.clear();
    return 27;
}

}  // namespace VXUPD
