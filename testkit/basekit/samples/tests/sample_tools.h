// Helpers of the sample tests: running the archive tools on sample bytes.
#ifndef LYR_KIT_SAMPLE_TOOLS_H
#define LYR_KIT_SAMPLE_TOOLS_H

#include <string>

namespace sampletest {

struct CommandResult {
    int status = -1;  // exit status, -1 when the command did not run to an exit
    std::string output;
};

// Runs a shell command, capturing standard output and error together.
CommandResult run(const std::string& command);

// Single-quoted for the shell.
std::string quoted(const std::string& text);

}  // namespace sampletest

#endif
