// Secondary indexes of a file list, the date comparison with the local copy
// and the mandatory file check.
#include "updater.h"

namespace VXUPD {

int Updater::downloadSecondaryIndexes(UpdateFileList&, bool) { return 27; }
bool Updater::compareFileDates(const FileInfo&, const STRING&, const STRING&, SignatureChecker&, bool) {
    return true;
}
bool Updater::checkMandatoryFiles(UpdateFileList&, const FileInfo&) { return false; }

}  // namespace VXUPD
