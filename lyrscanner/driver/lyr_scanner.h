// The console scanner's scan driver: turns path arguments, masks and a list
// file into objects, walks folders depth-first with the exclusion,
// inclusion, file-system and link rules, keeps the run's statistics and
// scans each object through the engine adapter, with the checked-file cache
// and the configured actions by status.
//
// The notification operations (onBeat .. onVirusName) are what the console
// front end overrides; a plain driver with setCountingConfig only counts.
#ifndef LYRSCANNER_DRIVER_LYR_SCANNER_H
#define LYRSCANNER_DRIVER_LYR_SCANNER_H

#include <signal.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "enginehost/actions/verdict.h"
#include "lyrscanner/config/scanner_config.h"
#include "wrapper/lyrav_engine.h"

class LyrActions;
class ScannerAvEngine;
namespace Vet {
class Vetter;
}

// Set by the signal handler and the middleware link; read at the
// checkpoints of the walk, the object scan and the engine's yield points.
extern volatile sig_atomic_t scanStopRequested;

struct ScanStatistics {
    int32_t files = 0;
    int32_t folders = 0;
    int32_t infected = 0;
    int32_t archives = 0;
    int32_t packed = 0;
    int32_t cured = 0;
    int32_t cureFailed = 0;
    int32_t protectedCount = 0;
    int32_t errors = 0;
    int32_t warnings = 0;
    int32_t suspicious = 0;
    int32_t corrupted = 0;
    double speed = 0;
    int32_t scanTime = 0;
    uint64_t totalBytes = 0;
};

// Kinds of the current object (objectKind is a set of them).
enum ScanObjectKind : uint32_t { KIND_PLAIN = 2, KIND_ARCHIVE = 4, KIND_PACKED = 8, KIND_DEVICE = 16 };

// The reduction of result flags to one status.
int statusOf(uint32_t flags);

class LyrScanner {
public:
    struct Error {
        std::string detail;
        int kind;
    };

    LyrScanner();
    virtual ~LyrScanner();
    LyrScanner(const LyrScanner&) = delete;
    LyrScanner& operator=(const LyrScanner&) = delete;

    // Loads the bases; throws Error (kind 0 missing, 2 unusable).
    virtual void startEngine(const ScanSettings& settings, LyrActions* objectActions, LyrActions* containerActions);
    virtual void onBeat() {}
    virtual bool askCure() { return true; }
    virtual bool onScanFile(const char* path, uint64_t size, bool isFolder);
    virtual void onProgress(const char* /*name*/, int /*kind*/, const char* /*detection*/, int /*flags*/) {}
    virtual void onScanObject(const char* /*name*/, int /*kind*/, const char* /*formatName*/) {}
    virtual bool onScanDone(const char* path, FileVerdict* verdict);
    virtual bool onScanError(const char* /*path*/, const char* /*message*/) { return true; }
    virtual void sleep();
    virtual void onVirusName(const char* /*name*/) {}

    void setCountingConfig(const ScanSettings& settings);
    bool scanPath(const char* path);
    void scanListFile(const char* listPath);
    bool scanFile(const char* path);
    bool walkDirectory(const char* folder);
    bool isIncluded(const char* path);
    bool isScannableFileSystem(const char* path);
    bool isLoadTooHigh(double limit);
    bool scanObject(const char* path);
    bool runAction(const char* path, FileVerdict* verdict, const ActionEntry& entry);
    void finishStatistics();
    const ScanStatistics& statistics() const { return m_Statistics; }
    // Paths met or named that could not be examined (missing, unreadable,
    // of a type that cannot be scanned): each was reported to onScanError.
    int32_t unscannedPaths() const { return unscanned; }
    const LyrBasesInfo& basesInfo() const;

    static std::string describeScanError(const Error& error);
    static void virusListCallback(const char* name, LyrScanner* scanner);

    // What a test or the front end may read of the current file.
    const std::string& containerTypeOf() const { return containerType; }
    uint32_t objectKindOf() const { return objectKind; }
    const ScanSettings* currentSettings() const { return settings.get(); }

    // The load averages (getloadavg); tests put their own in.
    static int (*loadAverages)(double* values, int count);

private:
    friend class ScannerAvEngine;

    bool reportErrno(const char* path);
    // onScanError for a path that is left unexamined.
    bool reportUnscanned(const char* path, const char* text);
    // The walk works on open folders: an entry is looked at by its name in
    // its folder's descriptor and resolved only when it is a link. An entry
    // on the device of the folder that holds it is on a file system already
    // found scannable.
    bool walkOpenFolder(int fd, const std::string& text, const std::string& real, uint64_t device);
    bool walkEntry(int fd, const char* name, const std::string& text, const std::string& real, uint64_t device);
    bool walkFolderEntry(int folderFd, const char* name, const std::string& resolved, uint64_t size,
                         uint64_t device, uint64_t parentDevice);
    bool walkFileEntry(int folderFd, const char* name, const std::string& resolved, uint64_t size, uint64_t device,
                       uint64_t parentDevice);
    bool isScannableOn(const std::string& path, uint64_t device, uint64_t knownDevice);
    // scanObject of a path, or (name given) of a regular file the walk found
    // as name in the folder open as folderFd.
    bool scanObjectAt(const char* path, int folderFd, const char* name);
    // What the cache says of a file: scan it, skip it as known clean, or
    // the answer of an error report (go on without it, or stop).
    enum CacheAnswer { CACHE_SCAN, CACHE_SKIP, CACHE_DONE, CACHE_STOP };
    int lookupCache(const char* path, bool* keyed, bool* recordFound);
    void updateCache(bool keyed, bool recordFound, bool examinedWhole);
    const ActionEntry* pickAction(uint32_t status) const;

    time_t startTime = 0;
    std::set<std::string> visitedDirs;
    // Whether the read check may go through the walk's folder descriptor: it
    // uses the real ids, and ancestors were searched with the effective ones.
    bool accessByFolder = false;
    LyrActions* containerActions = nullptr;
    LyrActions* objectActions = nullptr;
    std::string currentPath;
    bool entryCorrupted = false;
    bool entryProtected = false;
    FileVerdict verdict;
    std::unique_ptr<ScanSettings> settings;
    ScanStatistics m_Statistics;
    std::unique_ptr<ScannerAvEngine> engine;
    bool backupFailed = false;
    std::unique_ptr<Vet::Vetter> vetter;
    std::string containerType;
    uint32_t objectKind = KIND_PLAIN;
    uint32_t displayKind = KIND_PLAIN;
    std::set<std::string> virusNames;
    bool countingOnly = false;
    int32_t unscanned = 0;
};

#endif
