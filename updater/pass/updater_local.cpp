// Enumeration of the installed files of a mode and the size of the update.
#include "base/results.h"
#include "filechecks.h"
#include "updater.h"

namespace VXUPD {

namespace {

// Rebuilds the list of installed files from the indexes in the product folders and verifies the
// files, and works out how many bytes a run is expected to transfer. enumerateLocalFiles parses
// the local primary index, or the application's substitutes when there is none, then the secondary
// indexes, and checks the signature of each listed file. calculateUpdateSize works on two lists
// already filled and stores its sum in the callbacks, starting from the bytes received so far.
const char* modeWord(bool retranslation) { return retranslation ? "retranslation" : "update"; }

// Counted in the download progress: a whole file fetched for the pass.
bool isFetchedWhole(const FileInfo& entry) {
    // A size of -1 means that the size is not known; converted to unsigned it would ruin the sum.
    return !entry.isInlined() && !entry.isIndexDescription() && entry.isModifiedOrAdded() && entry.size != -1;
}

}  // namespace

// True means that the list was built and each file in it passed its check. On false, out must not
// be used as a list of good files: it is empty if an index failed, but already filled if a file
// was damaged or the run was cancelled.
bool Updater::enumerateLocalFiles(std::vector<FileInfo>& out, bool retranslation) {
    const char* mode = modeWord(retranslation);
    if (log) log->print("*** Enumerating local files in %s mode ***", mode);
    out.clear();
    SignatureChecker checker(callbacks->log);
    UpdateFileList list(fileListContext(retranslation), checker, retranslation);

    const FileInfo entry = primaryIndexEntry(false, retranslation);
    const STRING product = callbacks->productFilePath(entry, retranslation);
    if (isFileReadable(product + entry.fileName)) {
        const int result = list.parseIndex(product, entry, 0, true);
        if (!isSuccessResult(result)) {
            if (log)
                log->print("*** Failed to enumerate local files, because can not parse local primary index, error '%s' ***",
                           resultText(result).c_str());
            return false;
        }
    } else {
        // Without a local primary index the application's substitutes take its place. Here they
        // are needed as a complete set: one that is unreadable or cannot be parsed ends the
        // enumeration.
        std::vector<FileInfo> substitutes = callbacks->substitutedIndexes(retranslation);
        if (substitutes.empty()) {
            if (log)
                log->print("*** Failed to enumerate local files, local primary index file does not exist, application "
                           "does not substitute index ***");
            return false;
        }
        if (log) log->print("\tLocal primary index does not exist, trying to enumerate local files from substitute index");
        for (FileInfo& substitute : substitutes) {
            // The original path has to be put back before the variables are expanded and the
            // product folder is asked for.
            if (!substitute.originalLocalPath.empty()) substitute.localPath = substitute.originalLocalPath;
            expandPathVariables(substitute.localPath, *callbacks, retranslation);
            expandPathVariables(substitute.relativeUrlPath, *callbacks, retranslation);
            const STRING folder = callbacks->productFilePath(substitute, retranslation);
            if (!isFileReadable(folder + substitute.fileName)) return false;
            const int result = list.parseIndex(folder, substitute, 0, true);
            if (!isSuccessResult(result)) {
                if (log)
                    log->print("*** Failed to enumerate local files, because can not parse substituted local primary "
                               "index, error '%s' ***",
                               resultText(result).c_str());
                return false;
            }
        }
    }

    const int secondary = downloadSecondaryIndexes(list, true);
    if (!isSuccessResult(secondary)) {
        if (log)
            log->print("*** Failed to enumerate local files, because can not parse local secondary index, error '%s' ***",
                       resultText(secondary).c_str());
        return false;
    }
    // out was cleared above, so the swap moves the entries without copying and leaves list empty;
    // its signature checker is still used below.
    out.swap(list.entries);

    // The first damaged file ends the loop, since one is enough to call the local files
    // inconsistent. Cancelling gives the same false, told apart by the log text.
    for (size_t i = 0; i < out.size(); ++i) {
        callbacks->stepProgress();
        if (callbacks->cancelled()) {
            if (log) log->print("*** Enumerate local files cancelled ***");
            return false;
        }
        const FileInfo& file = out[i];
        const STRING path = callbacks->productFilePath(file, retranslation) + file.fileName;
        STRING error;
        if (!checkLocalFileSignature(path, file, list.signatureChecker, error, log)) {
            if (log)
                log->print("*** Failed to enumerate local files, because file is damaged, '%s' (%s) ***", path.c_str(),
                           error.c_str());
            return false;
        }
    }
    if (log) log->print("*** Enumerating local files in %s mode succeed ***", mode);
    return true;
}

void Updater::calculateUpdateSize(UpdateFileList& updateList, UpdateFileList& retranslationList) {
    // Bytes already received are part of the total, so the expected figure covers the whole run.
    // With 1000 received, an update file of 300, and a retranslation list holding the same file
    // plus another of 200, the sum is 1500.
    uint64_t expected = callbacks->receivedBytes;
    for (const FileInfo& entry : updateList.entries)
        if (isFetchedWhole(entry)) expected += uint64_t(entry.size);
    for (const FileInfo& entry : retranslationList.entries) {
        if (!isFetchedWhole(entry)) continue;
        FileInfo inUpdate;
        if (FileList::find(updateList.entries, entry, inUpdate, retranslationList.retranslation)) {
            if (inUpdate.isModifiedOrAdded()) continue;  // fetched once, counted by the update
            // Unchanged for the update but still wanted by the mirror: the update loop did not
            // count it, so its size is added here.
            if (inUpdate.change.status == STATUS_UNCHANGED && expected != UINT64_MAX) expected += uint64_t(entry.size);
        } else {
            expected += uint64_t(entry.size);
        }
    }
    callbacks->expectedBytes = expected;
    if (log) log->print("Expected update size is %d bytes", static_cast<int>(expected));
}

}  // namespace VXUPD
