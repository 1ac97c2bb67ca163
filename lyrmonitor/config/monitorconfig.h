// The monitor daemon's configuration: seven sections and 48 keys of one INI
// file, checked strictly against the schema and read into typed fields that
// the rest of the daemon reads directly.
#ifndef LYRMONITOR_CONFIG_MONITORCONFIG_H
#define LYRMONITOR_CONFIG_MONITORCONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include "enginehost/actions/server/actionsview.h"
#include "config/schemaconfig.h"
#include "smartptr"

namespace LyrMonitor {

enum HashType : int32_t { HASH_MD5 = 0, HASH_CRC32 = 1 };
enum BasesSet : int32_t { BASES_STANDARD = 0, BASES_EXTENDED = 1, BASES_REDUNDANT = 2 };

// The schema class: one field per key; `load` fills them.
class Config {
public:
    Config(int32_t kind, const std::string& path, bool strict);
    Config(int32_t kind, const std::vector<std::string>& paths, bool strict);
    Config(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
           const std::string& fourth, bool strict);
    virtual ~Config();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Reads the files, checks them against the schema when strict, and fills
    // every field; throws LyrConfig::ConfigError at the first failure.
    void load();

    std::string middlewareaddress;
    ActionSetting onprotected;
    ActionSetting onwarning;
    ActionSetting onsuspicion;
    ActionSetting oncorrupted;
    ActionSetting oninfected;
    ActionSetting onerror;
    ActionSetting oncured;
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
    bool append = true;
    bool showok = false;
    int32_t reportlevel = 3;
    std::string reportfilename;
    std::string pidfile;
    std::string monitorbackuppath;
    std::string userfile;
    std::string avspidpath;
    std::string vetterdbfile;
    std::string updateserversfile;
    std::string backuppath;
    std::string basespath;
    std::string temppath;
    std::string localsocketpath;
    int32_t hashtype = HASH_MD5;
    bool selfextarchives = true;
    std::vector<std::string> includedirs;
    std::vector<std::string> excludedirs;
    int32_t filecachesize = 2000;
    bool mailbases = true;
    bool archives = true;
    bool packed = true;
    std::vector<std::string> excludemask;
    int32_t useavbasesset = BASES_STANDARD;
    bool cure = false;
    bool mailplain = true;
    bool heuristic = true;
    int32_t checkfileslimit = 10;
    int32_t kernelcachesize = 0;
    bool vetter = false;
    // A dead engine manager is replaced unless this many replacements
    // happened within the last managerrestartperiod seconds.
    int32_t managerrestarts = 5;
    int32_t managerrestartperiod = 60;
    // The scan and actions servers: workers at once, seconds a client may
    // stay silent, seconds a request or a reply may take to pass.
    int32_t serverworkers = 64;
    int32_t idletimeout = 300;
    int32_t requesttimeout = 5;

    const LyrConfig::Schema& schema() const { return m_Storage.schema(); }
    int32_t storageKind() const { return m_Storage.storageKind(); }
    const std::vector<std::string>& files() const { return m_Storage.files(); }
    bool strict() const { return m_Storage.validates(); }

private:
    void declareSchema();
    void readFields();

    LyrConfig::SchemaConfig m_Storage;
};

}  // namespace LyrMonitor

// The configuration object one pass of the daemon shares among its parts.
class MonitorConfig : public VXSmartObject, public LyrMonitor::Config, public LyrMonitor::ActionsView {
public:
    MonitorConfig(int32_t kind, const std::string& path, bool strict) : Config(kind, path, strict) {}
    MonitorConfig(int32_t kind, const std::vector<std::string>& paths, bool strict) : Config(kind, paths, strict) {}
    MonitorConfig(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
                  const std::string& fourth, bool strict)
        : Config(kind, first, second, third, fourth, strict) {}
    ~MonitorConfig() override;

    LyrMonitor::ActionSetting actionSetting(const std::string& key) const override;
    std::string backupPath() const override { return monitorbackuppath; }

    // True while the reload loop is to run another pass.
    bool reload = false;
    // The engine option bits the monitor derives from the options.
    int32_t engineFlags = 0;
    // The file this object was read from.
    std::string configPath;
};

#endif
