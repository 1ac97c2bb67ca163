// The update program's configuration: one INI-style file read line by line
// into a record of checked values, the middleware address and the proxy, and
// the run's own temporary folder.
#ifndef LYR_BASEFRESH_FRONTEND_UPDATERCONFIGURATION_H
#define LYR_BASEFRESH_FRONTEND_UPDATERCONFIGURATION_H

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/configreaderbase.h"

namespace VXUPD {

// The keys of [updater.options] that are refused whatever their value.
bool isDeprecatedKey(const std::string& key);

class UpdaterConfiguration : public ConfigReaderBase {
public:
    UpdaterConfiguration();
    // Removes the temporary folder.
    ~UpdaterConfiguration();
    UpdaterConfiguration(const UpdaterConfiguration&) = delete;
    UpdaterConfiguration& operator=(const UpdaterConfiguration&) = delete;

    // Reads the file; false with errorText set when a line or the final
    // checks fail (the record is then partly filled and not to be used).
    bool load(const char* path);
    // The same over an open stream.
    bool load(std::FILE* file);
    // The defaults of the fields a load resets; lineNumber 0.
    bool setDefaults();

    // Makes a new folder (mode 0700) with a unique name under base and keeps
    // it in tempFolder; a folder made before is removed first, and so are
    // the run folders in base that are this user's and whose process is
    // gone (left by a killed run). A base another user could rename things
    // in is refused (see LyrConfig::untrustedFolderReason).
    bool createTempFolder(const std::string& base);
    // Removes tempFolder and everything in it; links are removed, never
    // followed.
    void removeTempFolder();
    // Seven characters of date, time and pid, a counter within the second
    // ("%.3d") and the pid ("%.5d").
    std::string uniqueFolderName();
    // Empties the folder (not the folder itself) without following links.
    void removeFolderRecursively(const std::string& path);

    // "[http://][user:password@]host:port" into the proxy fields; false with
    // errorText "Bad proxy address " and the text without its credentials.
    bool parseProxyAddress(std::string text);

    std::vector<std::string> updateComponents;
    std::string osName;
    std::string basesPath;
    std::string tempFolder;
    std::string pidFile;
    int userId = 0;
    // The User= entry's name and primary group, for its supplementary groups.
    std::string userName;
    int userGroupId = 0;
    int groupId = 0;
    std::string backupPath;
    std::string avBasesTestPath;
    // The files of the keys the update checks trust (RootKeyRegistry and
    // Signature5Key of [updater.path]); empty for none.
    std::string rootKeyRegistryFile;
    std::string signature5KeyFile;
    std::string dateFormat;
    std::string timeFormat;
    std::string middlewareHost;
    int middlewarePort = 0;
    std::string middlewareSocketPath;
    std::string reportFileName;
    bool appendReport = false;
    int reportLevel = 0;
    std::string updateBases;
    bool keepSilent = false;
    bool useUpdateServerUrl = false;
    bool useUpdateServerUrlOnly = false;
    std::string postUpdateCmd;
    std::string postRetranslateCmd;
    std::vector<std::string> updateServerUrls;
    std::string regionSettings;
    bool useProxy = false;
    std::string proxyHost;
    int proxyPort = 0;
    int connectTimeout = 0;
    std::string proxyUser;
    // Held in memory only: never part of errorText, a log line or an event.
    std::string proxyPassword;
    bool passiveFtp = false;

private:
    struct LoadState;
    bool readLines(std::FILE* file);
    void handleKey(LoadState& state);
    void handlePathKey();
    void handleOptionsKey();
    void handleUpdaterPathKey();
    void handleUpdaterOptionsKey(LoadState& state);
    void handleUpdaterReportKey();
    bool finishLoad(const LoadState& state);
    std::string resolvedFolder(const char* failureReason) const;
};

// Where the key files are when the configuration does not say (under
// LYR_SYSTEM_ROOT).
std::string defaultRootKeyRegistryFile();
std::string defaultSignature5KeyFile();

// The process's configuration record.
extern UpdaterConfiguration updaterConfiguration;

}  // namespace VXUPD

#endif
