/*
 * Supplies the default behaviour of the interface between the updater and its host product. Many
 * operations do nothing or answer with a fixed value. The others resolve folders from settings and
 * variables and cache them, obtain the primary index from a signed configuration file with a
 * built-in entry to fall back on, and keep the progress percentage. For progress, startPhase
 * selects the phase, which decides how stepProgress and addDownloadedBytes count.
 */
#include "base/hostinterfaces.h"

#include <ctime>

#include "base/configreader.h"
#include "base/localfile.h"
#include "base/results.h"
#include "base/signature5key.h"
#include "base/url.h"
#include "sign/sign.h"

namespace VXUPD {

void CallbackInterface::filesRestored(const FileList&) {}

bool CallbackInterface::removeRollbackInformation() { return false; }

bool CallbackInterface::readRollbackInformation(FileList&) { return false; }

bool CallbackInterface::writeUpdateSettings(const SettingsVariable&, bool) {
    // log may be null, so it is tested before each use throughout this code.
    if (log) log->print("Write 'UpdateSettings' variable to settings storage is not implemented in this product");
    return false;
}

void CallbackInterface::setUpdatePeriods(const UpdatePeriods&) {}

// The flag is ignored, so both values give the same default index.
FileInfo CallbackInterface::primaryIndex(bool) { return defaultPrimaryIndex(); }

FileInfo CallbackInterface::updaterConfigurationFile() { return defaultUpdaterConfigurationFile(); }

FileInfo CallbackInterface::sitesFile() { return defaultSitesFile(); }

void CallbackInterface::progress(int) {}

bool CallbackInterface::cancelled() { return false; }

bool CallbackInterface::componentsSelected(const FileInfo&, bool) { return false; }

std::vector<FileInfo> CallbackInterface::substitutedIndexes(bool) { return std::vector<FileInfo>(); }

bool CallbackInterface::askProxyCredentials(Credentials&) { return false; }

void CallbackInterface::proxyCredentialsAccepted(const Credentials&) {}

bool CallbackInterface::checkFilesToUpdate(const FileList&) { return true; }

bool CallbackInterface::checkDownloadedFiles(const FileList&, bool) { return true; }

// Answers true although nothing is stored, so success here does not mean that
// readRollbackInformation will find anything.
bool CallbackInterface::saveRollbackInformation(const FileList&, bool, const STRING&, bool) { return true; }

bool CallbackInterface::expandVariable(const STRING&, STRING&, bool) { return false; }

void CallbackInterface::removeFileOnReboot(const STRING&) {}

bool CallbackInterface::replaceFileOnReboot(const STRING& source, const STRING& destination) {
    if (log)
        log->print("Replace file on reboot by product is not implemented '%s' into '%s'", source.c_str(),
                   destination.c_str());
    return false;
}

void CallbackInterface::switchToSystemContext() {
    if (log) log->print("Switch to system context is not implemented");
}

void CallbackInterface::switchToUserContext() {
    if (log) log->print("Switch to user context is not implemented");
}

STRING CallbackInterface::rollbackFolder(bool retranslation) {
    // No separator is added here, so the work folder has to end with one. The rollback folder lies
    // beside temporaryFolder/, not in it, and clearing the temporary files leaves it alone.
    return workFolder() + (retranslation ? "retranslation/rollback/" : "update/rollback/");
}

// Folders.

STRING CallbackInterface::cachedProductFolder(STRING& cache, const char* variable) {
    if (cache.empty()) {
        // When expandVariable does not know the name, the text "%DataFolder%" or the like is put
        // in the cache and left to expandPathVariables. An empty cache means not yet resolved;
        // once filled, later changes of the variable have no effect.
        if (!expandVariable(STRING(variable), cache, false)) cache = STRING(std::string("%") + variable + "%");
        expandPathVariables(cache, *this, false);
    }
    return cache;
}

STRING CallbackInterface::productFolder(bool retranslation) {
    if (!retranslation) return cachedProductFolder(dataFolderCache, "DataFolder");
    // The retranslation folder comes from the settings and has its own cache, so it never mixes
    // with the data folder. A setting changed after the first call is not picked up.
    if (retranslationFolderCache.empty()) {
        retranslationFolderCache = updaterSettings().retranslationFolder;
        expandPathVariables(retranslationFolderCache, *this, true);
    }
    return retranslationFolderCache;
}

STRING CallbackInterface::productFilePath(const FileInfo& entry, bool retranslation) {
    const STRING folder = productFolder(retranslation);
    // Retranslated files are laid out by their relative URL path under one folder, while installed
    // files go where the entry's localPath says. The result is the folder part only:
    // entry.fileName is not appended.
    STRING path = retranslation ? folder + pathOrEmptyIfRoot(entry.relativeUrlPath) : entry.localPath;
    expandPathVariables(path, *this, retranslation);
    return path;
}

STRING CallbackInterface::baseFolder() { return cachedProductFolder(baseFolderCache, "BaseFolder"); }

STRING CallbackInterface::workFolder() {
    if (workFolderCache.empty()) {
        workFolderCache = updaterSettings().temporaryFolder;
        expandPathVariables(workFolderCache, *this, false);
    }
    return workFolderCache;
}

STRING CallbackInterface::temporaryFolder() { return workFolder() + "temporaryFolder/"; }

STRING CallbackInterface::temporaryFilePath(const FileInfo& entry) {
    // The URL layout is repeated below the temporary folder, so files of the same name from
    // different URL folders stay apart. As in productFilePath, the file name is not included.
    STRING path = temporaryFolder() + pathOrEmptyIfRoot(entry.relativeUrlPath);
    expandPathVariables(path, *this, false);
    return path;
}

STRING CallbackInterface::rollbackTemporaryFolder(bool retranslation) {
    return temporaryFolder() + (retranslation ? "retranslation/rollbackTemporary/" : "update/rollbackTemporary/");
}

// The updater configuration file and the built-in entries.

bool CallbackInterface::readXmlConfiguration(FileInfo& entry, const STRING& path) {
    Bytes content;
    const int result = LocalFile(path, log).read(content, updaterSettings().maxXmlConfigurationSize);
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to read XML configuration file '%s', result '%s'", path.c_str(),
                       resultText(result).c_str());
        return false;
    }
    if (content.empty()) {
        if (log) log->print("XML configuration file '%s' is corrupted, file size is %d", path.c_str(), 0);
        return false;
    }
    int32_t signedLength = 0;
    // The size is checked first because the cast to int32_t would otherwise change a larger value.
    // The returned length is then checked against the content, since it becomes the end pointer of
    // the parse below.
    if (content.size() > size_t(INT32_MAX) ||
        checkSignature5Data(content.data(), int32_t(content.size()), &signedLength) != SIGN_OK ||
        signedLength < 0 || size_t(signedLength) > content.size()) {
        if (log) log->print("XML configuration file has wrong signature '%s'", path.c_str());
        return false;
    }
    const char* begin = reinterpret_cast<const char*>(content.data());
    // Only the signed part is parsed: with 1000 bytes read and a signed length of 800, the last
    // 200 never reach the parser.
    return parseUpdaterConfiguration(begin, begin + signedLength, entry, log);
}

FileInfo CallbackInterface::defaultPrimaryIndex() {
    FileInfo entry(STRING(), STRING(), TYPE_INDEX, true);
    entry.relativeUrlPath = STRING();
    const FileInfo configuration = updaterConfigurationFile();
    // Only the file name of the configuration entry is used. The file is looked for in the data
    // folder, not in the entry's own localPath.
    bool fromFile = readXmlConfiguration(entry, productFolder(false) + configuration.fileName);
    // A file that parses but names no index counts as a failure, so that the built-in location is
    // used instead of an empty name.
    if (fromFile && entry.fileName.empty()) {
        if (log) log->print("Updater configuration file names no primary index");
        fromFile = false;
    }
    // Both paths are normalised before pathsSafe so that the check sees the same form that is
    // returned.
    entry.relativeUrlPath.normalizePath();
    entry.localPath.normalizePath();
    if (fromFile && !entry.pathsSafe(*this)) {
        if (log)
            log->print("Primary index location from updater configuration file is refused: %s",
                       entry.toString().c_str());
        fromFile = false;
    }
    if (!fromFile) {
        if (log)
            log->print("Failed to get primary index 'version 1' from updater configuration file, default value is used");
        // A refused or partly parsed file may have left values in entry, so name, URL path and
        // local path are all overwritten together.
        entry.fileName = "master.xml";
        entry.relativeUrlPath = "index";
        entry.localPath = productFolder(false);
        entry.relativeUrlPath.normalizePath();
        entry.localPath.normalizePath();
    }
    if (log) log->print("Using hardcoded primary index 'version 1': %s", entry.toString().c_str());
    return entry;
}

namespace {
FileInfo builtInEntry(const char* name, const STRING& localPath) {
    FileInfo entry(STRING(name), STRING("index"), TYPE_BASE, false);
    // The constructor normalises the URL path but knows nothing of localPath, which therefore has
    // to be normalised after it is assigned.
    entry.localPath = localPath;
    entry.relativeUrlPath.normalizePath();
    entry.localPath.normalizePath();
    return entry;
}
}  // namespace

FileInfo CallbackInterface::defaultUpdaterConfigurationFile() {
    const FileInfo entry = builtInEntry("updcfg.xml", baseFolder());
    if (log) log->print("Using hardcoded updater configuration file 'product line 5': %s", entry.toString().c_str());
    return entry;
}

FileInfo CallbackInterface::defaultSitesFile() { return builtInEntry("sites.xml", baseFolder()); }

// Progress accounting.

void CallbackInterface::startPhase(int newPhase, JournalInterface& journal) {
    progress(static_cast<int>(currentPercent));
    phase = newPhase;
    if (phase == PHASE_LIST) journal.event(118, STRING(), STRING());
    // Zero means not started, so a second index phase keeps the first start time.
    if (phase == PHASE_INDEX && downloadStartTime == 0) downloadStartTime = std::time(nullptr);
    if (phase == PHASE_REPLACE) journal.event(119, STRING(), STRING());
}

void CallbackInterface::stepProgress() {
    int* budget = nullptr;
    if (phase == PHASE_LIST) {
        // In the list phase only every 200th call counts: calls 1 to 199 return here and call 200
        // may add a point. startPhase does not reset the counter.
        if (++phaseUnits % 200 != 0) return;
        budget = &listBudget;
    } else if (phase == PHASE_INDEX) {
        budget = &indexBudget;
    } else if (phase == PHASE_REPLACE) {
        budget = &replaceBudget;
    } else {
        return;
    }
    // Each phase has a limited number of points to give. Once its budget is used up, further steps
    // change nothing, however many files there are.
    if (*budget == 0) return;
    --*budget;
    if (currentPercent > 99) return;
    ++currentPercent;
    ++grantedPoints;
    progress(static_cast<int>(currentPercent));
}

void CallbackInterface::addDownloadedBytes(uint64_t count) {
    // Bytes are counted in every phase, so those received before the download phase are part of
    // the share as soon as it begins.
    receivedBytes += count;
    if (phase != PHASE_DOWNLOAD) return;
    // In 64 bits throughout: the share is a percentage of the expected bytes.
    uint64_t share = 0;
    if (expectedBytes != 0) {
        // Multiplying in floating point avoids overflowing 64 bits. The cap keeps the conversion
        // back defined and the product below small: 1e12 times 100 points is 1e14.
        const long double exact = static_cast<long double>(receivedBytes) * 100.0L / static_cast<long double>(expectedBytes);
        share = exact >= 1e12L ? uint64_t(1e12) : static_cast<uint64_t>(exact);
    }
    const int openPoints = 100 - listBudget - indexBudget - replaceBudget;
    // Negative values are replaced by 0 because the cast would make them huge. With 90 open
    // points, 10 granted and half the bytes received, the result is 50 * 90 / 100 + 10 = 55.
    uint64_t percent = share * uint64_t(openPoints > 0 ? openPoints : 0) / 100 + uint64_t(grantedPoints > 0 ? grantedPoints : 0);
    if (percent == 0) percent = 1;
    if (percent > 98) percent = 99;
    // The percentage never falls, for instance when expectedBytes grows; the old value is then
    // reported again. The limits above keep a computed value between 1 and 99.
    if (percent >= currentPercent) currentPercent = unsigned(percent);
    progress(static_cast<int>(currentPercent));
}

}  // namespace VXUPD
