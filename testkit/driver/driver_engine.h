// The driver's engine: follows the objects of a scan (archive entries and
// unpacked copies inside a file) with the names found in each, so that a
// finding inside a container can be shown under its own name.
#ifndef LYR_DRIVER_DRIVER_ENGINE_H
#define LYR_DRIVER_DRIVER_ENGINE_H

#include <functional>
#include <string>
#include <vector>

#include "wrapper/lyrav_engine.h"

struct ObjectFindings {
    std::string name;
    std::vector<std::string> infected, cured, warnings, suspicious;
    std::vector<std::string> containers;  // archivers and packers recognised

    bool foundSomething() const {
        return !infected.empty() || !cured.empty() || !warnings.empty() || !suspicious.empty();
    }
};

class DriverEngine : public LyrAvEngine {
public:
    // Called for every object inside the scanned one that had a finding.
    std::function<void(const ObjectFindings&)> onInnerFinding;
    // Archivers and packers met during the current scan.
    std::vector<std::string> containers;
    // An object inside the scanned one was announced but not examined (an
    // archive entry its archiver could not take out: protected, or in a form
    // it does not support).
    bool innerUnexamined = false;

    void startScan() {
        m_Open.clear();
        containers.clear();
        innerUnexamined = false;
    }

protected:
    void onObjectBegin() override;
    void onObjectEvent(int code, const char* text) override;
    void onObjectDone(const char* name, int flags) override;

private:
    std::vector<ObjectFindings> m_Open;
};

#endif
