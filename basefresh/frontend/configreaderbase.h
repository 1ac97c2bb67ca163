// What the configuration file reader and the applications setup reader
// share: the line grammar, the state of the line being read, and the value
// checks. Section and key names are compared exactly, case included.
#ifndef LYR_BASEFRESH_FRONTEND_CONFIGREADERBASE_H
#define LYR_BASEFRESH_FRONTEND_CONFIGREADERBASE_H

#include <cstdio>
#include <string>

namespace VXUPD {

// Removes blanks (space, tab, CR, LF) at both ends, in place.
void trimSpaces(std::string& text);

// Digits and "-" only, and strtol gives a non-zero number or the text holds
// only "0" and "-": "1-2" passes (as 1), "--5" does not, "" counts as 0.
bool isIntegerText(const std::string& text);

// "host:port" with a port strtol reads as non-zero. The port is stored even
// when it is 0; the host only on success.
bool splitHostPort(const std::string& text, std::string& host, int& port);

// One line of a configuration text, trimmed.
struct ConfigLine {
    enum Kind { COMMENT, SECTION, KEY_VALUE, MALFORMED };
    Kind kind = COMMENT;
    std::string section;  // SECTION: the text between "[" and the first "]"
    std::string key;      // KEY_VALUE: trimmed
    std::string value;    // KEY_VALUE: trimmed, may hold further "="
};

ConfigLine parseConfigLine(std::string line);

// Reads the next line up to "\n" (cut at a NUL, as C text). False at the end
// of the file or on a read error; tooLong is set for a line over
// CONFIG_LINE_MAX bytes.
constexpr size_t CONFIG_LINE_MAX = 65536;
bool readConfigLine(std::FILE* file, std::string& line, bool& tooLong);

class ConfigReaderBase {
public:
    // Number of lines read so far: the line number in messages.
    int lineNumber = 0;
    // Text of the last failure.
    std::string errorText;
    // Key and value of the line being handled, trimmed.
    std::string currentKey;
    std::string currentValue;

    // The value checks throw a std::string holding the reason.
    std::string checkReadableFile() const;
    std::string checkDirectory() const;
    int parseIntegerValue(int minimum, int maximum) const;
    bool parseBooleanValue() const;

protected:
    // "Config error in line N: " + reason, into errorText.
    void setLineError(const std::string& reason);
};

}  // namespace VXUPD

#endif
