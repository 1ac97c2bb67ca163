// The middleware's configuration: found through the applications setup,
// read with a line reader of its own (exact section headers, exact and
// case-sensitive keys) and kept as trimmed lines, so the monitor settings
// can be written back into the same file.
#ifndef LYR_MIDDLEWARE_MIDDLEWARECONFIG_H
#define LYR_MIDDLEWARE_MIDDLEWARECONFIG_H

#include <list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A file root would obey that is not root's alone: the daemon does not start.
struct RefusedFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws RefusedFileError when root may not obey path (another owner, or
// writable by group or others).
void requireTrustedFile(const std::string& path, const std::string& what);

// White space of the classic locale removed from both ends.
std::string trimText(const std::string& text);

// The whole text as one decimal int with an optional sign; otherwise
// std::runtime_error "bad lexical cast: source type value could not be
// interpreted as target".
int lexicalInt(const std::string& text);

// The configuration file named by DEFAULTCONFIG= in the product's section of
// the applications setup file, or "" when it cannot be found.
std::string readDefaultConfigPath();

using KeyTable = std::vector<std::pair<const char*, std::string*>>;

// Sets every destination whose key occurs in the section's key=value lines;
// of repeated keys the last line wins.
void applyKeyTable(const std::list<std::string>& section, const KeyTable& table);

struct ConfigFileText {
    std::string MiddlewareAddress;
    std::string path;
    std::list<std::string> lines;

    // The lines of the first section with exactly this header line, header
    // included; with cut they also leave `lines`.
    void readSection(std::list<std::string>& out, const std::string& header, bool cut);
};

class MiddlewareConfig : public ConfigFileText {
public:
    struct MonitorOptions {
        std::string ExcludeDirs, ExcludeMask, IncludeDirs, Packed, Archives, SelfExtArchives, MailBases,
            MailPlain, Heuristic, Cure, Vetter, FileCacheSize, KernelCacheSize, CheckFilesLimit, HashType,
            UseAVbasesSet;
    };
    struct UpdaterOptions {
        std::string RegionSettings;
        std::string BackUpPath;
        // The update program's key files; empty leaves its defaults.
        std::string RootKeyRegistry;
        std::string Signature5Key;
    };

    // Reads everything; throws std::runtime_error with the reason.
    MiddlewareConfig();

    // The sixteen monitor option names with their fields, in field order.
    KeyTable monitorOptionTable();

    std::string BasesPath;
    std::string VetterDbFile;
    std::string ReportsDir;
    int ReportLevel = 0;
    MonitorOptions monitorOptions;
    UpdaterOptions updaterOptions;
};

// The whole new text of the configuration file: the kept lines and a fresh
// [monitor.options] section with the current monitor options at the end.
std::string writeMonitorOptions(MiddlewareConfig& config);

#endif
