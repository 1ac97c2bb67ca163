// The scanner's engine adapter: records the objects met inside a file with
// their verdicts, counts them, marks archives and packed objects, allows
// cures after a backup copy, and cancels the engine on a stop request.
#ifndef LYRSCANNER_DRIVER_SCANNER_ENGINE_H
#define LYRSCANNER_DRIVER_SCANNER_ENGINE_H

#include "enginehost/actions/object_actions.h"
#include "wrapper/lyrav_engine.h"

class LyrScanner;

class ScannerAvEngine : public LyrAvEngine {
public:
    explicit ScannerAvEngine(LyrScanner* scanner);
    ~ScannerAvEngine() override;

    // Takes the backup folder of the driver's settings.
    void setBackupFolder();

protected:
    void onYield() override;
    void onObjectBegin() override {}
    void onObjectDone(const char* name, int flags) override;
    void onObjectEvent(int event, const char* text) override;
    int onCureRequest(const char* objectName, const char* detectionName) override;

private:
    // Kind of every progress report: 4 once an archive was met in the file,
    // else 8 once a packed object was, else the kind of the current object.
    int reportingKind() const;
    ObjectVerdict* findObject(const std::string& name);

    LyrScanner* scanner;
    LyrActions_Object backupActions;
};

#endif
