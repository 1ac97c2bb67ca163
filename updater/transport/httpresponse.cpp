/*
 * Turns the raw header text of an HTTP answer into a status, connection flags, a body length and
 * the proxy's offers. parse starts from the defaults and hands the text to parseLines, which cuts
 * it into lines and passes the known ones to small readers. The first non-blank line is taken as
 * the status line; the others may come in any order. When a line is refused, parse goes back to
 * the defaults, so a caller sees no half-read header.
 */
#include "httpresponse.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace VXUPD {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// "close" sets the flag, "keep-alive" clears it, anything else leaves it.
void readConnectionValue(const std::string& line, size_t colon, int32_t& flag) {
    // substr throws when it starts past the end, so a line with nothing after the colon leaves the
    // flag alone.
    if (colon + 2 > line.size()) return;
    const std::string value = line.substr(colon + 2);
    if (::strcasecmp(value.c_str(), "close") == 0) flag = 1;
    else if (::strcasecmp(value.c_str(), "keep-alive") == 0) flag = 0;
}

bool readContentLength(const std::string& line, size_t at, int32_t& length) {
    at = skipBlanks(line, at);
    size_t end = at;
    uint64_t value = 0;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
        value = value * 10 + uint64_t(line[end] - '0');
        // Tested after each digit, so value is at most 2^31-1 before the next multiplication and a
        // long run of digits cannot wrap it: 2147483647 is taken, 2147483648 refused.
        if (value > 0x7fffffffULL) return false;
        ++end;
    }
    if (end == at || skipBlanks(line, end) != line.size()) return false;
    length = int32_t(value);
    return true;
}

int32_t readStatus(const std::string& line) {
    if (line.size() < 5 || ::strncasecmp(line.c_str(), "http/", 5) != 0) return 0;
    size_t at = skipBlanks(line, 8);
    // For a line of five to seven characters at is 8, past the end; testing that first keeps the
    // unsigned subtraction from wrapping.
    if (at > line.size() || line.size() - at < 3) return 0;
    int32_t status = 0;
    for (size_t i = at; i < at + 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

}  // namespace

bool HttpResponse::parse(const std::string& header) {
    *this = HttpResponse();
    if (!parseLines(header)) {
        // Nothing of a header that failed counts.
        *this = HttpResponse();
        return false;
    }
    return true;
}

bool HttpResponse::parseLines(const std::string& header) {
    size_t at = 0;
    bool first = true;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == '\r' || header[at] == '\n' || header[at] == ' ')) ++at;
        if (at >= header.size()) break;
        size_t end = header.find_first_of("\r\n", at);
        if (end == std::string::npos) end = header.size();
        if (end - at > kMaxHeaderLine) return false;
        std::string line = header.substr(at, end - at);
        at = end;
        const size_t colon = line.find(':');
        const size_t nameEnd = colon == std::string::npos ? line.size() : colon;
        // With a colon present only the name is lowered, because an offer's value is kept and a
        // token in it depends on case.
        for (size_t i = 0; i < nameEnd; ++i) line[i] = char(std::tolower(static_cast<unsigned char>(line[i])));
        if (first) {
            first = false;
            status = readStatus(line);
            continue;
        }
        if (startsWith(line, "connection:")) readConnectionValue(line, colon, connectionClose);
        else if (startsWith(line, "proxy-connection:")) readConnectionValue(line, colon, proxyConnectionClose);
        else if (startsWith(line, "content-length:")) {
            if (!readContentLength(line, colon + 1, contentLength)) return false;
        } else if (startsWith(line, "proxy-authenticate:")) {
            offeredMethods.push_back(line.substr(skipBlanks(line, colon + 1)));
        }
    }
    return true;
}

bool isFtpFileNotFound(const char* bytes, size_t count) {
    if (!bytes || count < 3) return false;
    // A match takes five bytes, so with count 5 only i = 0 is tried. Adding to i avoids count - 4,
    // which would wrap for a count of 3.
    for (size_t i = 0; i + 4 < count; ++i)
        if ((bytes[i] == '\n' || bytes[i] == '>') && std::memcmp(bytes + i + 1, "550 ", 4) == 0) return true;
    return false;
}

}  // namespace VXUPD
