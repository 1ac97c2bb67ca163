#include "base/errors.h"

#include <cerrno>
#include <cstring>

namespace VXUPD {

std::string errnoText(int error) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return std::string(text ? text : "") + "(" + std::to_string(error) + ")";
}

int errnoToResult(int error) {
    if (error == EPERM || error == EACCES || error == EROFS) return 2;
    if (error == ENOENT) return 3;
    return 18;
}

}  // namespace VXUPD
