/*
 * Finds the configuration file, loads it into the middleware's settings and produces its text
 * again with current monitor options. The path comes from the applications setup file, and both
 * files must pass a check before they are opened. The trimmed lines stay in memory; each section
 * is picked out by its header and applied through tables that tie key names to string fields. The
 * monitor section is cut from the kept lines, so that writing can append a fresh one from the same
 * table that read it. Problems found while loading end in exceptions.
 */
#include "middlewareconfig.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "config/appsetup.h"
#include "config/trustedfile.h"
#include "ipc/numbers.h"
#include "programsettings.h"
#include "textutils.h"

namespace {

const char* const PRODUCT_SECTION = "[52]";
const char* const DEFAULT_CONFIG_KEY = "DEFAULTCONFIG=";

// A fixed list of characters keeps the result independent of the locale, and bytes above 127 are
// compared without trouble, unlike with std::isspace on a plain char.
bool isClassicSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// A text of nothing but spaces gives an empty string, since the second loop stops where the first
// one ended.
std::string trimText(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isClassicSpace(text[begin])) ++begin;
    while (end > begin && isClassicSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Whatever the parser throws is turned into one std::runtime_error with a fixed text, so callers
// have a single kind of failure to handle.
int lexicalInt(const std::string& text) {
    try {
        return ipc::parseInt(text);
    } catch (const std::exception&) {
        throw std::runtime_error("bad lexical cast: source type value could not be interpreted as target");
    }
}

void requireTrustedFile(const std::string& path, const std::string& what) {
    // An empty refusal text means the file is accepted; otherwise the text becomes the message of
    // the exception.
    const std::string refusal = LyrConfig::refusalText(path, what);
    if (!refusal.empty()) throw RefusedFileError(refusal);
}

std::string readDefaultConfigPath() {
    requireTrustedFile(LyrConfig::AppSetup::path(), "applications setup");
    std::ifstream in(LyrConfig::AppSetup::path());
    // An empty result stands for a missing file, section or key alike, and the constructor turns
    // it into its "Invalid installation" error.
    if (!in) return "";
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trimText(line);
        if (inSection) {
            // The next section header ends the search, so the same key in a later section is not
            // taken.
            if (!line.empty() && line[0] == '[') return "";
            // The key must be followed directly by "=", and the value is what comes after the last
            // "=" on the line.
            if (startsWith(line, DEFAULT_CONFIG_KEY)) return line.substr(line.rfind('=') + 1);
        } else if (line == PRODUCT_SECTION) {
            inSection = true;
        }
    }
    return "";
}

// Keys are matched exactly, with case. Unknown keys are ignored, a key that is absent leaves its
// field as it was, and of two lines with the same key the later one wins.
void applyKeyTable(const std::list<std::string>& section, const KeyTable& table) {
    for (const std::string& line : section) {
        // The first "=" separates key and value, so "A = b=c" gives key "A" and value "b=c". The
        // section's header line, which readSection includes, is normally skipped here for having
        // no "=".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimText(line.substr(0, eq));
        for (const auto& entry : table) {
            if (key == entry.first) {
                *entry.second = trimText(line.substr(eq + 1));
                break;
            }
        }
    }
}

// Takes the first section with this header, header line included, up to the next line that starts
// with "[" or the end of the file. Without such a header the result is empty.
void ConfigFileText::readSection(std::list<std::string>& out, const std::string& header, bool cut) {
    out.clear();
    auto begin = lines.begin();
    while (begin != lines.end() && *begin != header) ++begin;
    if (begin == lines.end()) return;
    auto end = std::next(begin);
    while (end != lines.end() && (end->empty() || (*end)[0] != '[')) ++end;
    out.assign(begin, end);
    if (cut) lines.erase(begin, end);
}

// The pointers lead into this object, so the table must not outlive it. Reading and writing both
// use the table, so an option added here is handled in both, and its order is the order in the
// written file.
KeyTable MiddlewareConfig::monitorOptionTable() {
    MonitorOptions& o = monitorOptions;
    return {{"ExcludeDirs", &o.ExcludeDirs},
            {"ExcludeMask", &o.ExcludeMask},
            {"IncludeDirs", &o.IncludeDirs},
            {"Packed", &o.Packed},
            {"Archives", &o.Archives},
            {"SelfExtArchives", &o.SelfExtArchives},
            {"MailBases", &o.MailBases},
            {"MailPlain", &o.MailPlain},
            {"Heuristic", &o.Heuristic},
            {"Cure", &o.Cure},
            {"Vetter", &o.Vetter},
            {"FileCacheSize", &o.FileCacheSize},
            {"KernelCacheSize", &o.KernelCacheSize},
            {"CheckFilesLimit", &o.CheckFilesLimit},
            {"HashType", &o.HashType},
            {"UseAVbasesSet", &o.UseAVbasesSet}};
}

MiddlewareConfig::MiddlewareConfig() {
    path = readDefaultConfigPath();
    if (path.empty()) throw std::runtime_error("Invalid installation, can't find path to configuration file");
    // The path was itself read from a file, so the file it names gets its own check before being
    // opened.
    requireTrustedFile(path, "configuration file");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("Failed to open config file");
    std::string line;
    while (std::getline(in, line)) lines.push_back(trimText(line));
    // An empty file gives no lines, whereas one of blank lines passes this test.
    if (lines.empty()) throw std::runtime_error("Empty config file");

    std::list<std::string> network, monitor, pathSection, updaterOptionsSection, updaterPath,
        middlewareOptions;
    readSection(network, "[network]", false);
    applyKeyTable(network, {{"MiddlewareAddress", &MiddlewareAddress}});

    // The one section that is cut out: writeMonitorOptions appends a new one, and a copy left in
    // the kept lines would then appear twice.
    readSection(monitor, "[monitor.options]", true);
    readSection(pathSection, "[path]", false);
    readSection(updaterOptionsSection, "[updater.options]", false);
    readSection(updaterPath, "[updater.path]", false);
    readSection(middlewareOptions, "[middleware.options]", false);

    applyKeyTable(pathSection, {{"BasesPath", &BasesPath}, {"VetterDbFile", &VetterDbFile}});
    applyKeyTable(monitor, monitorOptionTable());
    // The default is set before the table is applied, so a RegionSettings line replaces it.
    updaterOptions.RegionSettings = "Russia";
    applyKeyTable(updaterOptionsSection, {{"RegionSettings", &updaterOptions.RegionSettings}});
    // This value goes to the settings shared by the whole program, while the rest of the table
    // fills this object.
    applyKeyTable(updaterPath, {{"AVBasesTestPath", &MiddlewareSettings::AVBasesTestPath},
                                {"BackUpPath", &updaterOptions.BackUpPath},
                                {"RootKeyRegistry", &updaterOptions.RootKeyRegistry},
                                {"Signature5Key", &updaterOptions.Signature5Key}});
    std::string reportLevel = "0";
    // The bounds are read as text first, so that a key that is not given can be told from one with
    // a number.
    std::string maxTasks, maxUserScanners, maxScanners, maxTaskBytes, maxSchedTask, maxSchedUser, maxBuffered,
        frameTimeout;
    applyKeyTable(middlewareOptions, {{"MaxBufferedBytes", &maxBuffered},
                                      {"FrameTimeout", &frameTimeout},
                                      {"MaxTasksPerUser", &maxTasks},
                                      {"MaxScannersPerUser", &maxUserScanners},
                                      {"MaxScanners", &maxScanners},
                                      {"MaxTaskBytesPerUser", &maxTaskBytes},
                                      {"MaxSchedTaskBytes", &maxSchedTask},
                                      {"MaxSchedBytesPerUser", &maxSchedUser}});
    for (const auto& bound : {std::make_pair(&maxTasks, &MiddlewareSettings::MaxTasksPerUser),
                              std::make_pair(&maxUserScanners, &MiddlewareSettings::MaxScannersPerUser),
                              std::make_pair(&maxScanners, &MiddlewareSettings::MaxScanners),
                              std::make_pair(&maxTaskBytes, &MiddlewareSettings::MaxTaskBytesPerUser),
                              std::make_pair(&maxSchedTask, &MiddlewareSettings::MaxSchedTaskBytes),
                              std::make_pair(&maxSchedUser, &MiddlewareSettings::MaxSchedBytesPerUser),
                              std::make_pair(&maxBuffered, &MiddlewareSettings::MaxBufferedBytes),
                              std::make_pair(&frameTimeout, &MiddlewareSettings::FrameTimeout)}) {
        // A key that is absent or has no value keeps the setting's built-in bound.
        if (bound.first->empty()) continue;
        const int value = lexicalInt(*bound.first);
        // The test must come before the conversion to unsigned long, where -1 would become a huge
        // bound. A value of 0 is refused as well.
        if (value <= 0) throw std::runtime_error("Bounds must be positive integers in section [middleware.options]");
        *bound.second = static_cast<unsigned long>(value);
    }
    applyKeyTable(middlewareOptions, {{"ScannerExe", &MiddlewareSettings::ScannerExe},
                                      {"BasefreshExe", &MiddlewareSettings::BasefreshExe},
                                      {"MonitorInitdScript", &MiddlewareSettings::MonitorInitdScript},
                                      {"DirToStoreFiles", &MiddlewareSettings::DirToStoreFiles},
                                      {"ReportLevel", &reportLevel},
                                      {"ReportsDir", &ReportsDir}});
    // The level is "0" unless the file gives one, so only a given value can fail the conversion or
    // the range from 0 to 9.
    ReportLevel = lexicalInt(reportLevel);
    if (ReportLevel < 0 || ReportLevel > 9)
        throw std::runtime_error(
            "LogsLevel must integer greater or equal to 0 and less or equal to 9 in section "
            "[middleware.options]");
}

// The monitor section ends up last in the text, wherever it stood before, and an option without a
// value is written as its name and "=". The comments and other sections among the kept lines come
// out trimmed.
std::string writeMonitorOptions(MiddlewareConfig& config) {
    std::ostringstream out;
    for (const std::string& line : config.lines) out << line << "\n";
    // A blank line is added only if the kept lines do not already end with one. When the result is
    // read and written again, that blank line is still there after the cut, so blank lines do not
    // pile up.
    if (!config.lines.empty() && !config.lines.back().empty()) out << "\n";
    out << "[monitor.options]\n";
    for (const auto& entry : config.monitorOptionTable()) out << entry.first << "=" << *entry.second << "\n";
    return out.str();
}
