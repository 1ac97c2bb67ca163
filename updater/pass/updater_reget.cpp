// Resumed downloads: a partial copy left by an earlier attempt is continued,
// a failed resumed attempt is retried from scratch, and a file missing in one
// layout of the source is looked for in the other.
#include <strings.h>

#include "base/localfile.h"
#include "base/results.h"
#include "base/url.h"
#include "updater.h"
#include "verify/filechecks.h"

namespace VXUPD {

namespace {

// Downloads one file from the current source, continuing a partial copy where that is possible,
// and checks the result. downloadAndCheck is the outer loop: checkRegetting judges the copy on
// disk, downloadWithRegetting transfers the file, and a damaged resumed file is removed and
// fetched once more from scratch. Inside downloadWithRegetting one loop retries without the
// partial copy and another changes the folder on the source. The update structure kept in sources
// is shared state: a change made for the primary index applies to the files that follow.
bool startsWithNoCase(const STRING& text, const char* prefix) {
    const size_t length = std::char_traits<char>::length(prefix);
    return text.value().size() >= length && ::strncasecmp(text.c_str(), prefix, length) == 0;
}

// Codes 17 and 22 are left out: looking in another folder is tried for absent files, not for
// damaged ones.
bool isFileMissingResult(int code) { return code == 2 || code == 3 || code == 6; }

// A ".." component would take the file from outside the source's tree.
bool climbs(const STRING& path) {
    const std::string& text = path.value();
    size_t start = 0;
    // The bound includes the end of the text, so a last component without a slash is seen too. In
    // a/../b the second component matches and gives true; a..b is a single component and passes.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Returns the transfer's result without checking the content; that is left to downloadAndCheck.
int Updater::downloadWithRegetting(const FileInfo& entry, const STRING& targetFolder, SignatureChecker& checker) {
    if (!createFolderRecursively(targetFolder, log)) {
        createFolder(targetFolder, "temporary folder to download file");
        return 1;
    }
    // Each primary index starts with the directoried structure again, so a fallback to plain made
    // earlier does not carry over. A forced plain structure is kept.
    if (entry.primaryIndex && sources.currentUpdateStructure() != STRUCTURE_FORCED_PLAIN) {
        if (log) log->print("Try directoried update structure to download primary index file");
        sources.setCurrentUpdateStructure(STRUCTURE_DIRECTORIED);
    }
    const int structure = sources.currentUpdateStructure();
    STRING path = structure == STRUCTURE_PLAIN || structure == STRUCTURE_FORCED_PLAIN ? STRING("/")
                                                                                      : entry.relativeUrlPath;
    journal->event(103, entry.relativeUrlPath + entry.fileName, STRING());

    const STRING target = targetFolder + entry.fileName;
    for (;;) {
        Source source;
        if (!sources.current(source)) return 9;
        const bool viaFacility = startsWithNoCase(source.url, "http:") ||
                                 (source.useProxy && startsWithNoCase(source.url, "ftp:")) ||
                                 source.type == SOURCE_CASTELLAN || source.type == SOURCE_CASTELLAN_MASTER;
        int result = 0;
        for (;;) {
            // Measured before the transfer, as the file grows during it. Zero means that there is
            // nothing to continue, so a failure then is final for this folder.
            const uint32_t size = LocalFile(target, log).size();
            const bool fresh = size == 0;
            result = viaFacility ? getFileByFacility(entry, path, targetFolder, source, checker)
                                 : getFile(entry, path, targetFolder, source);
            if (result == 0) {
                if (!fresh && log)
                    log->print("File downloaded with regetting from position '%d', '%s'", int(size), target.c_str());
                break;
            }
            if (fresh) break;
            // The partial copy may be what made the transfer fail. Once it is gone the next round
            // counts as fresh and ends the loop either way; if it cannot be removed, the
            // transfer's own code is kept.
            if (LocalFile(target, log).remove() != 0) break;
            if (log)
                log->print("Failed to download with regetting. File was deleted and download with no regetting will be "
                           "tried for '%s'",
                           target.c_str());
        }

        if (isSuccessResult(result)) {
            journal->event(104, path + entry.fileName, STRING());
            return result;
        }
        // Another folder is tried for a missing file on a source that is not the vendor's; other
        // failures would not be cured by it.
        if (!isFileMissingResult(result) || source.type == SOURCE_VENDOR) return result;

        const int current = sources.currentUpdateStructure();
        // The primary index decides the layout: found missing in its folder, it is looked for at
        // the root, and the plain structure stays set for the files after it.
        if (current == STRUCTURE_DIRECTORIED && entry.primaryIndex) {
            path = "/";
            if (log)
                log->print("Plain update structure is used, because failed to get file '%s' from directoried structure",
                           entry.fileName.c_str());
            sources.setCurrentUpdateStructure(STRUCTURE_PLAIN);
            continue;
        }
        if (current != STRUCTURE_PLAIN && current != STRUCTURE_FORCED_PLAIN) return result;

        // On a plain source the entry's local folder is the second place to look. The original
        // path is preferred, since localPath may already have its variables expanded.
        STRING alternative = entry.originalLocalPath.empty() ? entry.localPath : entry.originalLocalPath;
        removeVariables(alternative, '%');
        expandPathVariables(alternative, *callbacks);
        // The folder is relative to the source's root, like every server path.
        const size_t start = alternative.value().find_first_not_of("/\\");
        // Leading slashes are cut: /bases/av/ becomes bases/av/, and a path of slashes alone
        // becomes the root.
        alternative = start == std::string::npos ? STRING("/") : STRING(alternative.value().substr(start));
        if (climbs(alternative)) {
            if (log) log->print("Local folder '%s' of file '%s' is not tried on the source: it climbs out of it",
                                alternative.c_str(), entry.fileName.c_str());
            return result;
        }
        // This ends the loop: after one try in the alternative folder the same folder is computed
        // again, equals path, and the missing-file code is returned.
        if (pathOrEmptyIfRoot(alternative) == pathOrEmptyIfRoot(path)) return result;
        path = alternative;
    }
}

// False tells the caller to remove the earlier copy. True with valid unset means continue it or
// start if there is none, and true with valid set means that the file is already complete.
bool Updater::checkRegetting(bool& valid, const STRING& earlierCopy, const FileInfo& entry) {
    valid = false;
    // Without a signature and a size there is nothing to judge a partial copy by, so it is not
    // continued.
    if (entry.signature5.empty() || entry.size == -1) return false;
    const uint32_t size = isFileReadable(earlierCopy) ? LocalFile(earlierCopy, nullptr).size() : 0;
    if (size == 0) return true;
    if (uint64_t(size) > uint64_t(uint32_t(entry.size))) return false;
    // With an expected size of 1000, a copy of 400 bytes is continued, 1200 is rejected and 1000
    // is compared with the signature. A shorter copy that passes checkSignature5File by itself is
    // a signed file of its own, not the beginning of this one, and is rejected.
    if (uint64_t(size) < uint64_t(uint32_t(entry.size))) return !checkSignature5File(earlierCopy);
    valid = compareSignature5(earlierCopy, entry.signature5, log);
    if (valid && log)
        log->print("Regetting check detected that file '%s' is not needs to be downloaded, because valid and consistent",
                   earlierCopy.c_str());
    return valid;
}

int Updater::downloadAndCheck(const FileInfo& entry, const STRING& targetFolder, SignatureChecker& checker) {
    const STRING target = targetFolder + entry.fileName;
    for (;;) {
        bool valid = false;
        const bool keep = checkRegetting(valid, target, entry);
        if (keep && valid) return 0;
        if (!keep) {
            // This is reached for entries without signature5 even if no copy exists, so remove has
            // to report 0 for an absent file or the download would end here.
            const int removed = LocalFile(target, log).remove();
            if (removed != 0) {
                if (log)
                    log->print("Download with regetting failed, can not unlink file '%s', result '%s'", target.c_str(),
                               resultText(removed).c_str());
                return removed;
            }
        }
        // Noted before the transfer: it tells whether damage found later can come from the earlier
        // copy.
        const bool fresh = !isFileReadable(target) || LocalFile(target, nullptr).size() == 0;

        const int result = downloadWithRegetting(entry, targetFolder, checker);
        if (!isSuccessResult(result)) return result;

        STRING reason;
        const int mode = 2;
        if (checkFileSignature(target, entry, checker, reason, &mode, *callbacks, log)) {
            if (log) log->print("File '%s' downloaded with Regetting facility and checked successfully", target.c_str());
            return 0;
        }
        // Nothing old was mixed in, so another attempt is not made. Code 17 lets downloadFiles
        // treat the file as missing.
        if (fresh) {
            if (log) log->print("File '%s' downloaded with Regetting, but is damaged (%s)", target.c_str(), reason.c_str());
            return 17;
        }
        // With the file gone the next round is fresh, so the loop runs at most twice. A failed
        // removal has to end it, or the same damaged copy would be met again.
        const int removed = LocalFile(target, log).remove();
        if (removed != 0) {
            if (log)
                log->print("Failed to remove invalid file '%s' downloaded with regetting, result '%s'", target.c_str(),
                           resultText(removed).c_str());
            return removed;
        }
        if (log)
            log->print("File '%s' downloaded with Regetting, but is damaged (%s), and was removed. Trying download from "
                       "scratch",
                       target.c_str(), reason.c_str());
    }
}

}  // namespace VXUPD
