// A complete scanner configuration as a table of sections and keys, and its
// INI text; tests change single lines.
#ifndef LYRSCANNER_CONFIG_TESTS_SCANNER_INI_H
#define LYRSCANNER_CONFIG_TESTS_SCANNER_INI_H

#include <map>
#include <string>

namespace scannertest {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Every display and report switch off, archives, packed files, mail and
// heuristics on, recursion on.
inline Ini completeIni(const std::string& basesPath = "/var/db/lyr/bases", const std::string& reportLevel = "3") {
    return {
        {"scanner.display",
         {{"showcontainerresultonly", "no"}, {"showok", "no"}, {"showprogress", "no"}, {"showobjectresultonly", "no"}}},
        {"scanner.options",
         {{"selfextarchives", "yes"},
          {"packed", "yes"},
          {"archives", "yes"},
          {"mailbases", "yes"},
          {"mailplain", "yes"},
          {"cure", "no"},
          {"localfs", "no"},
          {"heuristic", "yes"},
          {"recursion", "yes"}}},
        {"locale", {{"dateformat", "%d-%m-%Y"}, {"timeformat", "%H:%M:%S"}}},
        {"scanner.report",
         {{"showcontainerresultonly", "no"},
          {"append", "yes"},
          {"showok", "no"},
          {"reportlevel", reportLevel},
          {"showobjectresultonly", "no"}}},
        {"path", {{"basespath", basesPath}}},
    };
}

inline std::string iniText(const Ini& ini) {
    std::string out;
    for (const auto& section : ini) {
        out += "[" + section.first + "]\n";
        for (const auto& key : section.second) out += key.first + "=" + key.second + "\n";
    }
    return out;
}

}  // namespace scannertest

#endif
