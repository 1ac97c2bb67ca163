// A QVSL I/O interface over the system's file calls, for tests and tools:
// it counts what the library asks of it, can fail reads after a number of
// bytes, and can hand out another file from a given open of a name on.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qvsl_io.h"

namespace qvslkit {

struct FileIo {
    QVSL_IoInterface io;  // first: the library sees this object

    FileIo();
    QVSL_IoInterface* interface() { return &io; }

    int refs = 0;
    int releases = 0;
    int opens = 0;  // successful ones
    int closes = 0;
    int openCalls = 0;
    // Reads fail once this many bytes were given out in all (-1: never).
    long failAfterBytes = -1;
    long bytesGiven = 0;

    // From the n-th open of a name on (1: the first), another path is
    // opened in its place.
    void substitute(const std::string& name, const std::string& other, int fromOpen);

    struct Substitute {
        std::string other;
        int fromOpen;
        int seen;
    };
    std::map<std::string, Substitute> substitutes;
};

}  // namespace qvslkit
