// The verdict on one file as the engine clients hand it to the monitor. It is
// apart from the engine wrapper's own ScanResult: the scan server links both.
#ifndef ENGINEHOST_CLIENT_CLIENT_SCAN_RESULT_H
#define ENGINEHOST_CLIENT_CLIENT_SCAN_RESULT_H

#include <cstdint>
#include <string>
#include <vector>

namespace EngineClient {

enum ScanStatus : int32_t {
    STATUS_CLEAN = 0,
    STATUS_INFECTED = 1,
    STATUS_CURED = 2,
    STATUS_CURE_FAILED = 3,
    STATUS_CURE_IO_ERROR = 4,
    STATUS_WARNING = 5,
    STATUS_SUSPICIOUS = 6,
    STATUS_PROTECTED = 7,
    STATUS_CORRUPTED = 8,
    STATUS_NO_VERDICT = 9,
    STATUS_ERROR = 10,
};

struct ScanResult {
    int32_t archive = 0;  // 1 when an archive was met anywhere in the file
    int32_t status = STATUS_CLEAN;
    std::vector<std::string> warnings;
    std::vector<std::string> viruses;
    std::vector<std::string> suspicious;
    std::vector<std::string> cured;
};

// A list of names travels as one text, the names joined by single blanks.
std::string joinNames(const std::vector<std::string>& names);

// The list of a travelling text (null: absent). The text splits at every
// blank; a text that gives a single name of at most one character (the empty
// text among them) stands for no names.
std::vector<std::string> splitNames(const char* text);

}  // namespace EngineClient

#endif
