// The interfaces through which the update library talks to its host: the trace
// log and the journal (journal.h), the settings (settings.h), and the callbacks
// with their folder operations, built-in entries and progress accounting.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/fileinfo.h"
#include "base/journal.h"
#include "base/settings.h"
#include "base/vxstring.h"

namespace VXUPD {

// The reader of update indexes, built by the update library core.
class IndexHandler;

enum ProgressPhase { PHASE_LIST = 0, PHASE_INDEX = 1, PHASE_DOWNLOAD = 2, PHASE_REPLACE = 3 };

// The library asks its host for everything through this class. Only
// updaterSettings is required; every other operation has a default body.
class CallbackInterface {
public:
    explicit CallbackInterface(Log* log = nullptr) : log(log) {}
    virtual ~CallbackInterface() = default;

    virtual UpdaterSettings& updaterSettings() = 0;
    virtual void filesRestored(const FileList& restored);
    virtual bool removeRollbackInformation();
    virtual bool readRollbackInformation(FileList& out);
    virtual bool writeUpdateSettings(const SettingsVariable& variable, bool retranslation);
    virtual void setUpdatePeriods(const UpdatePeriods& periods);
    virtual FileInfo primaryIndex(bool retranslation);
    virtual FileInfo updaterConfigurationFile();
    virtual FileInfo sitesFile();
    virtual void progress(int percent);
    virtual bool cancelled();
    virtual bool componentsSelected(const FileInfo& entry, bool retranslation);
    virtual std::vector<FileInfo> substitutedIndexes(bool retranslation);
    virtual bool askProxyCredentials(Credentials& credentials);
    virtual void proxyCredentialsAccepted(const Credentials& credentials);
    virtual bool checkFilesToUpdate(const FileList& files);
    virtual bool checkDownloadedFiles(const FileList& files, bool retranslation);
    virtual bool saveRollbackInformation(const FileList& files, bool consistentBefore, const STRING& rollbackFolder,
                                         bool retranslation);
    virtual bool expandVariable(const STRING& name, STRING& value, bool retranslation);
    virtual void removeFileOnReboot(const STRING& path);
    virtual bool replaceFileOnReboot(const STRING& source, const STRING& destination);
    virtual void switchToSystemContext();
    virtual void switchToUserContext();
    // workFolder + "retranslation/rollback/" or "update/rollback/".
    virtual STRING rollbackFolder(bool retranslation);
    // Where a rollback's own transaction keeps its undo copies:
    // temporaryFolder + "retranslation/rollbackTemporary/" or
    // "update/rollbackTemporary/". A host whose work folder does not outlive
    // a run names a lasting one, so that a rollback cut short is recovered.
    virtual STRING rollbackTemporaryFolder(bool retranslation);

    // Folders, each filled on first use and kept for the object's life; every
    // path is expanded with the folder variables and normalised.
    STRING productFolder(bool retranslation);
    STRING productFilePath(const FileInfo& entry, bool retranslation);
    STRING baseFolder();
    STRING workFolder();
    STRING temporaryFolder();
    STRING temporaryFilePath(const FileInfo& entry);

    // Reads the signed updater configuration file at path (at most the settings'
    // maxXmlConfigurationSize bytes) and fills the entry from its primary index
    // description.
    bool readXmlConfiguration(FileInfo& entry, const STRING& path);
    FileInfo defaultPrimaryIndex();
    FileInfo defaultUpdaterConfigurationFile();
    FileInfo defaultSitesFile();

    // Progress accounting: phases 0 list generation, 1 index download, 2 file
    // download, 3 file replacement. The percentage starts at 1, never falls,
    // stays at most 99 while bytes arrive and reaches 100 only by a step.
    void addDownloadedBytes(uint64_t count);
    void startPhase(int newPhase, JournalInterface& journal);
    virtual void stepProgress();

    Log* log;  // may be null
    uint64_t expectedBytes = 0;
    uint64_t receivedBytes = 0;
    int phase = PHASE_LIST;
    unsigned phaseUnits = 0;
    int listBudget = 7;
    int indexBudget = 20;
    int replaceBudget = 10;
    unsigned currentPercent = 1;
    int grantedPoints = 0;
    time_t downloadStartTime = 0;
    STRING dataFolderCache;
    STRING baseFolderCache;
    STRING retranslationFolderCache;
    STRING workFolderCache;

private:
    STRING cachedProductFolder(STRING& cache, const char* variable);
};

}  // namespace VXUPD
