/*
 * Takes the leading -v assignments, stores them as folder variables, then runs the command named
 * by the next argument and returns its exit code. The variables are stored first because command
 * code reads them when it builds its hosts.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

int usage() {
    // Sorts a copy, as the table itself is const and in registration order.
    std::vector<lyrupd::CommandEntry> entries = lyrupd::commandTable();
    std::sort(entries.begin(), entries.end(),
              [](const lyrupd::CommandEntry& a, const lyrupd::CommandEntry& b) { return a.name < b.name; });
    std::fprintf(stderr, "usage: lyrupd_tool [-v %%NAME%%=VALUE]... COMMAND ARGS...\n");
    for (const lyrupd::CommandEntry& entry : entries)
        std::fprintf(stderr, "  %s %s\n", entry.name.c_str(), entry.usage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "-v") == 0) {
        if (i + 1 >= argc) return usage();
        const char* assignment = argv[i + 1];
        const char* equals = std::strchr(assignment, '=');
        // Splits at the first '=': "%A%=x=y" gives name %A% and value x=y. An empty name is
        // refused, an empty value is not.
        if (!equals || equals == assignment) return usage();
        lyrupd::addFolderVariable(std::string(assignment, equals), equals + 1);
        i += 2;
    }
    if (i >= argc) return usage();
    const lyrupd::CommandEntry* command = lyrupd::findCommand(argv[i]);
    if (!command) return usage();
    std::vector<std::string> args(argv + i + 1, argv + argc);
    return command->run(args);
}
