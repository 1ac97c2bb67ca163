// Checks that keep names and folders taken from downloaded data where they
// belong: a file name is one path component, a relative URL path never climbs,
// and an expanded local folder lies inside one of the configured folders.
#pragma once

#include "base/vxstring.h"

namespace VXUPD {

class CallbackInterface;

// One component: not empty, not "." or "..", no '/', '\\', NUL, CR or LF.
bool isSafeFileName(const STRING& name);
// No component beginning with ".." (at '/' or '\\'), no NUL, CR or LF.
bool isSafeRelativeUrlPath(const STRING& path);
// The folder (already expanded) has no component beginning with "..", no NUL, CR or LF, and
// lies, by whole components, inside the value of one of the folder variables.
// Values that are empty or the root folder contain nothing.
bool isFolderInside(const STRING& folder, const VariableTable& folderVariables);
// Expands the folder with the host's folder variables (the expanded form goes to
// expanded when given), then applies isFolderInside.
bool isSafeLocalFolder(const STRING& folder, CallbackInterface& callbacks, STRING* expanded = nullptr,
                       bool retranslation = false);

}  // namespace VXUPD
