#include "frontend/updaterconfiguration.h"

namespace VXUPD {

bool UpdaterConfiguration::parseProxyAddress(std::string text) {
    if (text.compare(0, 7, "http://") == 0) text.erase(0, 7);
    // The credentials end at the last "@": a password may hold one, and what
    // is left of it must never reach the error text.
    const size_t colon = text.find(':');
    const size_t at = text.rfind('@');
    if (colon != std::string::npos && at != std::string::npos && colon < at) {
        proxyUser = text.substr(0, colon);
        proxyPassword = text.substr(colon + 1, at - colon - 1);
        text.erase(0, at + 1);
    }
    if (splitHostPort(text, proxyHost, proxyPort)) {
        useProxy = true;
        return true;
    }
    errorText = "Bad proxy address " + text;
    return false;
}

}  // namespace VXUPD
