// The primary index of each mode and the bases date check.
#include "updater.h"

namespace VXUPD {

FileInfo& Updater::primaryIndexEntry(bool, bool retranslation) {
    return retranslation ? retranslationIndexEntry : updateIndexEntry;
}
bool Updater::downloadPrimaryIndex(UpdateFileList&, UpdateFileList&) {
    if (!retranslationDone) retranslationResult = 27;
    if (!updateDone) updateResult = 27;
    return false;
}
int Updater::parsePrimaryIndex(UpdateFileList&) { return 27; }
bool Updater::substitutePrimaryIndex(UpdateFileList&) { return false; }
int Updater::checkBasesDate(UpdateFileList&) { return 0; }
void Updater::readIndexVersion(UpdateFileList&) {}

}  // namespace VXUPD
