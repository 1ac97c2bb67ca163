// The interfaces through which the update library talks to its host: the trace
// log, the journal, the callbacks with the folder variables of the settings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/vxstring.h"

namespace VXUPD {

class FileInfo;
// The reader of update indexes, built by the update library core.
class IndexHandler;

// Developer-level trace lines, printf style. The library never relies on a result.
class Log {
public:
    virtual ~Log() = default;
    virtual void print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        = 0;
};

// User-level history: events with a code and two texts, results, replaced and added files.
class JournalInterface {
public:
    virtual ~JournalInterface() = default;
    virtual void event(const int& code, const STRING& first, const STRING& second) = 0;
    virtual void retranslationResult(const int& /*code*/) {}
    virtual void updateResult(const int& /*code*/) {}
    virtual void rollbackResult(const int& /*code*/) {}
    // method 0: replaced in place; 1: the installed file was moved aside to be removed
    // at the next reboot; 2: the host scheduled the replacement for the next reboot.
    virtual void fileReplaced(const FileInfo& /*entry*/, const int& /*method*/, bool /*retranslation*/) {}
    virtual void fileAdded(const FileInfo& /*entry*/, bool /*retranslation*/) {}
};

// Of the host's settings the file layer uses the folder variables, named with
// their '%' delimiters ("%BaseFolder%"), searched first to last.
struct UpdaterSettings {
    STRING temporaryFolder;
    VariableTable folderVariables;
};

class CallbackInterface {
public:
    Log* log;  // may be null

    explicit CallbackInterface(Log* log = nullptr) : log(log) {}
    virtual ~CallbackInterface() = default;

    virtual UpdaterSettings& updaterSettings() = 0;
    virtual bool expandVariable(const STRING& name, STRING& value, bool retranslation);
    virtual void removeFileOnReboot(const STRING& path);
    virtual bool replaceFileOnReboot(const STRING& source, const STRING& destination);
    virtual void switchToSystemContext();
    virtual void switchToUserContext();
    virtual void progress(int percent);

    // Progress accounting: phases 0 list generation, 1 index download, 2 file
    // download, 3 file replacement; the percentage never falls.
    void startPhase(int newPhase, JournalInterface& journal);
    virtual void stepProgress();

    int phase = 0;
    unsigned phaseUnits = 0;
    int listBudget = 7;
    int indexBudget = 20;
    int replaceBudget = 10;
    unsigned currentPercent = 1;
    int grantedPoints = 0;
};

}  // namespace VXUPD
