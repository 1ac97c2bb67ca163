/*
 * Splits a URL text into its parts and answers questions about its protocol and source kind. The
 * constructor reads from left to right with one cursor, position: scheme, user data, host with
 * port, then folder and file name, each step starting where the last one stopped. The protocol
 * choice uses the parsed scheme, but isNetworkUrl and displayUrl search the raw text themselves. A
 * change to how '@' is read therefore has to be made in both the constructor and displayUrl.
 */
#include "base/url.h"

#include <strings.h>

#include <sstream>

namespace VXUPD {

Url::Url(const std::string& whole) : text(whole) {
    size_t position = 0;
    const size_t schemeEnd = whole.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = whole.substr(0, schemeEnd);
        position = schemeEnd + 3;
    }
    if (position < whole.size()) {
        const std::string rest = whole.substr(position);
        const size_t at = rest.find('@');
        if (at != std::string::npos) {
            const std::string info = rest.substr(0, at);
            const size_t colon = info.find(':');
            if (colon != std::string::npos) {
                user = info.substr(0, colon);
                password = info.substr(colon + 1);
            } else {
                user = info;
            }
            position += at + 1;
        }
    }
    if (position < whole.size()) {
        const std::string rest = whole.substr(position);
        // A backslash ends the host only when no forward slash follows anywhere in the rest.
        size_t separator = rest.find('/');
        if (separator == std::string::npos) separator = rest.find('\\');
        std::string hostPart;
        if (separator != std::string::npos) {
            hostPart = rest.substr(0, separator);
            position += separator + 1;
        } else {
            hostPart = rest;
            position = whole.size();
        }
        const size_t colon = hostPart.find(':');
        if (colon != std::string::npos) {
            std::istringstream in(hostPart.substr(colon + 1));
            int number = 0;
            // Missing, non-numeric or too large port text all give 0; digits before other
            // characters still count.
            if (!(in >> number)) number = 0;
            port = static_cast<uint16_t>(static_cast<unsigned>(number) & 0xFFFFu);
            host = hostPart.substr(0, colon);
        } else {
            host = hostPart;
        }
    }
    if (position < whole.size()) {
        const std::string rest = whole.substr(position);
        size_t separator = rest.rfind('/');
        if (separator == std::string::npos) separator = rest.rfind('\\');
        if (separator == std::string::npos) {
            fileName = rest;
        } else {
            // With the separator at 0 there is no folder name, and path keeps its default "/".
            // Otherwise the slash put in front makes up for the one consumed after the host:
            // "d/e/f.xml" gives "/d/e/" and "f.xml".
            if (separator > 0) {
                std::string folder = "/" + rest.substr(0, separator);
                normalizePathString(folder);
                path = folder;
            }
            fileName = rest.substr(separator + 1);
        }
    }
}

int protocolFromUrl(const Url& url, bool passive) {
    const std::string& scheme = url.scheme.value();
    if (scheme.size() <= 2) return PROTOCOL_FILE;
    // Only three letters are compared, so "ftps" in any case is treated as FTP too.
    if (::strncasecmp(scheme.c_str(), "ftp", 3) == 0) return passive ? PROTOCOL_PASSIVE_FTP : PROTOCOL_ACTIVE_FTP;
    return PROTOCOL_FILE;
}

STRING pathOrEmptyIfRoot(const STRING& path) {
    if (path == "/" || path == "\\") return STRING();
    return path;
}

bool isNetworkUrl(int sourceType, const std::string& url) {
    if (sourceType == 2 && pathOrEmptyIfRoot(url).empty()) return true;
    if (url.size() >= 7 && ::strncasecmp(url.c_str(), "http://", 7) == 0) return true;
    if (url.size() >= 6 && ::strncasecmp(url.c_str(), "ftp://", 6) == 0) return true;
    return false;
}

}  // namespace VXUPD

namespace VXUPD {

std::string displayUrl(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    const size_t start = schemeEnd + 3;
    // The URL reader takes everything up to the first '@' as user and password;
    // a password may itself hold '/' or '@', so the part shown starts after the
    // last '@' before the host's end.
    const size_t firstAt = url.find('@', start);
    if (firstAt == std::string::npos) return url;
    size_t hostEnd = url.find_first_of("/\\", firstAt);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    const size_t lastAt = url.rfind('@', hostEnd - 1);
    return url.substr(0, start) + url.substr(lastAt + 1);
}

}  // namespace VXUPD
