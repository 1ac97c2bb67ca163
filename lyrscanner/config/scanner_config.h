// lyrscanner's configuration: the schema's values, what the command line adds,
// and the scan settings derived for the scan driver.
#ifndef LYRSCANNER_CONFIG_SCANNER_CONFIG_H
#define LYRSCANNER_CONFIG_SCANNER_CONFIG_H

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lyrscanner/config/scanner_schema.h"
#include "wrapper/scan_options.h"

using LyrConfig::ActionEntry;

// Rows of the action tables, one per verdict that can have an action.
enum ActionSlot {
    ACTION_CURED = 0,
    ACTION_INFECTED,
    ACTION_WARNING,
    ACTION_SUSPICION,
    ACTION_CORRUPTED,
    ACTION_PROTECTED,
    ACTION_ERROR,
    ACTION_SLOTS
};
using ActionTable = std::array<ActionEntry, ACTION_SLOTS>;

// What the scan driver copies when its engine starts.
struct ScanSettings {
    std::string basesPath;
    std::string backupFolder;  // absolute, no symbolic links; empty: no backup copies
    std::vector<std::string> includeMasks;
    std::vector<std::string> excludeMasks;
    std::vector<std::string> excludeDirs;
    std::string virusListFile;
    int32_t baseSetVariant = 0;  // 0 standard, 1 extended, 2 redundant
    uint32_t scanFlags = 0;  // LyrScanOption bits
    bool vetterEnabled = false;
    std::string vetterDbFile;
    double maxLoadAvg = 0;
    ActionTable objectActionTable;
    ActionTable containerActionTable;
    bool recursion = false;
    bool localFs = false;
    bool followSymlinks = false;
};

// A list file of the command line and the names collected for it.
struct ListFile {
    std::string path;
    std::vector<std::string> names;
};

class ScannerConfig : public LyrConfig::Config {
public:
    ScannerConfig(int32_t kind, const std::vector<std::string>& files);
    ~ScannerConfig() override;

    bool quiet = false;
    std::vector<std::string> configFiles;
    std::vector<std::string> scanPaths;
    ScanSettings settings;
    ListFile infectedListFile;
    ListFile suspiciousListFile;
    ListFile warningListFile;
    ListFile corruptedListFile;
    std::string pathListFile;
    std::string middlewareSocket;  // empty: no middleware link
};

// The action words; true also for the empty word (no action).
bool isKnownAction(const std::string& word);

// A configuration that cannot be used: the line for standard error and the
// process's exit code.
struct ScannerConfigFailure {
    int exitCode;
    std::string message;
};

enum ScannerConfigExit { EXIT_CONFIG_UNREADABLE = 65, EXIT_CONFIG_INVALID = 66 };

// Loads the files, derives the scan settings and the action tables. Unknown
// action words are reported on `warnings` and kept. Throws ScannerConfigFailure.
std::unique_ptr<ScannerConfig> readScannerConfig(const std::vector<std::string>& files, std::ostream& warnings);

// readScannerConfig with its messages on standard error; a failure ends the
// process with its exit code.
std::unique_ptr<ScannerConfig> loadScannerConfig(const std::vector<std::string>& files);

// -i: the cure bit and the action words of cure modes 0 to 4 (arguments stay);
// false, changing nothing, for another mode.
bool applyCureMode(ScanSettings& settings, int mode);

#endif
