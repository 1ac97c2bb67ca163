#include "base/hostinterfaces.h"

namespace VXUPD {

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

void CallbackInterface::progress(int) {}

void CallbackInterface::startPhase(int newPhase, JournalInterface& journal) {
    progress(static_cast<int>(currentPercent));
    phase = newPhase;
    if (phase == 0) journal.event(118, STRING(), STRING());
    if (phase == 3) journal.event(119, STRING(), STRING());
}

void CallbackInterface::stepProgress() {
    int* budget = nullptr;
    if (phase == 0) {
        if (++phaseUnits % 200 != 0) return;
        budget = &listBudget;
    } else if (phase == 1) {
        budget = &indexBudget;
    } else if (phase == 3) {
        budget = &replaceBudget;
    } else {
        return;
    }
    if (*budget == 0) return;
    --*budget;
    if (currentPercent > 99) return;
    ++currentPercent;
    ++grantedPoints;
    progress(static_cast<int>(currentPercent));
}

}  // namespace VXUPD
