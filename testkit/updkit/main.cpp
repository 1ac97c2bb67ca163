/*
 * Looks up the first argument among the registered commands, passes the remaining arguments to its
 * function and returns that function's result as the exit status; a missing or unknown command
 * prints the command list instead and gives 2.
 */
#include <algorithm>
#include <cstdio>

#include "updkit.h"

namespace {

int usage() {
    // Sorts a copy: the table's own order follows static initialization, which is not fixed
    // between source files.
    std::vector<updkit::CommandEntry> entries = updkit::commandTable();
    std::sort(entries.begin(), entries.end(),
              [](const updkit::CommandEntry& a, const updkit::CommandEntry& b) { return a.name < b.name; });
    std::fprintf(stderr, "usage: lyrkit_upd COMMAND ARGS...\n");
    for (const updkit::CommandEntry& entry : entries)
        std::fprintf(stderr, "  %s %s\n", entry.name.c_str(), entry.usage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const updkit::CommandEntry* command = updkit::findCommand(argv[1]);
    if (!command) return usage();
    const std::vector<std::string> args(argv + 2, argv + argc);
    const int status = command->run(args);
    std::fflush(stdout);
    return status;
}
