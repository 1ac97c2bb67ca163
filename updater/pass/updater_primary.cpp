// The primary index of each mode and the bases date check.
#include <cstdint>

#include "base/dates.h"
#include "base/results.h"
#include "base/url.h"
#include "indexhandler.h"
#include "updater.h"

namespace VXUPD {

namespace {

// Gets the primary index of each mode, parses it into that mode's list and decides by its date
// whether there is anything to update. downloadPrimaryIndex drives the work: it fetches both
// indexes through downloadFile, then calls parsePrimaryIndex, which ends in checkBasesDate. If the
// index is missing on the source, substitutePrimaryIndex lets the application name other indexes
// for the update. The outcome is kept per mode in updateResult, retranslationResult and the two
// done flags, so one mode can finish while the other goes on.
bool isMissingOnSource(int code) { return code == 2 || code == 3 || code == 6; }

// Nothing to do for the mode: up to date, local bases newer, nothing requested.
bool endsMode(int code) { return code == 10 || code == 20 || code == 36; }

}  // namespace

// Returns a reference to a member that is filled on the first call for the mode; an empty fileName
// marks it as not filled yet. Changes made through the reference, such as the status set by
// compare, are therefore seen by later callers.
FileInfo& Updater::primaryIndexEntry(bool compare, bool retranslation) {
    FileInfo& entry = retranslation ? retranslationIndexEntry : updateIndexEntry;
    if (entry.fileName.empty()) {
        entry = callbacks->primaryIndex(retranslation);
        expandPathVariables(entry.localPath, *callbacks, retranslation);
        expandPathVariables(entry.relativeUrlPath, *callbacks, retranslation);
        if (retranslation) {
            // The mirror keeps the source's layout.
            entry.localPath = callbacks->productFolder(true) + pathOrEmptyIfRoot(entry.relativeUrlPath);
            entry.localPath.normalizePath();
        } else if (pathOrEmptyIfRoot(entry.localPath).empty()) {
            // A local path that is empty or just the root names no folder of its own, so the
            // product folder is used.
            entry.localPath = callbacks->productFolder(false);
        }
        entry.change.currentLocation = callbacks->productFilePath(entry, retranslation);
        entry.change.newLocation = callbacks->temporaryFilePath(entry);
        // An index already installed will be replaced, otherwise it is new. This is a first guess
        // from the file's presence; compare refines it once the download is there.
        entry.change.status =
            isFileReadable(entry.change.currentLocation + entry.fileName) ? STATUS_MODIFIED : STATUS_ADDED;
        if (log)
            log->print(retranslation ? "Retranslation primary index information: %s"
                                     : "Update primary index information: %s",
                       entry.toString(true).c_str());
    }
    // Meaningful after the index has been downloaded. If either copy cannot be read the status
    // stays as it was, so a failed read is not mistaken for equality.
    if (compare) {
        Bytes local, downloaded;
        const int localRead = LocalFile(callbacks->productFilePath(entry, retranslation) + entry.fileName, log).read(local);
        const int downloadedRead = LocalFile(callbacks->temporaryFilePath(entry) + entry.fileName, log).read(downloaded);
        if (isSuccessResult(localRead) && isSuccessResult(downloadedRead) && local == downloaded)
            entry.change.status = STATUS_UNCHANGED;
    }
    return entry;
}

// Returns true when the run may go on, which does not mean that both modes succeeded: the caller
// has to look at the result and done flag of each mode. False means that the whole run stops.
bool Updater::downloadPrimaryIndex(UpdateFileList& retranslationList, UpdateFileList& updateList) {
    int result = 0;
    const FileInfo* failed = nullptr;
    if (!updateDone) {
        FileInfo& entry = primaryIndexEntry(false, false);
        if (log)
            log->print("========= Downloading primary index to temporary folder %s for update operation =========",
                       callbacks->temporaryFilePath(entry).c_str());
        result = downloadFile(entry, updateList);
        failed = &entry;
    }
    // Skipped when the update index failed, so result and failed describe the same entry below. If
    // both modes name the same server file, downloadFile answers from its stored results.
    if (!retranslationDone && result == 0) {
        FileInfo& entry = primaryIndexEntry(false, true);
        if (log)
            log->print("========= Downloading primary index to temporary folder %s for retranslation operation "
                       "=========",
                       callbacks->temporaryFilePath(entry).c_str());
        result = downloadFile(entry, retranslationList);
        failed = &entry;
    }
    if (log) log->print("========= Downloading primary index result %s =========", resultText(result).c_str());

    // Code 19 is given to both unfinished modes and ends the run before any substitute is
    // considered.
    if (result == 19) {
        if (!retranslationDone) retranslationResult = 19;
        if (!updateDone) updateResult = 19;
        return false;
    }
    if (result == 0) {
        if (!retranslationDone) {
            const int parsed = parsePrimaryIndex(retranslationList);
            if (endsMode(parsed)) {
                // Having nothing to do ends this mode alone; the update index is still parsed
                // below.
                retranslationResult = parsed;
                retranslationDone = true;
            } else if (parsed != 0) {
                if (log)
                    log->print("Failed to parse primary index in retranslation temporary folder %s",
                               resultText(parsed).c_str());
                retranslationResult = parsed;
                // A broken retranslation index stops the update too, so the code is recorded for
                // both modes.
                if (!updateDone) updateResult = parsed;
                return false;
            }
        }
        if (!updateDone) {
            const int parsed = parsePrimaryIndex(updateList);
            if (endsMode(parsed)) {
                updateResult = parsed;
                updateDone = true;
            } else if (parsed != 0) {
                if (log)
                    log->print("Failed to parse primary index in update temporary folder %s", resultText(parsed).c_str());
                updateResult = parsed;
                return false;
            }
        }
        return true;
    }

    // The code is recorded for both unfinished modes first; the substitution below may clear it
    // for the update. The retranslation has no substitute here and keeps it even when true is
    // returned.
    if (!retranslationDone) retranslationResult = result;
    if (!updateDone) updateResult = result;
    if (log)
        log->print("Primary index not downloaded: %s result = %s", failed ? failed->toString(false).c_str() : "",
                   resultText(result).c_str());
    if (!isMissingOnSource(result)) return false;

    if (!updateDone) {
        // substitutePrimaryIndex answers yes or no, so a refusal is reported with the original
        // download code: if the index was missing with 2, updateResult stays 2.
        const int substituted = substitutePrimaryIndex(updateList) ? 0 : result;
        if (substituted != 0) {
            if (log)
                log->print("Failed to parse substituted index in update temporary folder %s",
                           resultText(substituted).c_str());
            updateResult = substituted;
            return false;
        }
        // The missing-file code recorded above no longer applies once a substitute has taken the
        // index's place.
        if (isMissingOnSource(updateResult)) updateResult = 0;
        if (log) log->print("Substitute update primary index result: %s", resultText(updateResult).c_str());
    }
    return true;
}

int Updater::parsePrimaryIndex(UpdateFileList& list) {
    // Asking with compare set marks the entry unchanged if the downloaded index equals the
    // installed one.
    const FileInfo entry = primaryIndexEntry(true, list.retranslation);
    int result = list.parseIndex(callbacks->temporaryFilePath(entry), entry, 1, false);
    if (isSuccessResult(result)) {
        bool replaced = false;
        // The index joins the list so that it is installed along with the files it describes. This
        // must precede checkBasesDate, which looks for primary indexes in list.entries.
        FileList::addOrReplace(list.entries, entry, entry, replaced, list.retranslation);
        if (log) log->print("Primary index file added to transaction %s", entry.toString(true).c_str());
        result = checkBasesDate(list);
    } else if (log) {
        log->print("Primary index parse error '%s'", resultText(result).c_str());
    }
    return result;
}

// The first primary index with a readable date sets indexVersion. A list without a primary index
// leaves the earlier value.
void Updater::readIndexVersion(UpdateFileList& list) {
    for (const FileInfo& entry : list.entries) {
        if (!entry.primaryIndex) continue;
        indexVersion = getIndexDate(callbacks->temporaryFilePath(entry) + entry.fileName, *callbacks);
        if (!indexVersion.empty()) return;
    }
}

// Returns 0 to go on with the update, 10 when the dates are equal and 20 when the local bases are
// newer. The version is read first, so indexVersion is set even when the comparison is skipped.
int Updater::checkBasesDate(UpdateFileList& list) {
    readIndexVersion(list);
    const bool consistent = list.retranslation ? retranslationLocalConsistent : updateLocalConsistent;
    // Damaged bases need repair whatever their date; comparing would answer 10 for a source of the
    // same date and leave the damage in place.
    if (!consistent) {
        if (log) log->print("Bases date check is not performed, because local files are damaged");
        return 0;
    }
    // For a source chosen by the user, bases of the same or an older date are accepted.
    if (sources.currentIsNotVendor()) {
        if (log) log->print("Bases date check is not performed for user-specified sources");
        return 0;
    }
    for (const FileInfo& entry : list.entries) {
        if (!entry.primaryIndex) continue;
        const STRING localText =
            getIndexDate(callbacks->productFilePath(entry, list.retranslation) + entry.fileName, *callbacks);
        const STRING sourceText = getIndexDate(callbacks->temporaryFilePath(entry) + entry.fileName, *callbacks);
        // The first primary index with both dates decides. With a local value of 2000, a source
        // value of 1999 returns 20, 2000 returns 10 and 2001 returns 0. An index lacking a date is
        // logged and the next one is tried.
        if (!localText.empty() && !sourceText.empty()) {
            // The dates compare as unsigned 32-bit numbers.
            const uint32_t localTime = static_cast<uint32_t>(textToDate(localText));
            const uint32_t sourceTime = static_cast<uint32_t>(textToDate(sourceText));
            if (sourceTime < localTime) {
                if (log)
                    log->print("Nothing to update, date of local update '%s' is newer then update on source '%s'",
                               localText.c_str(), sourceText.c_str());
                return 20;
            }
            if (sourceTime == localTime) {
                if (log) log->print("Nothing to update, date on source is the same as local date '%s'", localText.c_str());
                return 10;
            }
            if (log)
                log->print("Update needed: local update date '%s' is older then update on source '%s'",
                           localText.c_str(), sourceText.c_str());
            return 0;
        }
        if (log)
            log->print("Failed to get date for file '%s', local date '%s', date of downloaded file '%s'",
                       entry.fileName.c_str(), localText.c_str(), sourceText.c_str());
    }
    // Without a pair of dates to compare, the update goes ahead rather than being refused.
    if (log) log->print("Error while checking bases date: can not get date for no primary index");
    return 0;
}

// Downloads, registers and parses the indexes named by the application. False is returned if there
// are none, if a download fails in a way that cannot be passed over, or if one cannot be parsed.
bool Updater::substitutePrimaryIndex(UpdateFileList& list) {
    std::vector<FileInfo> substitutes = callbacks->substitutedIndexes(list.retranslation);
    if (substitutes.empty()) {
        if (log) log->print("Application does not substitute primary index");
        return false;
    }
    for (FileInfo& entry : substitutes) {
        if (!entry.originalLocalPath.empty()) entry.localPath = entry.originalLocalPath;
        expandPathVariables(entry.localPath, *callbacks, list.retranslation);
        expandPathVariables(entry.relativeUrlPath, *callbacks, list.retranslation);
        if (log) log->print("Application substituted index file: %s", entry.toString(false).c_str());
        const int result = downloadFile(entry, list);
        if (result == 2 || result == 3 || result == 6 || result == 17 || result == 22) {
            // A missing or damaged substitute is passed over if checkMandatoryFiles allows it; the
            // remaining ones are still tried.
            if (!checkMandatoryFiles(list, FileInfo(entry))) return false;
            continue;
        }
        if (result != 0) return false;
        const STRING product = callbacks->productFilePath(entry, list.retranslation);
        entry.change.status = isFileReadable(product + entry.fileName) ? STATUS_MODIFIED : STATUS_ADDED;
        // replaceFiles compares both locations with freshly computed ones and refuses the whole
        // list on a difference, so they are set from the same callbacks before the entry is added.
        entry.change.currentLocation = product;
        entry.change.newLocation = callbacks->temporaryFilePath(entry);
        bool replaced = false;
        FileList::addOrReplace(list.entries, entry, entry, replaced, list.retranslation);
        if (log) log->print("Substituted index has been added to file transaction: %s", entry.fileName.c_str());
        const int parsed = list.parseIndex(callbacks->temporaryFilePath(entry), entry, 1, false);
        if (!isSuccessResult(parsed)) {
            if (log) log->print("Substituted index parse error '%s'", resultText(parsed).c_str());
            return false;
        }
    }
    if (log)
        log->print("Force plain structure update source, because substitute index can locate only on plain structure");
    // Set after the substitutes are fetched, so it governs the later downloads.
    // downloadWithRegetting respects the forced value and does not switch a primary index back to
    // the directoried structure.
    sources.setCurrentUpdateStructure(STRUCTURE_FORCED_PLAIN);
    return isSuccessResult(checkBasesDate(list));
}

}  // namespace VXUPD
