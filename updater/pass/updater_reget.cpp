// Resumed downloads: an earlier partial copy is continued once, then the
// file is fetched afresh.
#include "updater.h"

namespace VXUPD {

int Updater::downloadWithRegetting(const FileInfo&, const STRING&, SignatureChecker&) { return 27; }
int Updater::downloadAndCheck(const FileInfo&, const STRING&, SignatureChecker&) { return 27; }
bool Updater::checkRegetting(bool& valid, const STRING&, const FileInfo&) {
    valid = false;
    return false;
}

}  // namespace VXUPD
