/*
 * Turns the scanner's loaded INI values into the ScanSettings taken by the scan driver: switches
 * become flag bits, the two action sections become tables, and the backup path is resolved. A
 * schema error leaves readScannerConfig as a ScannerConfigFailure with a message and an exit code,
 * which loadScannerConfig prints and exits with. applyCureMode belongs after the load, because it
 * overrides the cure bit and action words found there.
 */
#include "lyrscanner/config/scanner_config.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>

ScannerConfig::ScannerConfig(int32_t kind, const std::vector<std::string>& files)
    : LyrConfig::Config(kind, files, true) {}

ScannerConfig::~ScannerConfig() = default;

namespace {

// Kept in lower case, because isKnownAction lowers only the word it is given.
const char* const ACTION_WORDS[] = {"move", "movepath", "remove", "exec"};

std::string lowered(std::string text) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string failureText(const LyrConfig::ConfigError& e) {
    const std::string where = " in section [" + e.section + "]";
    switch (e.code) {
    case LyrConfig::ConfigError::MISSING: return "parameter " + e.key + " is not found" + where;
    case LyrConfig::ConfigError::UNKNOWN_KEY: return "unknown parameter " + e.key + where;
    case LyrConfig::ConfigError::BAD_VALUE: return "wrong value of parameter " + e.key + " found" + where;
    case LyrConfig::ConfigError::NO_SECTION: return "section [" + e.section + "] was not found";
    case LyrConfig::ConfigError::CANNOT_OPEN: return e.message;
    default:
        return "err = " + std::to_string(e.code) + " in section=" + e.section + " key = " + e.key +
               " err_str=" + e.message + "\n";
    }
}

// Filled by position, so the order must be that of ActionSlot. The entries share one type: a
// swapped pair would still compile and tie an action to the wrong verdict.
ActionTable tableOf(const LyrConfig::Config::Actions& a) {
    return ActionTable{a.oncured, a.oninfected, a.onwarning, a.onsuspicion, a.oncorrupted, a.onprotected, a.onerror};
}

void checkActions(const ActionTable& table, const char* section, std::ostream& warnings) {
    for (const auto& entry : table)
        if (!isKnownAction(entry.action))
            warnings << "Invalid action in configuration file '" << entry.action << "' in section " << section
                     << std::endl;
}

uint32_t scanFlagsOf(const LyrConfig::Config::Options& o) {
    // This bit is set whatever the configuration says, so the flags are nonzero even with all
    // seven switches off.
    uint32_t flags = LYRAV_PASSED_ON;
    if (o.archives) flags |= LYRAV_ARCHIVES;
    if (o.packed) flags |= LYRAV_PACKED;
    if (o.selfextarchives) flags |= LYRAV_SFX;
    if (o.mailbases) flags |= LYRAV_MAIL_BASES;
    if (o.mailplain) flags |= LYRAV_MAIL;
    if (o.cure) flags |= LYRAV_CURE;
    if (o.heuristic) flags |= LYRAV_HEURISTIC;
    return flags;
}

}  // namespace

bool isKnownAction(const std::string& word) {
    if (word.empty()) return true;
    const std::string lower = lowered(word);
    for (const char* known : ACTION_WORDS)
        if (lower == known) return true;
    return false;
}

std::unique_ptr<ScannerConfig> readScannerConfig(const std::vector<std::string>& files, std::ostream& warnings) {
    auto config = std::make_unique<ScannerConfig>(LyrConfig::STORAGE_INI, files);
    try {
        config->load();
    } catch (const LyrConfig::ConfigError& e) {
        throw ScannerConfigFailure{
            e.code == LyrConfig::ConfigError::CANNOT_OPEN ? EXIT_CONFIG_UNREADABLE : EXIT_CONFIG_INVALID,
            "Error reading config: " + failureText(e)};
    }
    ScanSettings& s = config->settings;
    s.scanFlags = scanFlagsOf(config->options);
    // This is the key of [scanner.path]; the backuppath of [path] is read too but does not feed
    // backupFolder.
    const std::string& backup = config->scannerPath.backuppath;
    if (!backup.empty()) {
        char resolved[PATH_MAX];
        // Resolving here lets the settings hold an absolute path that no longer depends on the
        // working directory or on symbolic links. The buffer must have PATH_MAX bytes, since
        // realpath is not told its size.
        if (::realpath(backup.c_str(), resolved) == nullptr)
            throw ScannerConfigFailure{EXIT_CONFIG_INVALID, "Cannot find backup path " + backup};
        s.backupFolder = resolved;
    }
    s.basesPath = config->path.basespath;
    s.vetterEnabled = config->options.vetter;
    s.vetterDbFile = config->path.vetterdbfile;
    s.maxLoadAvg = config->options.maxloadavg;
    s.excludeMasks = config->options.excludemask;
    s.excludeDirs = config->options.excludedirs;
    s.baseSetVariant = config->options.useavbasesset;
    s.objectActionTable = tableOf(config->object);
    checkActions(s.objectActionTable, "[scanner.object]", warnings);
    s.containerActionTable = tableOf(config->container);
    checkActions(s.containerActionTable, "[scanner.container]", warnings);
    s.recursion = config->options.recursion;
    s.localFs = config->options.localfs;
    s.followSymlinks = config->options.followsymlinks;
    return config;
}

std::unique_ptr<ScannerConfig> loadScannerConfig(const std::vector<std::string>& files) {
    try {
        return readScannerConfig(files, std::cerr);
    } catch (const ScannerConfigFailure& failure) {
        std::cerr << failure.message << std::endl;
        std::exit(failure.exitCode);
    }
}

bool applyCureMode(ScanSettings& settings, int mode) {
    if (mode < 0 || mode > 4) return false;
    // Modes 1 to 3 cure, 0 and 4 do not.
    if (mode == 0 || mode == 4)
        settings.scanFlags &= ~uint32_t(LYRAV_CURE);
    else
        settings.scanFlags |= LYRAV_CURE;
    // Only the words are cleared. With "move /q" for infected objects, mode 2 leaves "Remove" with
    // the argument "/q", and mode 1 leaves an empty word with "/q".
    for (auto* table : {&settings.objectActionTable, &settings.containerActionTable})
        for (auto& entry : *table) entry.action.clear();
    if (mode >= 2) settings.objectActionTable[ACTION_INFECTED].action = "Remove";
    if (mode >= 3) settings.containerActionTable[ACTION_INFECTED].action = "Remove";
    return true;
}
