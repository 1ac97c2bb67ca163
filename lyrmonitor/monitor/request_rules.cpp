/*
 * Decides what happens to a file request and its result. Before a scan, checkPath() filters the
 * file and scanFlags() turns the settings into engine options; afterwards the result code is
 * mapped to a name, to an action key and to the record an action request carries. The functions
 * keep no state between calls.
 */
#include "monitor/request_rules.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "mask/match_mask.h"

namespace MonitorRules {

namespace {

// A folder entry matches as a mask or as a plain prefix of the path.
bool matchesFolder(const std::string& path, const std::string& entry) {
    return matchMask(path.c_str(), entry.c_str()) || path.compare(0, entry.size(), entry) == 0;
}

bool anyFolder(const std::vector<std::string>& entries, const std::string& path) {
    // An empty entry is skipped because an empty prefix would match every path.
    for (const std::string& entry : entries)
        if (!entry.empty() && matchesFolder(path, entry)) return true;
    return false;
}

char* namesText(const std::vector<std::string>& names) {
    if (names.empty()) return nullptr;
    return strdup(EngineClient::joinNames(names).c_str());
}

}  // namespace

int32_t scanFlags(const LyrMonitor::Config& config) {
    int32_t flags = 0;
    if (config.archives) flags |= 0x40;
    if (config.packed) flags |= 0x80;
    if (config.selfextarchives) flags |= 0x100;
    if (config.mailbases) flags |= 0x200;
    if (config.mailplain) flags |= 0x400;
    if (config.cure) flags |= 0x4;
    if (config.heuristic) flags |= 0x800;
    // The switches use separate bits and add to the fixed ones: archives and cure alone give 0x40
    // | 0x4 | 0x1002 = 0x1046.
    return flags | 0x1002;
}

void checkKernelCacheSize(const LyrMonitor::Config& config) {
    // The cast lets one comparison refuse negative sizes too: -1 becomes 4294967295. Exactly
    // 1000000 still passes.
    if (static_cast<uint32_t>(config.kernelcachesize) > MAX_KERNEL_CACHE_SIZE)
        throw MonitorError(5, "The maximal allowed size for kernel_cache_size is 1000000");
}

bool checkPath(const LyrMonitor::Config& config, const std::string& path) {
    if (config.vetter && path == config.vetterdbfile) return false;
    struct stat info;
    // lstat() does not follow a symbolic link, so the size tested is the link's own. A path that
    // cannot be examined is not scanned.
    if (lstat(path.c_str(), &info) != 0 || info.st_size == 0) return false;
    if (!config.includedirs.empty() && !anyFolder(config.includedirs, path)) return false;
    // Exclusion is tested after inclusion and wins when a path is in both lists.
    if (anyFolder(config.excludedirs, path)) return false;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string& mask : config.excludemask)
        if (!mask.empty() && matchMask(name.c_str(), mask.c_str())) return false;
    return true;
}

const char* resultName(int32_t code) {
    switch (code) {
        case 1: return "INFECTED";
        case 2: return "CURED";
        case 3: return "CUREFAILED";
        case 5: return "WARNING";
        case 6: return "SUSPICION";
        case 7: return "PROTECTED";
        case 8: return "CORRUPTED";
        case 10: return "ERROR";
        // Codes without a case, such as 0 and 4, end up here.
        default: return "OK";
    }
}

const char* actionKey(int32_t code) {
    switch (code) {
        case 1:
        case 3: return "oninfected";
        case 2: return "oncured";
        case 5: return "onwarning";
        case 6: return "onsuspicion";
        case 7: return "onprotected";
        case 8: return "oncorrupted";
        case 10: return "onerror";
        default: return nullptr;
    }
}

bool hasActionFor(const LyrMonitor::ActionsView& actions, const ScanResult& result) {
    const char* key = actionKey(result.status);
    // The null test must come first, since a code such as 0 has no key to look up.
    return key != nullptr && !actions.actionSetting(key).action.empty();
}

ScanResultWire actionRequest(const ScanResult& result) {
    // The fields are filled by position and the four texts share one type, so a swapped pair would
    // still compile.
    return ScanResultWire{0, result.status, namesText(result.warnings), namesText(result.viruses),
                          namesText(result.suspicious), namesText(result.cured)};
}

}  // namespace MonitorRules
