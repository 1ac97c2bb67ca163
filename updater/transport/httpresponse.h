// The header of an HTTP answer as the update library reads it, and the check
// for an FTP "file not found" reply that a proxy passes on inside a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VXUPD {

// Longest header line taken.
constexpr size_t kMaxHeaderLine = 4095;

struct HttpResponse {
    // Reads the status line and the lines the client uses. False for a line
    // longer than 4095 characters and for a Content-Length that is not a
    // decimal number of at most 2^31-1. A status line that does not begin with
    // "http/" leaves the status 0 and is no failure.
    bool parse(const std::string& header);

    bool parseLines(const std::string& header);

    int32_t status = 0;
    int32_t connectionClose = 1;
    int32_t proxyConnectionClose = 1;
    int32_t contentLength = -1;  // -1 unknown
    std::vector<std::string> offeredMethods;  // the "proxy-authenticate:" values
};

// Some line feed or '>' followed by "550 ".
bool isFtpFileNotFound(const char* bytes, size_t count);

}  // namespace VXUPD
