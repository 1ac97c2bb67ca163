// Difference and compressed-file routes of the download stage: an index
// rebuilt from its local copy by a ".dif" beside it on the server, any file
// rebuilt from its local copy by a chain of differences named after the MD5 of
// each step's input, and the compressed twin (".vxz") of an index.
#include <algorithm>
#include <set>
#include <string>

#include "base/localfile.h"
#include "base/results.h"
#include "base/url.h"
#include "unpack/basediff.h"
#include "unpack/vxz.h"
#include "unpack/xmldiff.h"
#include "updater.h"
#include "verify/filechecks.h"

namespace VXUPD {

namespace {

// File names are appended directly to this folder, so the closing slash is needed. Differences and
// half-checked results lie here, apart from the files in tmp that later stages may pick up by
// name.
const char kDifferenceFolder[] = "ForDiff/";
const char kIndexDifferenceSuffix[] = ".dif";
// A chain longer than this is taken for a cycle: no source keeps that many versions.
const size_t kMaxDifferenceRounds = 64;

const int kCheckSingle = 1;  // rebuilt from a file difference
const int kCheckReload = 2;  // rebuilt from an index difference, or unpacked

int removeFile(const STRING& path) { return LocalFile(path, nullptr).remove(); }

// Describes a helper file that is fetched on behalf of an entry. The entry's size, MD5 and
// signature are deliberately not handed on: they belong to the finished file, and a difference or
// packed twin could not match them.
FileInfo auxiliaryEntry(const FileInfo& entry, const STRING& name, const STRING& relativePath, int transferForm) {
    return FileInfo(name, relativePath, entry.type, entry.primaryIndex, transferForm);
}

}  // namespace

// Rebuilds an index in the difference folder and moves it into tmp as the last step. For "a.xml"
// the server's "a.xml.dif" is applied to the local copy, giving "ForDiff/a.xml", which becomes
// "a.xml" in tmp once its signature check has passed. A failure on the way returns the code of the
// failing step, or 27 when the local copy, the difference or the result is unusable, and tmp holds
// no unchecked index from this route.
int Updater::downloadIndexDifference(const STRING& local, const FileInfo& entry, const STRING& tmp,
                                     SignatureChecker& checker) {
    const STRING diffFolder = tmp + kDifferenceFolder;
    if (!createFolderRecursively(diffFolder, log)) {
        createFolder(diffFolder, "index difference folder");
        return 1;
    }
    // The local copy is the base that the difference is applied to, so without it the route ends
    // before anything is downloaded.
    if (!isFileReadable(local)) return 27;

    const STRING diffName = entry.fileName + kIndexDifferenceSuffix;
    const STRING diffPath = diffFolder + diffName;
    // The difference has the same name for every version of the index, so one left by an earlier
    // run may belong to another version. It is deleted first, unlike the chain's differences,
    // whose names are tied to their input and which can be reused.
    int result = removeFile(diffPath);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("File '%s' can not be downloaded with difference for index compression mechanism, failed to "
                       "unlink '%s', result '%s'",
                       local.c_str(), diffPath.c_str(), resultText(result).c_str());
        return result;
    }
    // The entry's own server path is used unchanged because the difference lies beside the index.
    // The source's difference folder matters only to downloadFileDifference.
    result = downloadWithRegetting(auxiliaryEntry(entry, diffName, entry.relativeUrlPath, TRANSFER_DIFFERENCE),
                                   diffFolder, checker);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("File '%s' can not be downloaded with difference for index compression mechanism, result '%s'",
                       local.c_str(), resultText(result).c_str());
        return result;
    }

    // The result takes the index's final name but stays in the difference folder, so an unchecked
    // file cannot be mistaken for the downloaded index.
    const STRING rebuilt = diffFolder + entry.fileName;
    result = removeFile(rebuilt);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to unlink difference apply result file on index '%s', result '%s'", rebuilt.c_str(),
                       resultText(result).c_str());
        return result;
    }
    if (!applyIndexDifference(local, diffPath, rebuilt, log)) {
        if (log)
            log->print("Failed to apply difference on index '%s', difference file '%s', destination '%s'", local.c_str(),
                       diffPath.c_str(), rebuilt.c_str());
        return 27;
    }
    if (log)
        log->print("Difference applies on index '%s', difference '%s', destination '%s'", local.c_str(), diffPath.c_str(),
                   rebuilt.c_str());

    const STRING target = tmp + entry.fileName;
    STRING reason;
    // The result is judged by the original entry, not by the auxiliary one used for the transfer.
    // A rejected file stays in the difference folder until the next run removes it above.
    if (!checkFileSignature(rebuilt, entry, checker, reason, &kCheckReload, *callbacks, log)) {
        if (log) log->print("Difference file has been applied on file '%s', bug signature check failed", target.c_str());
        return 27;
    }
    result = LocalFile(rebuilt, nullptr).moveTo(LocalFile(target, nullptr));
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to apply difference file: unable to move file '%s' to '%s', result '%s'", rebuilt.c_str(),
                       target.c_str(), resultText(result).c_str());
        return result;
    }
    if (log)
        log->print("File '%s' has been downloaded with difference for index file. Validity check passed", target.c_str());
    return 0;
}

// Walks from the local version to the wanted one, one difference per round. If the local file has
// digest A, the difference named after A is applied; when the result does not yet pass the entry's
// check, its own digest B names the next difference, and so on. It returns 0 as soon as a result
// passes, with that file at its final name in tmp.
int Updater::downloadFileDifference(const STRING& local, const FileInfo& entry, const STRING& tmp,
                                    SignatureChecker& checker) {
    if (!isFileReadable(local)) return 27;
    const STRING diffFolder = tmp + kDifferenceFolder;
    if (!createFolderRecursively(diffFolder, log)) {
        createFolder(diffFolder, "folder to download difference files");
        return 1;
    }

    const STRING target = tmp + entry.fileName;
    // Input of the coming round: the local copy first, the previous result afterwards. From the
    // second round on it is the same path as target, so applyFileDifference gets one file as both
    // input and output.
    STRING current = local;
    // Stays false until a difference has been applied, so that an earlier failure does not delete
    // a file at target that this route never wrote.
    bool targetWritten = false;
    // Every name of the chain: a difference leading back to any earlier step
    // would otherwise go round for ever.
    std::set<std::string> chain;
    // A result of an unfinished chain is not the entry's file: it must not be
    // taken for a partial download by the next route.
    auto failChain = [&](int code) {
        if (targetWritten) removeFile(target);
        return code;
    };

    for (;;) {
        // The source is asked for again in every round, so the server path follows the source that
        // is current at that moment.
        Source source;
        if (!sources.current(source)) {
            if (log) log->print("Unable to generate difference file extension, because can not get current source");
            return failChain(9);
        }
        const STRING serverPath = source.differenceFolder + pathOrEmptyIfRoot(entry.relativeUrlPath);
        std::string extension;
        if (!differenceFileExtension(current, extension)) {
            if (log) log->print("Failed to create difference file name for '%s'", current.c_str());
            return failChain(27);
        }
        const STRING diffName = entry.fileName + "." + extension;
        // The name depends on the content of current, so meeting it again means the content has
        // come back. With A leading to B and B back to A, the third round finds A's name in the
        // set and stops before downloading. The size test lets at most 64 differences through; the
        // 65th round is refused.
        if (chain.count(diffName.str()) != 0 || chain.size() >= kMaxDifferenceRounds) {
            if (log)
                log->print("Error: cycling in difference file apply algorithm '%s', the name of difference file does "
                           "not differs from previous one '%s'",
                           diffName.c_str(), current.c_str());
            return failChain(27);
        }
        chain.insert(diffName.str());

        const STRING diffPath = diffFolder + diffName;
        // A difference kept from an earlier run can be reused because its name is bound to its
        // input's digest. One that fails to apply is deleted below, so the cache does not offer it
        // again.
        if (isFileReadable(diffPath)) {
            if (log) log->print("Local difference file found, using difference file from local cache '%s'", diffPath.c_str());
        } else {
            const int result = downloadWithRegetting(
                auxiliaryEntry(entry, diffName, serverPath, TRANSFER_DIFFERENCE), diffFolder, checker);
            if (!isSuccessResult(result)) {
                if (log)
                    log->print("File '%s' can not be downloaded with difference file compression mechanism, result '%s'",
                               local.c_str(), resultText(result).c_str());
                return failChain(result);
            }
        }

        if (!applyFileDifference(current, diffPath, target, log)) {
            if (log)
                log->print("Failed to apply difference on file '%s', difference file '%s', destination '%s'",
                           current.c_str(), diffPath.c_str(), target.c_str());
            // Cut, damaged or made for another file: the next run fetches it afresh.
            removeFile(diffPath);
            return failChain(27);
        }
        targetWritten = true;
        if (log)
            log->print("Difference applies on file '%s', difference '%s', destination '%s'", current.c_str(),
                       diffPath.c_str(), target.c_str());

        STRING reason;
        // A failed check is no error here: it means that the chain has not reached the wanted
        // version yet. The loop is left through this success or through failChain.
        if (checkFileSignature(target, entry, checker, reason, &kCheckSingle, *callbacks, log)) {
            if (log) log->print("File '%s' has been downloaded with difference file. Validity check passed", tmp.c_str());
            return 0;
        }
        if (log)
            log->print("Difference file has been applied on file '%s', trying to download next recursive difference file",
                       local.c_str());
        current = target;
    }
}

// Fetches the packed twin into tmp, unpacks it to the index's name and checks the result against
// the index's entry. The loop runs at most twice, since existed is cleared before a second round
// and never set again.
int Updater::downloadVxzFile(const FileInfo& entry, const STRING& tmp, SignatureChecker& checker) {
    STRING twinRelativePath, twinName;
    makeVxzFileName(entry.relativeUrlPath, entry.fileName, twinRelativePath, twinName);
    const STRING twinPath = tmp + twinName;
    const STRING target = tmp + entry.fileName;
    // Must be read before the loop deletes the twin. It decides whether a failed check earns a
    // second round or ends with 17.
    bool existed = isFileReadable(twinPath);
    // The unpacked file can be no larger than the index says, or than any
    // download of unknown size may be.
    const uint32_t cap = std::min(entry.size >= 0 ? uint32_t(entry.size) : downloadSession.unknownSizeCap,
                                  kVxzDefaultUnpackedCap);
    for (;;) {
        int result = removeFile(twinPath);
        if (!isSuccessResult(result)) {
            if (log) log->print("Failed to unlink vxz-file '%s', result '%s'", twinPath.c_str(), resultText(result).c_str());
            return result;
        }
        result = downloadWithRegetting(auxiliaryEntry(entry, twinName, twinRelativePath, TRANSFER_PACKED), tmp, checker);
        if (!isSuccessResult(result)) return result;
        // Done only after the twin has arrived, so a failed download leaves a file already at
        // target untouched.
        result = removeFile(target);
        if (!isSuccessResult(result)) {
            if (log)
                log->print("Failed to unlink vxz-target file '%s', result '%s'", target.c_str(), resultText(result).c_str());
            return result;
        }
        // For an entry size of 5000 the cap is 5000, unless the general limit is lower; a negative
        // size means unknown and takes the session's cap instead. A failure to unpack ends the
        // route at once, as only a failed check leads to a second round.
        if (!unpackVxzFile(twinPath, target, log, cap)) return 27;

        STRING reason;
        if (checkFileSignature(target, entry, checker, reason, &kCheckReload, *callbacks, log)) return 0;
        if (!existed) {
            // The rejected file must not stay in tmp under the index's name, where it could pass
            // for a download.
            removeFile(target);
            return 17;
        }
        result = removeFile(twinPath);
        if (!isSuccessResult(result)) {
            if (log)
                log->print("Failed to unlink damaged Vxz-file which was downloaded with regetting '%s', result '%s'",
                           twinPath.c_str(), resultText(result).c_str());
            return result;
        }
        if (log)
            log->print("Damaged Vxz-file has downloaded with Regetting on file '%s', trying to download vxz-file from "
                       "scratch",
                       target.c_str());
        existed = false;
    }
}

}  // namespace VXUPD
