// The text of a system error and the update result code it maps to.
#pragma once

#include <string>

namespace VXUPD {

// strerror text, then "(n)" with no blank before it.
std::string errnoText(int error);
// EPERM, EACCES, EROFS: 2; ENOENT: 3; anything else: 18.
int errnoToResult(int error);

}  // namespace VXUPD
