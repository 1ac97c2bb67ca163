// Secondary indexes of a file list, the date comparison with the local copy
// and the mandatory file check.
#include <algorithm>
#include <cstdint>

#include "base/dates.h"
#include "base/results.h"
#include "indexhandler.h"
#include "updater.h"

namespace VXUPD {

namespace {

// Results after which a secondary index may be skipped if it turns out to be optional. 17, the
// code for a damaged file, counts as missing too; others, such as 19 for a cancelled operation,
// end the whole pass.
bool isMissingFileResult(int code) { return code == 2 || code == 3 || code == 6 || code == 17 || code == 22; }

}  // namespace

// Attaches indexes until the list holds no index description that is still unattached, as a parsed
// index can bring in further ones. In local mode the product's copies are parsed and nothing is
// downloaded. Returns 0 when at least one entry needs a change, 10 when none does, otherwise the
// code of the first failure.
int Updater::downloadSecondaryIndexes(UpdateFileList& list, bool localMode) {
    const bool retranslation = list.retranslation;
    size_t index = 0;
    while (index < list.entries.size()) {
        callbacks->stepProgress();
        const size_t countBefore = list.entries.size();
        // A copy, not a reference: parsing, replacing and erasing below change the vector and
        // would leave a reference dangling.
        const FileInfo entry = list.entries[index];
        // Skipping attached indexes is also what ends the loop, because the scan goes back to the
        // start whenever the list changes size.
        if (!entry.isIndexDescription() || list.isAttached(entry)) {
            ++index;
            continue;
        }
        const STRING temporary = callbacks->temporaryFilePath(entry);
        const STRING product = callbacks->productFilePath(entry, retranslation);
        int parsed = 0;
        if (localMode) {
            parsed = list.parseIndex(product, entry, 0, true);
            if (!isSuccessResult(parsed)) {
                if (log)
                    log->print("\tFailed enumerate local files, because unable to attach secondary update index '%s', "
                               "error '%s'",
                               (temporary + entry.fileName).c_str(), resultText(parsed).c_str());
                return parsed;
            }
        } else if (entry.change.status != STATUS_UNCHANGED) {
            const int result = downloadFile(entry, list);
            if (isSuccessResult(result)) {
                if (compareFileDates(entry, temporary, product, list.signatureChecker, retranslation)) {
                    parsed = list.parseIndex(temporary, entry, 1, false);
                } else {
                    // The local copy stays: the downloaded one is not installed.
                    FileInfo kept = entry;
                    // Marked as unchanged so that the index is not installed and does not count as
                    // a change in the final test. The product's copy is then parsed in place of
                    // the downloaded one.
                    kept.change.status = STATUS_UNCHANGED;
                    bool replaced = false;
                    FileList::addOrReplace(list.entries, entry, kept, replaced, retranslation);
                    parsed = list.parseIndex(product, kept, 1, false);
                }
            } else if (isMissingFileResult(result)) {
                // For an optional file this call has already adjusted the list, and parsed is
                // still 0, so the scan goes on. For a mandatory one the download's own code is
                // returned.
                if (!checkMandatoryFiles(list, FileInfo(entry))) return result;
                if (log)
                    log->print("\tSkipped optional entry while downloading local files '%s'",
                               (temporary + entry.fileName).c_str());
            } else {
                return result;
            }
        } else {
            parsed = list.parseIndex(product, entry, 1, false);
        }
        if (!isSuccessResult(parsed)) {
            if (log)
                log->print("Failed to attach secondary update index '%s', error '%s'", (temporary + entry.fileName).c_str(),
                           resultText(parsed).c_str());
            return parsed;
        }
        // Entries may have been added or removed, so positions are no longer reliable. If entry 2
        // was erased, the former entry 3 now sits at 2, and stepping on to 3 would miss it.
        if (list.entries.size() != countBefore) {
            index = 0;
        } else {
            ++index;
        }
    }
    // An empty list has no changes either and also ends in 10.
    const bool changes = std::any_of(list.entries.begin(), list.entries.end(),
                                     [](const FileInfo& e) { return e.change.status != STATUS_UNCHANGED; });
    if (changes) return 0;
    if (!localMode && log)
        log->print("Secondary index downloaded for %s operation, but there is no files to update",
                   retranslation ? "retranslation" : "update");
    return 10;
}

// Returns true when the downloaded index is to be used and false when the local copy stays. Dates
// matter only for entries that carry neither a signature nor an MD5.
bool Updater::compareFileDates(const FileInfo& entry, const STRING& temporaryFolder, const STRING& productFolder,
                               SignatureChecker&, bool retranslation) {
    if (!entry.signature5.empty() || !entry.md5.empty()) return true;
    const STRING downloaded = getIndexDate(temporaryFolder + entry.fileName, *callbacks);
    const STRING local = getIndexDate(productFolder + entry.fileName, *callbacks);
    // Without both dates there is nothing to compare, and the downloaded file wins.
    if (downloaded.empty() || local.empty()) return true;
    const STRING name = entry.relativeUrlPath + entry.fileName;
    if (downloaded != local) {
        const bool consistent = retranslation ? retranslationLocalConsistent : updateLocalConsistent;
        const uint32_t downloadedTime = static_cast<uint32_t>(textToDate(downloaded));
        const uint32_t localTime = static_cast<uint32_t>(textToDate(local));
        // An older download is refused only if the local set is consistent and the source is a
        // vendor one. With a local date of 20 May and a download of 19 May, such a source leaves
        // the local copy in place, while another source replaces it.
        if (!consistent || sources.currentIsNotVendor() || downloadedTime > localTime) return true;
        if (log)
            log->print("\tDownloaded file date '%s' is NOT newer then local one '%s'. Local file will be used '%s'",
                       downloaded.c_str(), local.c_str(), name.c_str());
        return false;
    }
    if (log)
        log->print("\tDownloaded file date '%s' is the same then local one '%s'. Local file will be used '%s'",
                   downloaded.c_str(), local.c_str(), name.c_str());
    return false;
}

// True means that the operation can go on without the file, and the list has then been adjusted to
// match. False means that the file is mandatory, and the list is left as it was.
bool Updater::checkMandatoryFiles(UpdateFileList& list, const FileInfo& missing) {
    const STRING name = missing.relativeUrlPath + missing.fileName;
    if (!callbacks->componentsSelected(missing, list.retranslation)) {
        if (log) log->print("Error: missing mandatory file '%s'", name.c_str());
        return false;
    }
    if (log) log->print("Warning: missing optional file '%s'", name.c_str());
    // An entry tied to no component is removed alone; otherwise its components are dropped from
    // the list.
    if (missing.components.empty()) {
        const auto found = std::find_if(list.entries.begin(), list.entries.end(),
                                        SameFilePredicate(list.retranslation, missing));
        if (found != list.entries.end()) {
            // Logged before the erase, which invalidates the iterator.
            if (log) log->print("\tOptional file has been removed from download list: %s", found->toString().c_str());
            list.entries.erase(found);
        }
    } else {
        list.dropComponents(missing.components);
    }
    return true;
}

}  // namespace VXUPD
