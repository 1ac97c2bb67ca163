// The scan of one object: load wait, checked-file cache, engine, status,
// cache update and the configured action for the status.
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "enginehost/actions/object_actions.h"
#include "enginehost/client/engine_error.h"
#include "lyrscanner/driver/lyr_scanner.h"
#include "lyrscanner/driver/scanner_engine.h"
#include "vet/vetter.h"

namespace {

constexpr uint32_t CURE_FAILED = 0x20;
constexpr uint32_t PROTECTED = 0x100;
constexpr uint32_t CORRUPTED = 0x200;

// The database, its lock file or its shared table may not be used by this
// user (a node of another kind is a configuration fault and ends the run).
bool cacheRefused(const Vet::Error& error, const std::string& dbPath) {
    // lstat does not follow links, so a link at dbPath is no regular file and counts as the
    // configuration fault. A path that cannot be looked at counts as refused.
    if (error.kind != 0) return false;
    struct stat status;
    return ::lstat(dbPath.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

}  // namespace

// Skipping needs both a record and isChecked() false; otherwise the file is scanned. The two flags
// go on to updateCache after the engine has run, so an error clears both first.
int LyrScanner::lookupCache(const char* path, bool* keyed, bool* recordFound) {
    try {
        *recordFound = vetter->lookup(path, *keyed, false);
        return *recordFound && !vetter->isChecked() ? CACHE_SKIP : CACHE_SCAN;
    } catch (const Vet::Error& error) {
        *keyed = false;
        *recordFound = false;
        if (cacheRefused(error, settings->vetterDbFile)) {
            // No cache for the rest of the run, said once; this file is scanned.
            vetter.reset();
            return onScanError(path, Vet::errorText(error).c_str()) ? CACHE_SCAN : CACHE_STOP;
        }
        // What is left of kind 0 here is a database path that is no regular file, which ends the
        // run. The other kinds concern this one file, which is reported and gets no engine scan.
        if (error.kind == 0) throw Error{Vet::errorText(error), 4};
        const char* text = error.kind == 3 ? "Error opening file" : "File reading error";
        return reportUnscanned(path, text) ? CACHE_DONE : CACHE_STOP;
    }
}

// store() and remove() take no path, so they depend on the lookup() made for this same object. An
// infected file without a record changes nothing.
void LyrScanner::updateCache(bool keyed, bool recordFound, bool examinedWhole) {
    if (!vetter || !keyed) return;
    try {
        // A scan cut short by a stop, or one that could not read every entry,
        // proves nothing: never stored as clean.
        if (verdict.status == 0 && examinedWhole && !scanStopRequested) vetter->store();
        else if (recordFound) vetter->remove();
    } catch (const Vet::Error& error) {
        throw Error{Vet::errorText(error), 4};
    }
}

bool LyrScanner::scanObject(const char* path) { return scanObjectAt(path, AT_FDCWD, nullptr); }

// Scans one object, reached by path or, when name is given, by name inside folderFd. With a name
// the caller must already know it to be a regular file, as no lstat is made here. False ends the
// caller's walk.
bool LyrScanner::scanObjectAt(const char* path, int folderFd, const char* name) {
    // The wait comes before the counters, so a stop during it leaves the object uncounted.
    if (settings->maxLoadAvg != 0 && !countingOnly) {
        while (isLoadTooHigh(settings->maxLoadAvg)) {
            sleep();
            if (scanStopRequested) return false;
        }
    }
    // These fields are shared by all objects of the run. Without the reset, the kind left by an
    // archive would choose the wrong action table for the next file.
    verdict.objects.clear();
    verdict.status = 0;
    objectKind = displayKind = KIND_PLAIN;
    entryCorrupted = entryProtected = false;
    currentPath = path;
    ++m_Statistics.files;
    if (countingOnly) return true;

    containerType.clear();
    backupFailed = false;
    // The change is made in the settings themselves, so it also holds for the objects that follow.
    if ((settings->scanFlags & LYRAV_CURE) != 0) {
        settings->scanFlags |= LYRAV_ASK;
        settings->scanFlags &= ~static_cast<uint32_t>(LYRAV_STOP_AT_FIRST);
    }
    mode_t mode = S_IFREG;
    if (name == nullptr) {
        struct stat status;
        if (::lstat(path, &status) != 0) return reportErrno(path);
        mode = status.st_mode;
        if (S_ISREG(mode) && ::access(path, R_OK) != 0) return reportErrno(path);
    } else if (::faccessat(folderFd, name, R_OK, 0) != 0) {
        return reportErrno(path);
    }
    bool regular = S_ISREG(mode);

    bool keyed = false, recordFound = false;
    if (regular && settings->vetterEnabled && vetter) {
        switch (lookupCache(path, &keyed, &recordFound)) {
        case CACHE_SKIP:
            // verdict.status is still 0 here, so a skipped file is passed on without a detection
            // and no action is picked.
            return onScanDone(path, &verdict);
        case CACHE_DONE:
            return true;
        case CACHE_STOP:
            return false;
        default:
            break;
        }
    }

    const int32_t errorsBefore = m_Statistics.errors;
    ScanResult result;
    try {
        // A node that is neither regular nor a device, such as a link, matches no branch and keeps
        // status 0.
        if (regular) {
            verdict.status = engine->scanFile(path, settings->scanFlags, &result);
        } else if (S_ISBLK(mode) || S_ISCHR(mode)) {
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) return reportErrno(path);
            ::close(fd);
            objectKind = displayKind = KIND_DEVICE;
            verdict.status = engine->scanDisk(path, settings->scanFlags, &result);
        }
    } catch (const LyrAVerror& error) {
        throw Error{engineErrorText(error.code()), 5};
    }
    // Returns ahead of updateCache and onScanDone, so neither a record nor an action follows.
    if (backupFailed) return onScanError(path, "Making backup error");

    // A corrupted archive is treated as a plain object, so pickAction takes the object table. A
    // device keeps its kind, by which runAction leaves it alone.
    if ((verdict.status & CORRUPTED) != 0 && objectKind != KIND_DEVICE) objectKind = KIND_PLAIN;
    // Must precede updateCache: the 0x100 set here keeps an archive with a protected entry from
    // being stored as clean.
    if (verdict.status == 0 && entryProtected && (objectKind & KIND_ARCHIVE) != 0) verdict.status = PROTECTED;
    updateCache(keyed, recordFound, !entryCorrupted && m_Statistics.errors == errorsBefore);
    // The cache is settled first, as the action may move or remove the file.
    bool answer = onScanDone(path, &verdict);
    return scanStopRequested ? false : answer;
}

// Returns a pointer into the settings' table, or null for no action. Example: 0x24 reduces to 0x20
// and takes the infected entry, so a failed cure is handled like an infection.
const ActionEntry* LyrScanner::pickAction(uint32_t status) const {
    bool archive = (objectKind & KIND_ARCHIVE) != 0;
    const ActionTable& table = archive ? settings->containerActionTable : settings->objectActionTable;
    switch (statusOf(status)) {
    case 0x8:
        return &table[ACTION_CURED];
    case 0x4:
    case 0x10:
    case 0x20:
    case 0x1020:
        return &table[ACTION_INFECTED];
    case 0x40:
        return &table[ACTION_WARNING];
    case 0x80:
        return &table[ACTION_SUSPICION];
    case 0x200:
        return &table[ACTION_CORRUPTED];
    case 0x100:
        return &table[ACTION_PROTECTED];
    case 0x800:
        return &table[ACTION_ERROR];
    // An archive can have status 0 and still hold an unreadable entry, which entryCorrupted alone
    // tells.
    case 0:
        return archive && entryCorrupted ? &settings->containerActionTable[ACTION_CORRUPTED] : nullptr;
    default:
        return nullptr;
    }
}

bool LyrScanner::onScanDone(const char* path, FileVerdict* fileVerdict) {
    const ActionEntry* entry = pickAction(fileVerdict->status);
    return entry != nullptr ? runAction(path, fileVerdict, *entry) : true;
}

bool LyrScanner::runAction(const char* path, FileVerdict* fileVerdict, const ActionEntry& entry) {
    if (objectKind == KIND_DEVICE) return true;
    // After a failed cure the backup copy is dropped first, even when the action word is empty.
    // Both 0x20 and 0x1020 carry the bit.
    if (!settings->backupFolder.empty() && (statusOf(fileVerdict->status) & CURE_FAILED) != 0 && objectActions != nullptr)
        objectActions->removeUnderBase(settings->backupFolder, path);
    const std::string& word = entry.action;
    bool container = (objectKind & KIND_ARCHIVE) != 0;
    LyrActions* target = container ? containerActions : objectActions;
    if (word.empty() || target == nullptr) return true;
    try {
        // Words are compared without regard to case; an unknown word does nothing and the answer
        // is still true.
        if (strcasecmp(word.c_str(), "Move") == 0) {
            target->move(path, entry.argument, false);
        } else if (strcasecmp(word.c_str(), "MovePath") == 0) {
            target->move(path, entry.argument, true);
        } else if (strcasecmp(word.c_str(), "Remove") == 0) {
            target->remove(path);
        } else if (strcasecmp(word.c_str(), "Exec") == 0) {
            if (auto* containerTarget = dynamic_cast<LyrActions_Container*>(target))
                containerTarget->runCommand(entry.argument, path, *fileVerdict, containerType);
            else if (auto* objectTarget = dynamic_cast<LyrActions_Object*>(target))
                objectTarget->runCommand(entry.argument, path, *fileVerdict, std::string());
        }
    } catch (const LyrActions::Error& error) {
        return onScanError(path, ("Making action error: " + error.message()).c_str());
    }
    return true;
}
