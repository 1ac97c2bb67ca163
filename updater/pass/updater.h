// The one object of the update library a host creates: it runs an update, a
// retranslation (a mirror of the update tree for other machines) or both in
// one run, and rolls back what the last update replaced.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/hostinterfaces.h"
#include "base/journal.h"
#include "base/settings.h"
#include "base/sources.h"
#include "base/vxstring.h"
#include "filelist.h"
#include "transport/proxydetector.h"
#include "transport/session.h"
#include "verify/sig6.h"

namespace VXUPD {

class Updater {
public:
    Updater(CallbackInterface* callbacks, JournalInterface* journal, Log* log);
    virtual ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Operations a host runs.
    int doUpdate();
    int doRollback();
    int retranslationResultCode() const { return retranslationResult; }

    // Preparation common to the operations: 0 to go on, 1 or 36 to stop.
    int prepare();
    // What a run cut short left in a mode, put right: unfinished transactions
    // undone, leftovers of failed installations removed from the product
    // folders. True when no transaction was left unrepaired.
    bool recoverUnfinished(bool retranslation);
    // Both modes; run by every operation once it is prepared.
    void recoverUnfinishedOperations();
    void runSources();
    void updateFromSource(bool& indexDownloaded);
    void versionText();
    void createFolder(const STRING& path, const char* description);
    void detectRegion(UpdaterSettings& settings);
    void setNetworkTimeout(int seconds);
    void reportSourceFailure(int code, const STRING& text);

    // Source selection, source list and remote get.
    void selectSource();
    bool buildSourceList(const SourceList& configured, SourceList& operationSources);
    bool readSitesConfiguration(std::vector<STRING>& urls);
    int getFile(const FileInfo& entry, const STRING& relativePath, const STRING& targetFolder, const Source& source);
    int getFileByFacility(const FileInfo& entry, const STRING& relativePath, const STRING& targetFolder,
                          const Source& source, SignatureChecker& checker);

    // Resumed downloads: the file lands at targetFolder (with its trailing
    // separator) + the entry's name.
    int downloadWithRegetting(const FileInfo& entry, const STRING& targetFolder, SignatureChecker& checker);
    int downloadAndCheck(const FileInfo& entry, const STRING& targetFolder, SignatureChecker& checker);
    bool checkRegetting(bool& valid, const STRING& earlierCopy, const FileInfo& entry);

    // Primary index and bases date.
    FileInfo& primaryIndexEntry(bool compare, bool retranslation);
    virtual bool downloadPrimaryIndex(UpdateFileList& retranslationList, UpdateFileList& updateList);
    int parsePrimaryIndex(UpdateFileList& list);
    bool substitutePrimaryIndex(UpdateFileList& updateList);
    int checkBasesDate(UpdateFileList& list);
    void readIndexVersion(UpdateFileList& list);

    // Local files.
    virtual bool enumerateLocalFiles(std::vector<FileInfo>& out, bool retranslation);
    virtual void calculateUpdateSize(UpdateFileList& updateList, UpdateFileList& retranslationList);

    // Secondary indexes and the list's checks.
    virtual int downloadSecondaryIndexes(UpdateFileList& list, bool localMode);
    bool compareFileDates(const FileInfo& entry, const STRING& temporaryFolder, const STRING& productFolder,
                          SignatureChecker& checker, bool retranslation);
    bool checkMandatoryFiles(UpdateFileList& list, const FileInfo& missing);

    // Download stage and installation.
    virtual int downloadFiles(UpdateFileList& list);
    int downloadFile(const FileInfo& entry, UpdateFileList& list);
    int obtainEntry(const FileInfo& entry, UpdateFileList& list);
    bool reuseLocalCopy(const FileInfo& entry, SignatureChecker& checker, bool retranslation);
    virtual int replaceFiles(UpdateFileList& list);
    void saveResultLists(UpdateFileList& list);

    // Difference and compressed-file routes: 0 when tmp + the entry's name
    // holds the checked new file.
    int downloadIndexDifference(const STRING& local, const FileInfo& entry, const STRING& tmp,
                                SignatureChecker& checker);
    int downloadFileDifference(const STRING& local, const FileInfo& entry, const STRING& tmp,
                               SignatureChecker& checker);
    int downloadVxzFile(const FileInfo& entry, const STRING& tmp, SignatureChecker& checker);

    // Rollback.
    int rollback();
    int checkRollbackFolder(std::vector<FileInfo>& information, FileList& restore);

    // The context the pass's file lists read: the mode's local set and its
    // consistency, the sources, the host's interfaces.
    FileListContext fileListContext(bool retranslation) const;

    JournalInterface* journal;
    CallbackInterface* callbacks;
    Log* log;  // may be null: no trace line then
    bool retranslationLocalConsistent = false;
    bool updateLocalConsistent = false;
    FileList retranslationLocalFiles;
    FileList updateLocalFiles;
    std::map<STRING, int> triedFiles;
    SignatureChecker retranslationChecker;
    SignatureChecker updateChecker;
    DownloadSession downloadSession;
    NetFacilities facilities;
    SourceList sources;
    FileInfo retranslationIndexEntry;
    FileInfo updateIndexEntry;
    bool proxyUsable = true;
    int retranslationResult = 0;
    int updateResult = 0;
    bool retranslationDone = false;
    bool updateDone = false;
    STRING previousIndexVersion;
    STRING indexVersion;
    ProxyDetector proxyDetector;
    AddressPort proxyAddress;
    // The current pass runs again on the source it ran on, to see whether the
    // source's index version changed.
    bool secondPassOnSource = false;
    // The retranslation's product folder could not be made in this operation:
    // no source selection re-arms the retranslation.
    bool retranslationFolderFailed = false;
};

// Result classes of the pass.
bool isModeEndingResult(int code);
bool isConnectionFailureResult(int code);
bool isSourceContentFailureResult(int code);
bool isKeptFromIndexStage(int code);

// "user@domain" becomes "domain\user", "user@" becomes "user"; any other name
// stays as it is.
STRING normalizeProxyUser(const STRING& name);

}  // namespace VXUPD
