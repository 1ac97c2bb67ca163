// basefresh's host callbacks for the update library: the settings built from
// the configuration and the command line, the rollback information in
// "rollback.conf" in the backup folder, progress to the middleware and the
// console, and the base-test program run on new bases before they are
// installed.
#ifndef LYR_BASEFRESH_APP_UNIXCALLBACKS_H
#define LYR_BASEFRESH_APP_UNIXCALLBACKS_H

#include <string>
#include <vector>

#include "base/hostinterfaces.h"
#include "files/inifile.h"
#include "files/rollbackinfo.h"

namespace VXUPD {

extern const char kRollbackFileName[];  // "rollback.conf"

class UnixCallbacks : public CallbackInterface {
public:
    // Builds the rollback file on rollbackInfoPath, which creates the backup
    // folder.
    UnixCallbacks(bool flag, Log* log);

    // Fills the settings from the configuration, the command-line flags and
    // retranslationFilter. Once per run, before the first pass.
    bool loadSettings();
    // The configuration's backup folder, created, + "rollback.conf".
    std::string rollbackInfoPath();

    UpdaterSettings& updaterSettings() override { return settings; }
    bool removeRollbackInformation() override;
    bool readRollbackInformation(FileList& out) override;
    FileInfo primaryIndex(bool retranslation) override;
    void progress(int percent) override;
    bool cancelled() override;
    bool componentsSelected(const FileInfo& entry, bool retranslation) override;
    bool checkDownloadedFiles(const FileList& files, bool retranslation) override;
    bool saveRollbackInformation(const FileList& files, bool consistentBefore, const STRING& rollbackFolder,
                                 bool retranslation) override;
    // The backup folder ("data/" of the configured one) for an update. A
    // retranslation keeps its copies in "retranslation/" beside it: it must
    // never empty the update's copies or "rollback.conf". Both outlive the
    // run, so that a transaction cut short is recovered by the next one.
    STRING rollbackFolder(bool retranslation) override;
    // "rollbackTemporary/" (a rollback's undo copies) beside the backup folder.
    STRING rollbackTemporaryFolder(bool retranslation) override;

    bool constructorFlag;
    UpdaterSettings settings;
    FileInfo configuredPrimaryIndex;
    IniFile rollbackFile;
    RollbackInfo rollbackInfo;
    std::vector<std::string> componentNames;
    bool cancelRequested = false;
    // The filter of the retranslation, filled by the driver.
    RetranslationFilter retranslationFilter;
};

}  // namespace VXUPD

#endif
