// What one scan found: the wrapper's result flags and the names reported for
// each verdict, in the order the engine reported them. The caller owns it.
#ifndef LYR_WRAPPER_SCAN_RESULT_H
#define LYR_WRAPPER_SCAN_RESULT_H

#include <cstdint>
#include <string>
#include <vector>

struct ScanResult {
    uint32_t flags = 0;
    std::vector<std::string> infected;
    std::vector<std::string> cured;
    std::vector<std::string> warnings;
    std::vector<std::string> suspicious;
};

#endif
