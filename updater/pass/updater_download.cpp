// The download stage: each changed file obtained once, then installed with
// its rollback copies.
#include "base/pathguard.h"
#include "base/results.h"
#include "base/url.h"
#include "filechecks.h"
#include "files/transaction.h"
#include "transport/sites.h"
#include "updater.h"

namespace VXUPD {

namespace {

// Fetches the changed files of a list into temporary folders and then installs them as one
// transaction. downloadFiles hands an entry to downloadFile, which remembers the result in
// triedFiles and leaves the work to obtainEntry; there a local copy is tried first, then
// differences, then the whole file. replaceFiles comes afterwards: it checks the locations again,
// asks the application, runs the transaction, writes the settings and saves the result lists.
// Result codes steer the flow: a missing file may be passed over, other failures end the download.
const char* modeWord(bool retranslation) { return retranslation ? "retranslation" : "update"; }

// Code 17 also comes from downloadAndCheck when a file fetched from scratch fails its check, so a
// damaged file is handled like an absent one.
bool isMissingFileResult(int code) { return code == 2 || code == 3 || code == 6 || code == 17 || code == 22; }

// Codes that end an entry at once: cancel, the source or proxy cannot be
// reached, refused the connection or the credentials.
bool isSourceFailureResult(int code) {
    return code == 19 || code == 30 || code == 33 || code == 34 || code == 38 || (code >= 41 && code <= 50);
}

// Names and folders of an entry come from downloaded indexes: the file name is
// one component, the relative path never climbs, and the product location of
// the mode lies inside the host's folders (the retranslation folder holds the
// relative path as it is).
bool entryLocationsSafe(const FileInfo& entry, bool retranslation, CallbackInterface& callbacks, STRING& product) {
    if (!isSafeFileName(entry.fileName) || !isSafeRelativeUrlPath(entry.relativeUrlPath)) return false;
    // product is filled before the mode is looked at, so a caller that gets true can use it in
    // both modes. When the names are refused it keeps the value it was passed with.
    product = callbacks.productFilePath(entry, retranslation);
    if (retranslation) return true;
    return isFolderInside(product, callbacks.updaterSettings().folderVariables);
}

}  // namespace

// Returns 0 when the end of the list is reached, otherwise the code of the first failure that
// cannot be passed over.
int Updater::downloadFiles(UpdateFileList& list) {
    for (size_t index = 0; index < list.entries.size();) {
        // Held as a copy: checkMandatoryFiles may take elements out of the list, and a reference
        // into entries would then dangle.
        const FileInfo entry = list.entries[index];
        if (entry.isIndexDescription() || !entry.isModifiedOrAdded()) {
            ++index;
            continue;
        }
        const int result = downloadFile(entry, list);
        if (result == 0) {
            if (!list.retranslation && entry.isForUpdater() &&
                entry.fileName == callbacks->updaterConfigurationFile().fileName) {
                // The new periods are read from the temporary copy, before it is installed; sites
                // is filled by the same call and dropped here. A failed read keeps the old periods
                // and does not fail the download.
                std::vector<SiteInfo> sites;
                UpdatePeriods periods;
                if (readSitesFile(sites, periods, callbacks->temporaryFilePath(entry) + entry.fileName, false, log))
                    callbacks->setUpdatePeriods(periods);
            }
            ++index;
            continue;
        }
        if (isMissingFileResult(result)) {
            // checkMandatoryFiles decides whether the list can go on without this file. If so, the
            // walk starts over, and entries already obtained are answered with 0 from triedFiles
            // instead of being fetched again.
            if (!checkMandatoryFiles(list, FileInfo(entry))) return result;
            index = 0;  // the list is shorter now
            continue;
        }
        return result;
    }
    return 0;
}

int Updater::downloadFile(const FileInfo& entry, UpdateFileList& list) {
    // The key does not hold the mode, so a file listed for both update and retranslation is
    // obtained once and the second request gets the stored code. Failures are stored as well,
    // which rules out a second attempt.
    const STRING key = entry.relativeUrlPath + entry.fileName;
    const auto found = triedFiles.find(key);
    if (found != triedFiles.end()) {
        if (log)
            log->print("File has already been tried to be downloaded in this session '%s', result '%s'", key.c_str(),
                       resultText(found->second).c_str());
        return found->second;
    }
    const int result = obtainEntry(entry, list);
    triedFiles[key] = result;
    return result;
}

int Updater::obtainEntry(const FileInfo& entry, UpdateFileList& list) {
    const STRING tmp = callbacks->temporaryFilePath(entry);
    Source source;
    const STRING sourceUrl = sources.current(source) ? STRING(displayUrl(source.url.str())) : STRING();

    STRING product;
    // Must come before the folder is created and the inlined body is written, as both use names
    // taken from the index. Code 27 is not a missing-file code, so it stops downloadFiles.
    if (!entryLocationsSafe(entry, list.retranslation, *callbacks, product)) {
        if (log)
            log->print("\tFile refused, its temporary or product location leaves its folder: %s",
                       entry.toString(true).c_str());
        return 27;
    }

    if (!createFolderRecursively(tmp, log)) {
        createFolder(tmp, "temporary folder for file");
        return 1;
    }

    // The body came with the index, so no source is contacted and no route below is needed.
    if (entry.isInlined()) {
        const STRING path = tmp + entry.fileName;
        const int result = LocalFile(path, log).write(entry.inlinedBody);
        if (isSuccessResult(result)) {
            if (log) log->print("\tInlined file has been stored to disk '%s'", path.c_str());
            return 0;
        }
        if (log)
            log->print("\tFailed to store inlined file content to disk '%s', result '%s'", path.c_str(),
                       resultText(result).c_str());
        journal->event(result, path, STRING());
        return result;
    }

    if (reuseLocalCopy(entry, list.signatureChecker, list.retranslation)) return 0;

    const STRING local = product + entry.fileName;
    // Each route: success ends the entry, a source failure ends it with its
    // code, anything else lets the next route try.
    auto routeEnds = [&](int result, int& out) {
        if (isSuccessResult(result)) {
            out = 0;
            return true;
        }
        // For example, a difference that ends with 17 gives false and the next route runs, while
        // 33 gives true, because the other routes would meet the same source.
        if (isSourceFailureResult(result)) {
            reportSourceFailure(result, sourceUrl);
            out = result;
            return true;
        }
        return false;
    };
    int out = 0;
    if (entry.isIndexDescription() &&
        routeEnds(downloadIndexDifference(local, entry, tmp, list.signatureChecker), out))
        return out;
    // An index description takes this route if it carries signature5 or md5, other entries take it
    // regardless.
    if ((!entry.isIndexDescription() || !entry.signature5.empty() || !entry.md5.empty()) &&
        routeEnds(downloadFileDifference(local, entry, tmp, list.signatureChecker), out))
        return out;
    if (entry.isIndexDescription() && !entry.isInlined()) {
        const int result = downloadVxzFile(entry, tmp, list.signatureChecker);
        if (isSuccessResult(result) && log)
            log->print("File '%s' has been got and checked with vxz-file", (tmp + entry.fileName).c_str());
        if (routeEnds(result, out)) return out;
    }

    const int result = downloadAndCheck(entry, tmp, list.signatureChecker);
    if (isSuccessResult(result)) return result;
    STRING relative = entry.relativeUrlPath;
    const int32_t structure = sources.currentUpdateStructure();
    // On a plain source downloadWithRegetting asks for files at the root, so the journal address
    // leaves out the folder: for bases/ and a.dat it ends in a.dat, not bases/a.dat.
    if ((structure == STRUCTURE_PLAIN || structure == STRUCTURE_FORCED_PLAIN) && !entry.primaryIndex) relative = STRING();
    journal->event(result, sourceUrl + relative + entry.fileName, STRING());
    return result;
}

bool Updater::reuseLocalCopy(const FileInfo& entry, SignatureChecker& checker, bool retranslation) {
    // Refusing here sends the primary index on to the download routes of obtainEntry.
    if (entry.primaryIndex) return false;
    const STRING tmp = callbacks->temporaryFilePath(entry);
    const int singleCheck = 0;
    STRING error;
    // Candidates that fail their check leave no trace.
    if (checkFileSignature(tmp + entry.fileName, entry, checker, error, &singleCheck, *callbacks, nullptr)) {
        if (log)
            log->print("\t  Download is not requested, because local file found '%s' in temporary folder '%s'",
                       (tmp + entry.fileName).c_str(), tmp.c_str());
        return true;
    }
    // The other mode's installed copy serves this mode too.
    STRING product;
    // The negated mode makes product the other mode's folder and applies that mode's location rule
    // to it.
    if (!entryLocationsSafe(entry, !retranslation, *callbacks, product)) return false;
    const STRING other = product + entry.fileName;
    error = STRING();
    if (!checkFileSignature(other, entry, checker, error, &singleCheck, *callbacks, nullptr)) return false;
    // The copy goes where replaceFiles later expects newLocation. If copying fails, false lets the
    // entry be downloaded instead.
    if (!isSuccessResult(LocalFile(other, log).copyTo(tmp + entry.fileName))) return false;
    if (log)
        log->print("\t  Download is not requested, because local file found '%s' which is copied to '%s'", other.c_str(),
                   tmp.c_str());
    return true;
}

int Updater::replaceFiles(UpdateFileList& list) {
    const bool retranslation = list.retranslation;
    for (const FileInfo& entry : list.entries) {
        if (entry.change.status == STATUS_UNCHANGED) continue;
        STRING product;
        // transaction.run gets the entries themselves, so their stored locations must equal
        // freshly computed ones. The loop finishes before the transaction is created: a single
        // mismatch means that no file is installed.
        const bool safe = entryLocationsSafe(entry, retranslation, *callbacks, product) &&
                          entry.change.currentLocation == product &&
                          entry.change.newLocation == callbacks->temporaryFilePath(entry);
        if (!safe) {
            if (log)
                log->print("** File refused, its temporary or product location leaves its folder: %s; nothing is "
                           "installed **",
                           entry.toString(true).c_str());
            return 27;
        }
    }
    if (!callbacks->checkDownloadedFiles(list.entries, retranslation)) {
        if (log) log->print("** Check downloaded files by application failed **");
        return 39;
    }
    FileTransaction transaction(callbacks->rollbackFolder(retranslation), *callbacks, *journal, retranslation);
    // The transaction needs to know before it runs whether the bases it replaces were whole.
    transaction.setLocalFilesConsistent(retranslation ? retranslationLocalConsistent : updateLocalConsistent);
    const int result = transaction.run(list.entries);
    if (!isSuccessResult(result)) return result;
    // Settings follow the files, so a failed transaction leaves them alone. A variable that cannot
    // be written is logged and does not change the result, as the files are already installed.
    for (const SettingsVariable& variable : list.settings) {
        const bool written = callbacks->writeUpdateSettings(variable, retranslation);
        if (log)
            log->print(written ? "Variable is written to settings storage: %s"
                               : "Failed to write variable to settings storage: %s",
                       settingsVariableText(variable).c_str());
    }
    saveResultLists(list);
    return 0;
}

// Runs after a successful transaction, which is why a failed save is logged and not returned. The
// flag saved with the entries tells the state before the update.
void Updater::saveResultLists(UpdateFileList& list) {
    const bool retranslation = list.retranslation;
    const bool consistent = retranslation ? retranslationLocalConsistent : updateLocalConsistent;
    if (log)
        log->print("Saving updater configuration (files number %d) in %s mode, local bases were %s before update",
                   static_cast<int>(list.entries.size()), modeWord(retranslation), consistent ? "consistent" : "damaged");
    const bool saved = callbacks->saveRollbackInformation(list.entries, consistent,
                                                          callbacks->rollbackFolder(retranslation), retranslation);
    if (!log) return;
    if (saved) log->print("Result list has been saved in %s mode", modeWord(retranslation));
    else log->printLevel(1, "Failed to save update lists in %s mode", modeWord(retranslation));
}

}  // namespace VXUPD
