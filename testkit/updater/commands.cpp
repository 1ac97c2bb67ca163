/*
 * Holds the command table and the folder variables in function-local statics, built on first use.
 * Static ToolCommand objects in other files can therefore register in any initialisation order,
 * before main() reads the table.
 */
#include "commands.h"

namespace lyrupd {

namespace {
std::vector<CommandEntry>& table() {
    static std::vector<CommandEntry> entries;
    return entries;
}
std::vector<std::pair<std::string, std::string>>& variables() {
    static std::vector<std::pair<std::string, std::string>> values;
    return values;
}
}  // namespace

ToolCommand::ToolCommand(const char* name, const char* usage, CommandFunction run) {
    table().push_back(CommandEntry{name, usage, run});
}

const std::vector<CommandEntry>& commandTable() { return table(); }

// The pointer aims into the table's vector, so a later registration could invalidate it.
const CommandEntry* findCommand(const std::string& name) {
    for (const CommandEntry& entry : table())
        if (entry.name == name) return &entry;
    return nullptr;
}

const std::vector<std::pair<std::string, std::string>>& folderVariables() { return variables(); }

void addFolderVariable(const std::string& name, const std::string& value) {
    variables().emplace_back(name, value);
}

}  // namespace lyrupd
