// The update program's folder form: forward slashes, no doubled slashes
// (except after a scheme's ":"), parent references folded, a trailing "/".
#ifndef LYR_BASEFRESH_FRONTEND_FOLDERFORM_H
#define LYR_BASEFRESH_FRONTEND_FOLDERFORM_H

#include <string>

namespace VXUPD {

void toFolderForm(std::string& path);

}  // namespace VXUPD

#endif
