// The operation's source list and the remote get of one file from a source.
#include "updater.h"

namespace VXUPD {

bool Updater::buildSourceList(const SourceList&, SourceList&) { return true; }
bool Updater::readSitesConfiguration(std::vector<STRING>&) { return true; }
int Updater::getFile(const FileInfo&, const STRING&, const STRING&, const Source&) { return 27; }
int Updater::getFileByFacility(const FileInfo&, const STRING&, const STRING&, const Source&, SignatureChecker&) {
    return 27;
}

}  // namespace VXUPD
