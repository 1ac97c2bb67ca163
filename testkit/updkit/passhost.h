#pragma once
// The host the pass commands (update, get and the ones built on them) drive
// the Updater with: the kit's settings file, journal and log, the product and
// temporary folders the settings name, the primary index from the product's
// updater configuration, and the tool keys given after SETTINGS.
//
// Tool keys are KEY=VALUE arguments. Each key is declared by a static PassKey
// object (in the file of the command group that reads it, or in passhost.cpp
// for the keys every pass command takes); an undeclared key is a usage error.
// Keys every pass command takes:
//   cancelAfter=MS          cancelled() answers true from MS milliseconds on
//   hardcodedSite=URL,W     replaces the built-in site list (repeatable)
//   askCredentials=USER:PW  the answer to a proxy credentials prompt (absent: refused)
//   noLog=1                 no trace log at all
//   rollbackFolder=PATH     the update mode's rollback folder
//   rollbackInfo=PATH       the INI file the rollback information is saved to,
//                           read from and removed from (absent: none is kept)
//   checkDownloaded=0       the host refuses the downloaded set
//   selected=A,B            componentsSelected answers true for an entry whose
//                           every component is listed (case ignored)
// Lines the host prints: "host askProxyCredentials",
// "host proxyCredentialsAccepted USER".
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "updkit.h"

namespace updkit {

using PassKeyCheck = bool (*)(const std::string& value);

struct PassKey {
    // check may be null: any value is taken.
    PassKey(const char* name, const char* usage, PassKeyCheck check);
};

struct PassKeyEntry {
    std::string name;
    std::string usage;
    PassKeyCheck check;
};

const std::vector<PassKeyEntry>& passKeyTable();
// " [name=usage]..." for a command's usage line.
std::string passKeyUsage();

class PassHost : public KitCallbacks {
public:
    explicit PassHost(VXUPD::Log* log) : KitCallbacks(log) {}

    bool cancelled() override;
    bool askProxyCredentials(VXUPD::Credentials& credentials) override;
    void proxyCredentialsAccepted(const VXUPD::Credentials& credentials) override;
    VXUPD::STRING rollbackFolder(bool retranslation) override;
    bool saveRollbackInformation(const VXUPD::FileList& files, bool consistentBefore,
                                 const VXUPD::STRING& rollbackFolder, bool retranslation) override;
    bool readRollbackInformation(VXUPD::FileList& out) override;
    bool removeRollbackInformation() override;
    bool checkDownloadedFiles(const VXUPD::FileList& files, bool retranslation) override;
    bool componentsSelected(const VXUPD::FileInfo& entry, bool retranslation) override;
    // "host restored PATH" for each file a rollback put back (cmd_rollback.cpp).
    void filesRestored(const VXUPD::FileList& restored) override;

    // The value of a tool key (the last one given), or fallback.
    std::string key(const std::string& name, const std::string& fallback = std::string()) const;
    bool hasKey(const std::string& name) const;
    // Every value a repeatable key was given, in order.
    std::vector<std::string> keyValues(const std::string& name) const;

    std::vector<std::pair<std::string, std::string>> keys;
    long long cancelAfterMs = -1;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Everything a pass command needs: reads SETTINGS and the tool keys of
// args[0..], applies the common keys (built-in sites, signature 6 root key of
// the kit). Returns 0, or the exit status to end the command with.
struct PassRun {
    PassRun();
    int setUp(const std::vector<std::string>& args, const char* usage);
    VXUPD::Log* log() { return logEnabled ? &kitLog() : nullptr; }

    bool logEnabled = true;
    PassHost host;
};

}  // namespace updkit
