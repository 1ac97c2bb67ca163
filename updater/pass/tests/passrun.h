// The whole update pass as checks drive it: lyrkit_updtree builds a source at
// version N+1 and a product at version N, lyrkit_upd runs the Updater with its
// pass host, and the helpers below read what it printed and what it left.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/tempdir.h"

namespace passrun {

namespace fs = std::filesystem;

const std::string kBuild = LYR_BINARY_DIR;
const std::string kTree = kBuild + "/testkit/updkit/lyrkit_updtree";
const std::string kKit = kBuild + "/testkit/updkit/lyrkit_upd";

struct ToolRun {
    int status = -1;
    std::vector<std::string> out;
    std::string err;

    bool has(const std::string& line) const {
        for (const std::string& l : out)
            if (l == line) return true;
        return false;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : out) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    size_t indexOf(const std::string& line) const {
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] == line) return i;
        return out.size();
    }
    // The journal's event codes in order ("journal event CODE|...").
    std::vector<int> events() const {
        std::vector<int> codes;
        for (const std::string& l : out)
            if (l.rfind("journal event ", 0) == 0) codes.push_back(std::stoi(l.substr(14)));
        return codes;
    }
    // The journal's lines without their keyword.
    std::vector<std::string> journal() const {
        std::vector<std::string> lines;
        for (const std::string& l : out)
            if (l.rfind("journal ", 0) == 0) lines.push_back(l.substr(8));
        return lines;
    }
    // "get" lines whose middle field is the result.
    size_t gets(const std::string& result) const {
        size_t n = 0;
        for (const std::string& l : out)
            if (l.rfind("get ", 0) == 0 && l.find("|" + result + "|") != std::string::npos) ++n;
        return n;
    }
    bool traced(const std::string& text) const { return err.find(text) != std::string::npos; }
    size_t errCount(const std::string& text) const {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    }
    std::string all() const {
        std::string text;
        for (const std::string& l : out) text += l + "\n";
        return text + err;
    }
};

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline ToolRun runTool(const std::string& command, const std::string& errFile) {
    ToolRun result;
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (pipe == nullptr) return result;
    char line[8192];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        result.out.push_back(text);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readText(errFile);
    return result;
}

// Every regular file below the folder by its path relative to it, with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = readText(item.path().string());
    return files;
}

// A built source and product and the settings file for them.
class Tree {
public:
    bool build(const std::string& options = "") {
        return std::system((kTree + " " + dir.path().string() + " " + options + " >/dev/null").c_str()) == 0;
    }
    std::string source() const { return dir.file("source"); }
    std::string product() const { return dir.file("product"); }
    std::string work() const { return dir.file("work"); }
    // Appends settings lines to the tree's settings file.
    void addSettings(const std::string& lines) {
        std::ofstream(dir.file("settings.conf"), std::ios::app) << lines;
    }
    ToolRun tool(const std::string& command, const std::string& keys = "") {
        return runTool(kKit + " " + command + " " + dir.file("settings.conf") + " " + keys, dir.file("stderr.txt"));
    }

    testsupport::TempDir dir;
};

}  // namespace passrun
