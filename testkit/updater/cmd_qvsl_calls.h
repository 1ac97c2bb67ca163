// The qvsl commands that drive the library's single-file, single-registry
// and key calls (cmd_qvsl_calls.cpp).
#pragma once

#include <string>
#include <vector>

namespace lyrupd {

// Runs args[0] when it names one of these commands; -1 when it does not.
int runQvslCalls(const std::vector<std::string>& args);
extern const char* const kQvslCallsUsage;

}  // namespace lyrupd
