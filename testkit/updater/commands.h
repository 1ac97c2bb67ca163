#pragma once
// The command table of lyrupd_tool. A command file registers its commands with
// a static ToolCommand object; main() looks the first argument up here.
//
// Exit codes: 0 true or success, 1 false or a failure, 2 usage.

#include <string>
#include <vector>

namespace lyrupd {

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct ToolCommand {
    ToolCommand(const char* name, const char* usage, CommandFunction run);
};

struct CommandEntry {
    std::string name;
    std::string usage;
    CommandFunction run;
};

const std::vector<CommandEntry>& commandTable();
const CommandEntry* findCommand(const std::string& name);

// Folder variables given with -v %NAME%=VALUE before the command.
const std::vector<std::pair<std::string, std::string>>& folderVariables();
void addFolderVariable(const std::string& name, const std::string& value);

}  // namespace lyrupd
