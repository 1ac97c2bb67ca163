// The scanner's configuration schema: every section and key lyrscanner reads,
// with its type and default, loaded from INI files and checked against the
// declared keys.
#ifndef LYRSCANNER_CONFIG_SCANNER_SCHEMA_H
#define LYRSCANNER_CONFIG_SCANNER_SCHEMA_H

#include <cstdint>
#include <string>
#include <vector>

#include "config/schemaconfig.h"

namespace LyrConfig {

// An action key's value: the word before the first blank and the rest.
struct ActionEntry {
    std::string action;
    std::string argument;
};

// Each program has its own schema class of this name; the inner namespace
// keeps the scanner's apart from the others at link time.
inline namespace scanner {

class Config {
public:
    Config(int32_t kind, const std::string& file, bool strict);
    Config(int32_t kind, const std::vector<std::string>& files, bool strict);
    Config(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
           const std::string& fourth, bool strict);
    virtual ~Config();

    // Reads, checks and fills every member; throws ConfigError.
    void load();

    const std::vector<std::string>& files() const { return m_Schema.files(); }
    int32_t storageKind() const { return m_Schema.storageKind(); }
    bool strict() const { return m_Schema.validates(); }

    struct Display {
        bool showcontainerresultonly = false;
        bool showprogress = false;
        bool showok = false;
        bool showobjectresultonly = false;
    } display;  // [scanner.display]

    struct Network {
        std::string middlewareaddress;
    } network;  // [network]

    struct Options {
        bool selfextarchives = true;
        std::vector<std::string> excludedirs;
        bool mailbases = true;
        bool archives = true;
        bool packed = true;
        std::vector<std::string> excludemask;
        int32_t useavbasesset = 0;
        double maxloadavg = 0;
        bool localfs = false;
        bool cure = false;
        bool mailplain = true;
        bool heuristic = true;
        bool recursion = false;
        bool vetter = false;
        bool followsymlinks = true;
    } options;  // [scanner.options]

    struct Locale {
        std::string filteredbymimemessage;
        std::string filteredbynamemessage;
        std::string passwordmessage;
        std::string curedmessage;
        std::string errormessage;
        std::string suspiciousmessage;
        std::string dateformat;
        std::string infectedmessage;
        std::string timeformat;
        std::string corruptedmessage;
    } locale;  // [locale]

    struct Report {
        bool append = true;
        bool showcontainerresultonly = false;
        bool showok = false;
        int32_t reportlevel = 3;
        bool showobjectresultonly = false;
        std::string reportfilename;
    } report;  // [scanner.report]

    struct Actions {
        ActionEntry onprotected;
        ActionEntry onwarning;
        ActionEntry onsuspicion;
        ActionEntry oncorrupted;
        ActionEntry oninfected;
        ActionEntry onerror;
        ActionEntry oncured;
    };
    Actions container;  // [scanner.container]

    struct Path {
        std::string userfile;
        std::string avspidpath;
        std::string vetterdbfile;
        std::string updateserversfile;
        std::string backuppath;
        std::string basespath;
        std::string temppath;
        std::string localsocketpath;
    } path;  // [path]

    struct ScannerPath {
        std::string backuppath;
    } scannerPath;  // [scanner.path]

    Actions object;  // [scanner.object]

private:
    void declare();
    void read();
    void readActions(const char* section, Actions& actions);

    SchemaConfig m_Schema;
};

}  // namespace scanner
}  // namespace LyrConfig

#endif
