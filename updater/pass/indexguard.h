// The checks an entry read from an update index passes before the update
// library keeps it: its name is one plain path component, its relative server
// path never climbs, its temporary and retranslation copies stay inside their
// folders, and in an update its local folder lies inside a folder variable.
#pragma once

#include <string>

#include "base/fileinfo.h"
#include "base/hostinterfaces.h"

namespace VXUPD {

// Control bytes (below 0x20, and 0x7F) written as \xNN, the rest as it is.
std::string escapeControlBytes(const std::string& text);

// Empty when the entry (its paths already expanded) is safe; otherwise the
// first unsafe value: the name, a relative path, or a local or derived path.
// writtenRelativePath is the relative path before its variables were expanded.
std::string unsafeIndexEntryValue(const FileInfo& entry, const STRING& writtenRelativePath, bool retranslation,
                                  CallbackInterface& callbacks);

}  // namespace VXUPD
