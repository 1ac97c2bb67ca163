/*
 * Writes one log line for a moved, executed or removed notice, with its names and command passed
 * through printable first; other kinds of notice leave no line.
 */
#include "lyrscanner/console/console_actions.h"

#include "log/lyrlog.h"
#include "text/printable.h"

namespace {
constexpr uint32_t LOG_NOTICE_TYPE = 4;
}

void logActionNotice(LyrLog* log, const ActionNotice& notice) {
    // Both console action classes hand over their log unchecked, so a null log has to stop here.
    if (log == nullptr) return;
    switch (notice.kind) {
    case ActionNotice::MOVED:
        log->write(true, LOG_NOTICE_TYPE, "File %s was moved to %s", printable(notice.path).c_str(),
                   printable(notice.target).c_str());
        break;
    case ActionNotice::EXECUTED:
        log->write(true, LOG_NOTICE_TYPE, "Command %s for file %s was executed with code %d", printable(notice.command).c_str(),
                   printable(notice.path).c_str(), notice.exitCode);
        break;
    case ActionNotice::REMOVED:
        log->write(true, LOG_NOTICE_TYPE, "File %s was removed", printable(notice.path).c_str());
        break;
    default:
        break;
    }
}
