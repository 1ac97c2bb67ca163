// Reads a report file back as its messages, without the time stamps.
#ifndef LYRMONITOR_STARTUP_TESTS_LOGFIXTURE_H
#define LYRMONITOR_STARTUP_TESTS_LOGFIXTURE_H

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace monitortest {

inline std::vector<std::string> logMessages(const std::string& path) {
    std::vector<std::string> messages;
    std::istringstream in(testsupport::readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t end = line.find("] ");
        messages.push_back(line[0] == '[' && end != std::string::npos ? line.substr(end + 2) : line);
    }
    return messages;
}

}  // namespace monitortest

#endif
