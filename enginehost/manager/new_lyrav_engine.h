// NewLyrAvEngine: the engine of the monitor's engine manager and local scan
// server. It carries the cache and backup settings that Init gives, notes
// what the objects of the file being checked ended with, and lets a pending
// cancel or stop end the scan at the engine's next yield point.
#ifndef LYR_MANAGER_NEW_LYRAV_ENGINE_H
#define LYR_MANAGER_NEW_LYRAV_ENGINE_H

#include <cstdint>
#include <string>

#include "wrapper/lyrav_engine.h"

struct ScanResultWire;

class NewLyrAvEngine : public LyrAvEngine {
public:
    NewLyrAvEngine() = default;

    std::string vetDbPath;  // empty: no cache
    int16_t vetDays = 0;
    bool mailFlag = false;
    std::string backupFolder;  // empty: cure without a copy
    uint32_t currentFlags = 0;
    bool objectProtected = false;
    bool objectCorrupted = false;
    bool objectError = false;

    // The call in progress.
    ScanResultWire* currentResult = nullptr;
    std::string currentPath;

    void clearObjectFlags() { objectProtected = objectCorrupted = objectError = false; }

protected:
    void onYield() override;
    void onObjectBegin() override;
    void onObjectDone(const char* name, int flags) override;
    void onObjectEvent(int code, const char* text) override;
    int onCureRequest(const char* objectName, const char* virusName) override;

private:
    void cancelWhenAsked();
};

#endif
