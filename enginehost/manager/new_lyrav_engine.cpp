/*
 * Ties the engine's callbacks to the CheckFile call in progress: a pending cancel or stop ends the
 * scan, object results become flags, and a cure waits for its backup copy.
 */
#include "new_lyrav_engine.h"

#include "backup_copy.h"
#include "scan_signals.h"
#include "server_local_glue.h"

namespace {
const int RESULT_PROTECTED = 0x100;
const int RESULT_CORRUPTED = 0x200;
const int RESULT_ERROR = 0x800;
const uint32_t OPTION_CURE = 0x4;
const int32_t STATUS_CURE_IO_ERROR = 4;
}  // namespace

// Polled from the callbacks, as the signal handler only sets the flags.
void NewLyrAvEngine::cancelWhenAsked() {
    if (!g_scanCancelRequested && !g_scanStopRequested) return;
    try {
        cancel();
    } catch (const LyrAVerror&) {
    }
}

void NewLyrAvEngine::onYield() { cancelWhenAsked(); }

void NewLyrAvEngine::onObjectBegin() { cancelWhenAsked(); }

void NewLyrAvEngine::onObjectDone(const char*, int flags) {
    if (flags & RESULT_PROTECTED) objectProtected = true;
    if (flags & RESULT_CORRUPTED) objectCorrupted = true;
    if (flags & RESULT_ERROR) objectError = true;
}

void NewLyrAvEngine::onObjectEvent(int code, const char*) {
    if (code == LYRAV_EV_ARCHIVE && currentResult != nullptr) currentResult->archive = 1;
}

int NewLyrAvEngine::onCureRequest(const char*, const char*) {
    if (!(currentFlags & OPTION_CURE)) return 0;
    if (backupFolder.empty()) return 1;
    // Copies currentPath rather than the named object, so for an object inside an archive the
    // whole outer file is saved.
    if (backupBeforeCure(*this, backupFolder, currentPath)) return 1;
    if (currentResult != nullptr) currentResult->status = STATUS_CURE_IO_ERROR;
    return 0;
}
