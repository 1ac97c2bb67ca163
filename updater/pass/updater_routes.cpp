// Difference and compressed-file routes of the download stage.
#include "updater.h"

namespace VXUPD {

int Updater::downloadIndexDifference(const STRING&, const FileInfo&, const STRING&, SignatureChecker&) { return 27; }
int Updater::downloadFileDifference(const STRING&, const FileInfo&, const STRING&, SignatureChecker&) { return 27; }
int Updater::downloadVxzFile(const FileInfo&, const STRING&, SignatureChecker&) { return 27; }

}  // namespace VXUPD
