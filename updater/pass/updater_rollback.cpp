// Rollback of what the last update replaced: the kept copies are checked by
// their MD5 and put back through a file transaction that can itself be undone.
#include <set>
#include <string>

#include "base/digests.h"
#include "base/localfile.h"
#include "base/pathguard.h"
#include "base/results.h"
#include "base/url.h"
#include "files/transaction.h"
#include "updater.h"

namespace VXUPD {

namespace {

std::string base64Text(const Bytes& bytes) {
    const Bytes text = base64EncodeBuffer(bytes.data(), bytes.size());
    return reinterpret_cast<const char*>(text.data());
}

// The path with every run of separators made one, so that paths joined from a
// folder and a relative path compare with the folder listing.
std::string withSingleSeparators(const std::string& path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// progress(percent), then the product's answer to whether it wants to stop.
bool cancelledAt(CallbackInterface& callbacks, int percent) {
    callbacks.progress(percent);
    return callbacks.cancelled();
}

}  // namespace

int Updater::doRollback() {
    if (log) log->print("Rollback started");
    journal->event(113, STRING(), STRING());
    const int result = rollback();
    callbacks->progress(100);
    journal->event(114, STRING(), STRING());
    journal->rollbackResult(result);
    if (log) log->print("Rollback finished, result %s", resultText(result).c_str());
    return result;
}

int Updater::rollback() {
    if (cancelledAt(*callbacks, 20)) return 19;
    int result = prepare();
    if (!isSuccessResult(result)) {
        if (log) log->print("Failed to obtain updater configuration, result %s", resultText(result).c_str());
        return result;
    }
    // A rollback or update cut short is put right before the information is read.
    recoverUnfinishedOperations();
    if (cancelledAt(*callbacks, 30)) return 19;

    FileList information;
    callbacks->readRollbackInformation(information);
    if (information.empty()) {
        if (log) log->print("No reserved files found, nothing to rollback");
        journal->event(21, STRING(), STRING());
        return 21;
    }
    if (cancelledAt(*callbacks, 40)) return 19;

    FileList restore;
    result = checkRollbackFolder(information, restore);
    if (!isSuccessResult(result)) return result;
    if (cancelledAt(*callbacks, 50)) return 19;

    const STRING rollbackFolder = callbacks->rollbackFolder(false);
    const STRING temporaryFolder = callbacks->rollbackTemporaryFolder(false);
    FileTransaction transaction(temporaryFolder, *callbacks, *journal, false);
    const int transactionResult = transaction.run(restore);
    if (!isSuccessResult(transactionResult)) {
        // The transaction has put the product back as it was; the information and
        // the kept copies stay, so the rollback can be run again.
        if (log)
            log->print("Rollback transaction failed, result %s; rollback information and rollback folder '%s' kept",
                       resultText(transactionResult).c_str(), rollbackFolder.c_str());
        return transactionResult;
    }

    callbacks->progress(60);
    callbacks->filesRestored(restore);
    callbacks->progress(70);
    callbacks->removeRollbackInformation();
    if (cancelledAt(*callbacks, 80)) return 0;

    if (cleanFolder(rollbackFolder, log)) {
        if (log) log->print("Updater rollback folder removed with all its content '%s'", rollbackFolder.c_str());
    } else if (log) {
        log->print("Failed to remove updater rollback folder with all its content '%s'", rollbackFolder.c_str());
    }
    if (cancelledAt(*callbacks, 90)) return 0;

    if (cleanFolder(temporaryFolder, log)) {
        if (log) {
            log->print("Updater temporary rollback folder removed with all its content '%s'", temporaryFolder.c_str());
            log->print("Rollback performed succesfully");
        }
    } else if (log) {
        log->print("Failed to remove updater temporary rollback folder with all its content '%s'",
                   temporaryFolder.c_str());
    }
    return 0;
}

int Updater::checkRollbackFolder(std::vector<FileInfo>& information, FileList& restore) {
    const STRING rollbackFolder = callbacks->rollbackFolder(false);
    std::vector<STRING> listed;
    if (!enumerateFolder(rollbackFolder, listed, log, true)) {
        if (log) log->print("Failed to enumerate files in rollback folder");
        journal->event(18, rollbackFolder, STRING());
        return 18;
    }
    std::set<std::string> names;
    for (const STRING& name : listed) names.insert(withSingleSeparators(name.str()));
    restore.clear();
    if (information.empty()) {
        if (log) log->print("There is no files in rollback folder");
        journal->event(21, STRING(), STRING());
        return 21;
    }

    // The information is read back from a file: a name, server path or local
    // folder that leads out of the rollback folder or the product is refused
    // before anything is checked or written.
    std::vector<STRING> localFolders;
    for (const FileInfo& entry : information) {
        STRING local;
        if (!isSafeFileName(entry.fileName) || !isSafeRelativeUrlPath(entry.relativeUrlPath) ||
            !isSafeLocalFolder(entry.localPath, *callbacks, &local, false)) {
            if (log)
                log->print("Unsafe rollback information for file '%s', relative path '%s', local path '%s'",
                           entry.fileName.c_str(), entry.relativeUrlPath.c_str(), entry.localPath.c_str());
            restore.clear();
            return 27;
        }
        localFolders.push_back(local);
    }

    for (size_t i = 0; i < information.size(); ++i) {
        const FileInfo& entry = information[i];
        const STRING copyFolder = rollbackFolder + pathOrEmptyIfRoot(entry.relativeUrlPath);
        const STRING path = copyFolder + entry.fileName;
        if (entry.change.status == STATUS_ADDED) continue;
        if (names.count(withSingleSeparators(path.str())) == 0) {
            if (log) log->print("File in rollback folder is absent '%s'", path.c_str());
            journal->event(21, path, STRING());
            restore.clear();
            return 21;
        }
        if (entry.md5.empty()) {
            if (log)
                log->print("Internal error: for rollback expects files consistent by MD5, but md5 is absent for file '%s'",
                           path.c_str());
            restore.clear();
            return 27;
        }
        Bytes digest;
        if (!calculateFileMd5(path, digest) || digest != entry.md5) {
            if (log)
                log->print("File is damaged in rollback folder '%s', expected md5 is '%s', actual md5 is '%s'",
                           path.c_str(), base64Text(entry.md5).c_str(), base64Text(digest).c_str());
            journal->event(17, path, STRING());
            restore.clear();
            return 17;
        }
        FileInfo restored = entry;
        // A product file that is gone is put back as a new file: there is
        // nothing to replace, and the transaction would refuse the replacement.
        const bool installed = isFileReadable(localFolders[i] + entry.fileName);
        restored.change = ChangeRecord(installed ? STATUS_MODIFIED : STATUS_ADDED, localFolders[i], copyFolder);
        bool replaced = false;
        FileList::addOrReplace(restore, entry, restored, replaced, false);
    }
    return 0;
}

}  // namespace VXUPD
