// One line per scanned object: "NAME: VERDICT[: NAMES]".
#ifndef LYR_DRIVER_VERDICT_H
#define LYR_DRIVER_VERDICT_H

#include <cstdint>
#include <string>
#include <vector>

struct VerdictInput {
    std::vector<std::string> infected, cured, warnings, suspicious;
    uint32_t flags = 0;  // the wrapper's result flags
};

// "clean", "infected", "cured", "warning", "suspicious" or "not fully scanned"
// (the object or a work file could not be read or written).
std::string verdictWord(const VerdictInput& input);
// The verdict line of an object.
std::string verdictLine(const std::string& name, const VerdictInput& input);
// True when the verdict reports a finding.
bool isFinding(const VerdictInput& input);


#endif
