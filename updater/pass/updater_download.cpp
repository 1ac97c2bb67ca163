// The download stage: each changed file obtained once, then installed with
// its rollback copies.
#include "updater.h"

namespace VXUPD {

int Updater::downloadFiles(UpdateFileList&) { return 27; }
int Updater::downloadFile(const FileInfo&, UpdateFileList&) { return 27; }
int Updater::obtainEntry(const FileInfo&, UpdateFileList&) { return 27; }
bool Updater::reuseLocalCopy(const FileInfo&, SignatureChecker&, bool) { return false; }
int Updater::replaceFiles(UpdateFileList&) { return 27; }
void Updater::saveResultLists(UpdateFileList&) {}

}  // namespace VXUPD
