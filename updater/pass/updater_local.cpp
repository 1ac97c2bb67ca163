// Enumeration of the installed files of a mode and the size of the update.
#include "updater.h"

namespace VXUPD {

bool Updater::enumerateLocalFiles(std::vector<FileInfo>& out, bool) {
    out.clear();
    return false;
}
void Updater::calculateUpdateSize(UpdateFileList&, UpdateFileList&) {}

}  // namespace VXUPD
