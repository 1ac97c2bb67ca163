/*
 * Provides the line parsing and value checks for configuration readers. readConfigLine fetches a
 * raw line, parseConfigLine trims and classifies it, and the check methods then test the value the
 * reader has put into currentValue. A check returns the converted value or throws a std::string
 * with the reason, which setLineError can combine with the line number.
 */
#include "frontend/configreaderbase.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontend/textutils.h"

namespace VXUPD {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void trimSpaces(std::string& text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    size_t start = 0;
    while (start < end && isBlank(text[start])) ++start;
    text = text.substr(start, end - start);
}

// A strtol result of 0 is ambiguous, and the last search settles it: "000" is a real zero, whereas
// "--5" gives 0 because nothing could be converted, and its 5 makes the search fail.
bool isIntegerText(const std::string& text) {
    if (text.find_first_not_of("0123456789-") != std::string::npos) return false;
    if (std::strtol(text.c_str(), nullptr, 10) != 0) return true;
    return text.find_first_not_of("0-") == std::string::npos;
}

// The first colon splits the text: "proxy:3128" gives "proxy" and 3128. Since strtol stops at the
// first character that does not fit, "proxy:80x" gives 80, while "::1" is refused because the text
// after its first colon reads as 0.
bool splitHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    port = int(std::strtol(text.c_str() + colon + 1, nullptr, 10));
    if (port == 0) return false;
    host = text.substr(0, colon);
    return true;
}

ConfigLine parseConfigLine(std::string line) {
    ConfigLine parsed;
    trimSpaces(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') return parsed;
    // Text behind the "]" is ignored, and the name is not trimmed: "[ a ]" gives " a ". Without a
    // "]" the line is tried as a key and value, so "[a=b" yields the key "[a".
    if (line[0] == '[') {
        const size_t close = line.find(']');
        if (close != std::string::npos) {
            parsed.kind = ConfigLine::SECTION;
            parsed.section = line.substr(1, close - 1);
            return parsed;
        }
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        parsed.kind = ConfigLine::MALFORMED;
        return parsed;
    }
    parsed.kind = ConfigLine::KEY_VALUE;
    parsed.key = line.substr(0, equals);
    parsed.value = line.substr(equals + 1);
    trimSpaces(parsed.key);
    trimSpaces(parsed.value);
    return parsed;
}

// An empty line returns true with empty text, and so does a last line without a newline return
// true with what was read; the flag for bytes seen tells these from the end of the file.
bool readConfigLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    bool cut = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        any = true;
        if (c == '\n') return true;
        // After a NUL the remaining bytes are still consumed up to the newline, so the next call
        // starts on the next line. They are not stored and do not count towards the limit.
        if (c == '\0') cut = true;
        if (cut) continue;
        // The test comes before the append, so a line of exactly the limit passes and the next
        // byte trips it. The rest of that line stays unread in the file; another call would return
        // it as a line of its own.
        if (line.size() >= CONFIG_LINE_MAX) {
            tooLong = true;
            return true;
        }
        line += char(c);
    }
    return any && !std::ferror(file);
}

std::string ConfigReaderBase::checkReadableFile() const {
    if (::access(currentValue.c_str(), R_OK) == 0) return currentValue;
    // errno is saved first, since building the message may allocate and change it.
    const int cause = errno;
    throw "Could not read file " + currentValue + ": " + std::strerror(cause);
}

std::string ConfigReaderBase::checkDirectory() const {
    struct stat info;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (::stat(currentValue.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return currentValue;
    throw "path " + currentValue + " is not an existing directory";
}

// The range is checked on the long before narrowing, so a large number such as 4294967297 is
// refused as too great instead of wrapping to a small int. Both bounds are themselves allowed.
int ConfigReaderBase::parseIntegerValue(int minimum, int maximum) const {
    if (!isIntegerText(currentValue)) throw "value " + currentValue + " is not a valid integer number";
    const long value = std::strtol(currentValue.c_str(), nullptr, 10);
    if (value < minimum)
        throw "value " + currentValue + " is less than minimum allowed value " + formatString("%d", minimum);
    if (value > maximum)
        throw "value " + currentValue + " is greater than maximum allowed value " + formatString("%d", maximum);
    return int(value);
}

bool ConfigReaderBase::parseBooleanValue() const {
    const char* value = currentValue.c_str();
    if (::strcasecmp(value, "yes") == 0 || ::strcasecmp(value, "true") == 0 || ::strcasecmp(value, "y") == 0 ||
        currentValue == "1")
        return true;
    if (::strcasecmp(value, "no") == 0 || ::strcasecmp(value, "false") == 0 || ::strcasecmp(value, "n") == 0 ||
        currentValue == "0")
        return false;
    throw "value " + currentValue + " is not a valid boolean value";
}

void ConfigReaderBase::setLineError(const std::string& reason) {
    errorText = "Config error in line " + formatString("%d: ", lineNumber) + reason;
}

}  // namespace VXUPD
