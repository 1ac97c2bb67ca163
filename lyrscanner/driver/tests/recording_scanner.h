// A scan driver that records what it is told, for the driver's tests.
#ifndef LYRSCANNER_DRIVER_TESTS_RECORDING_SCANNER_H
#define LYRSCANNER_DRIVER_TESTS_RECORDING_SCANNER_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lyrscanner/driver/lyr_scanner.h"

// One onProgress call, with the texts copied so that they outlast the call.
struct Progress {
    std::string name;
    int kind;
    std::string detection;
    int flags;
};

// Each override notes its call. onScanFile and onScanDone then rely on the base class, so the
// filter and the configured actions work as in the plain driver.
class RecordingScanner : public LyrScanner {
public:
    std::vector<std::pair<std::string, std::string>> errors;
    std::vector<std::string> files;  // offered files that passed the filter
    std::vector<std::string> folders;
    std::vector<Progress> progress;
    std::vector<std::pair<std::string, uint32_t>> done;  // path, status
    std::vector<std::string> names;
    // The answer given to every error; false makes the driver end its walk.
    bool errorAnswer = true;
    int sleeps = 0;
    std::function<void()> onSleep;
    // When set, takes the place of the mask filter and can also serve as a hook just before a file
    // is scanned.
    std::function<bool(const char*)> offerAnswer;
    int beats = 0;
    std::function<void()> onBeatHook;

    void onBeat() override {
        ++beats;
        if (onBeatHook) onBeatHook();
    }

    bool onScanError(const char* path, const char* message) override {
        errors.emplace_back(path, message);
        return errorAnswer;
    }
    bool onScanFile(const char* path, uint64_t size, bool isFolder) override {
        bool pass = offerAnswer ? offerAnswer(path) : LyrScanner::onScanFile(path, size, isFolder);
        if (pass) (isFolder ? folders : files).push_back(path);
        return pass;
    }
    void onProgress(const char* name, int kind, const char* detection, int flags) override {
        progress.push_back(Progress{name, kind, detection, flags});
    }
    // Noted before the base class runs the action. The verdict is copied because the driver clears
    // its own for the next object.
    bool onScanDone(const char* path, FileVerdict* verdict) override {
        done.emplace_back(path, verdict->status);
        lastVerdict = *verdict;
        return LyrScanner::onScanDone(path, verdict);
    }
    // Does not wait, so load tests run at once; the hook can change the load or request a stop.
    void sleep() override {
        ++sleeps;
        if (onSleep) onSleep();
    }
    void onVirusName(const char* name) override { names.push_back(name); }

    FileVerdict lastVerdict;
};

#endif
