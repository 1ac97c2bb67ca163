/*
 * Rewrites a folder path in place, turning backslashes first because the later searches for "//"
 * and "/.." look for forward slashes.
 */
#include "frontend/folderform.h"

namespace VXUPD {

void toFolderForm(std::string& path) {
    // A network share prefix of two backslashes stays as it is.
    const size_t start = path.size() >= 2 && path[0] == '\\' && path[1] == '\\' ? 2 : 0;
    for (size_t i = start; i < path.size(); ++i)
        if (path[i] == '\\') path[i] = '/';

    for (size_t at = path.find("//"); at != std::string::npos; at = path.find("//", at)) {
        if (at > 0 && path[at - 1] == ':') ++at;
        else path.erase(at, 1);
    }

    // In "/a/b/../c/" at is 4 and previous is 2, so five characters go and "/a/c/" is left.
    for (size_t at = path.find("/.."); at != std::string::npos && at != 0; at = path.find("/..")) {
        const size_t previous = at == 0 ? std::string::npos : path.rfind('/', at - 1);
        if (previous != std::string::npos) path.erase(previous, at + 3 - previous);
        else path.erase(0, at + 4 > path.size() ? path.size() : at + 4);
    }

    if (path.empty() || path.back() != '/') path += '/';
}

}  // namespace VXUPD
