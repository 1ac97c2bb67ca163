/*
 * Runs a scan from the console and ties the engine to the terminal report, the log, the list files
 * and the middleware link. init has to come first, as run uses the config and log it stores and
 * the engine it starts; run then empties the list files, announces totals, scans, and turns the
 * statistics into an exit code. During the scan the callbacks pass files and objects on to the
 * middleware, the report and the lists. Periodic work hangs on beatDue: the alarm handler only
 * raises it, and onBeat does the work.
 */
#include "lyrscanner/console/scanner_console.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "enginehost/actions/lyr_actions.h"
#include "ipc/response.h"
#include "log/lyrlog.h"
#include "lyrscanner/config/scanner_config.h"
#include "text/printable.h"

// Raised by init, the alarm handler and onScanFile, lowered by onBeat; sig_atomic_t lets a handler
// write it while normal code reads it.
volatile sig_atomic_t beatDue = 0;
volatile sig_atomic_t scannerTerminated = 0;
volatile sig_atomic_t scannerInterrupted = 0;

namespace {

constexpr uint32_t LOG_ERROR = 0;
constexpr uint32_t LOG_SCAN_ERROR = 1;
constexpr uint32_t LOG_INFO = 3;
constexpr uint32_t LOG_DEBUG = 9;
constexpr size_t FOLDER_BUFFER = 8000;

void onAlarmSignal(int signal) {
    if (signal == SIGALRM) beatDue = 1;
}

int32_t codeOfKind(int kind) {
    if (kind == 0) return LyrScanner_console::CODE_NO_BASES;
    if (kind == 2) return LyrScanner_console::CODE_BAD_BASES;
    return LyrScanner_console::CODE_FAILURE;
}

const char* baseSetName(int32_t variant) {
    if (variant == 1) return "extended";
    if (variant == 2) return "paranoid";
    return "standard";
}

std::string systemText() { return std::strerror(errno); }

}  // namespace

LyrScanner_console::LyrScanner_console() = default;

// The timer stops before the old handler returns: a SIGALRM still to come would end the process
// under the default action. The handler is put back only if init managed to save it.
LyrScanner_console::~LyrScanner_console() {
    ::alarm(0);
    if (alarmHandlerSaved) ::sigaction(SIGALRM, &savedAlarmHandler, nullptr);
    middleware.reset();
}

void LyrScanner_console::init(ScannerConfig* cfg, LyrLog* logger, LyrActions* objectActions,
                              LyrActions* containerActions) {
    config = cfg;
    log = logger;
    // onBeat is what arms the timer, so the first beat must be due without a signal.
    beatDue = 1;
    struct sigaction alarmAction {};
    alarmAction.sa_handler = onAlarmSignal;
    sigemptyset(&alarmAction.sa_mask);
    // Restarted, so the beat never breaks the engine's file reads; a wait for
    // the middleware still sees EINTR and waits again.
    alarmAction.sa_flags = SA_RESTART;
    if (::sigaction(SIGALRM, &alarmAction, &savedAlarmHandler) == 0) alarmHandlerSaved = true;

    report.open(config, log);
    probeMonitorDevice();
    if (!config->middlewareSocket.empty()) connectMiddleware();

    // A reference, so the resolved path below replaces the one in the config, and onVirusName
    // appends to that same file.
    std::string& virusList = config->settings.virusListFile;
    if (!virusList.empty()) {
        virusRecords = 0;
        // Creates the file first, as realpath fails on a missing one. The absolute path then keeps
        // later appends on this file even if the working directory changes.
        openListFile(virusList);
        char resolved[PATH_MAX];
        if (::realpath(virusList.c_str(), resolved) == nullptr)
            throw Error{"Cannot resolve " + virusList + " : " + systemText(), CODE_FAILURE};
        virusList = resolved;
        log->write(true, LOG_INFO, "Generation of viruses list has been started");
        if (!config->quiet) std::printf("Generation of viruses list has been started\n");
    }

    try {
        startEngine(config->settings, objectActions, containerActions);
    } catch (const LyrScanner::Error& error) {
        if (!config->quiet) std::fputc('\r', stderr);
        throw Error{describeScanError(error), codeOfKind(error.kind)};
    }

    std::string folder(FOLDER_BUFFER, '\0');
    // Assigning through c_str drops the rest of the buffer after the terminator. If getcwd fails,
    // currentFolder keeps its former value.
    if (::getcwd(&folder[0], folder.size()) != nullptr) currentFolder = folder.c_str();

    if (!virusList.empty()) {
        log->write(true, LOG_INFO, "Finished, %d records has been saved", virusRecords);
        if (!config->quiet) std::printf("Finished, %d records has been saved\n", virusRecords);
        std::fflush(stdout);
    }
}

// Appends to the file that init emptied. Closing it after each name hands the text to the system
// at once, so names already written do not wait in a buffer.
void LyrScanner_console::onVirusName(const char* name) {
    ++virusRecords;
    FILE* list = std::fopen(config->settings.virusListFile.c_str(), "a");
    if (list == nullptr) return;
    std::fprintf(list, "%s\n", name);
    std::fclose(list);
}

// Returns the rank of the worst result. Engine and action errors are rethrown as this class's own
// error with an exit code attached.
int LyrScanner_console::run() {
    try {
        // The lists are emptied before the scan, so names from an earlier run do not remain, and a
        // list that cannot be created stops the run before a file is scanned.
        openListFile(config->infectedListFile.path);
        openListFile(config->suspiciousListFile.path);
        openListFile(config->warningListFile.path);
        openListFile(config->corruptedListFile.path);

        const LyrBasesInfo& info = basesInfo();
        log->write(true, LOG_INFO, "There are %d records loaded, the latest update %02d-%02d-%04d, using %s bases set",
                   int(info.entries), info.day, info.month, info.year, baseSetName(config->settings.baseSetVariant));
        if (!config->quiet)
            std::printf("There are %d records loaded, the latest update %02d-%02d-%04d\n", int(info.entries), info.day,
                        info.month, info.year);
        std::fflush(stdout);

        printSettings();
        if (connected()) countAndAnnounce();
        // onBeat sends scanner_beat only from here on, after scanner_start has announced the
        // totals.
        starting = false;
        scanEverything();
        if (connected()) sendEvent("scanner_finish", ipc::Struct());
        finishStatistics();
        printSummary();
    } catch (const LyrScanner::Error& error) {
        throw Error{error.detail, codeOfKind(error.kind)};
    } catch (const LyrActions::Error& error) {
        throw Error{error.detail, CODE_FAILURE};
    }
    return rankOf(statistics(), unscannedPaths());
}

// Counts with a plain LyrScanner, so the overrides of this class do not run for the counted files:
// no progress lines and no file events. The choice of paths must match scanEverything, or the
// announced totals would not fit the scan.
void LyrScanner_console::countAndAnnounce() {
    LyrScanner counter;
    counter.setCountingConfig(config->settings);
    if (config->scanPaths.empty() && config->pathListFile.empty()) counter.scanPath(currentFolder.c_str());
    for (const std::string& path : config->scanPaths) counter.scanPath(path.c_str());
    if (!config->pathListFile.empty()) counter.scanListFile(config->pathListFile.c_str());
    const ScanStatistics& counted = counter.statistics();
    ipc::Struct members;
    members["dirs"] = ipc::Value(int(counted.folders));
    members["files"] = ipc::Value(int(counted.files));
    members["total_size"] = ipc::Value(static_cast<long long>(counted.totalBytes));
    sendEvent("scanner_start", members);
}

void LyrScanner_console::scanEverything() {
    if (config->scanPaths.empty() && config->pathListFile.empty()) {
        scanPath(currentFolder.c_str());
        throwOnLinkFailure();
    }
    for (const std::string& path : config->scanPaths) scanPath(path.c_str());
    throwOnLinkFailure();
    if (!config->pathListFile.empty()) {
        scanListFile(config->pathListFile.c_str());
        throwOnLinkFailure();
    }
}

// Ends the run once failureText is filled: the throw leaves scanEverything, so the finish event,
// statistics and summary are skipped.
void LyrScanner_console::throwOnLinkFailure() {
    if (!failureText.empty()) throw Error{failureText, CODE_FAILURE};
}

// The first match wins, so the checks stand in order of weight. With the other counters at 0,
// infected 3 and cured 2 give 25; infected 3 and cured 3 give 5, or 15 if a file was also
// corrupted.
int LyrScanner_console::rankOf(const ScanStatistics& s, int32_t unscanned) {
    if (s.infected != 0 && s.infected != s.cured) return 25;
    if (s.warnings != 0) return 21;
    if (s.suspicious != 0) return 20;
    // A path that was not examined weighs more than what the rest showed,
    // short of a finding that needs the user.
    if (unscanned != 0) return CODE_FAILURE;
    if (s.corrupted != 0) return 15;
    if (s.protectedCount != 0) return 10;
    if (s.cured != 0) return 5;
    return 0;
}

// Works before init too: a missing config counts as not quiet, and a missing log is passed over.
// Quiet mode silences stderr but not the log.
void LyrScanner_console::printError(const std::string& text) {
    if (config == nullptr || !config->quiet) std::fprintf(stderr, "%s\n", text.c_str());
    if (log != nullptr) log->write(true, LOG_ERROR, "%s", text.c_str());
}

void LyrScanner_console::openListFile(const std::string& path) {
    if (path.empty()) return;
    ::unlink(path.c_str());
    // A link planted under the name after the unlink is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // If the unlink failed, the open may have found the old file, so its content is cut here;
    // O_TRUNC is not among the flags.
    if (fd < 0 || ::ftruncate(fd, 0) != 0) {
        // Taken before close, which can change errno.
        const std::string reason = systemText();
        if (fd >= 0) ::close(fd);
        throw Error{"Cannot create " + path + " : " + reason, CODE_FAILURE};
    }
    ::close(fd);
}

void LyrScanner_console::appendListLine(const std::string& listPath, const std::string& path) {
    if (listPath.empty() || path.empty()) return;
    // Opened anew for each line: a link put in the list's place since the
    // start is not followed.
    const int fd = ::open(listPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // After a successful fdopen the stream owns the descriptor and fclose closes it; after a
    // failed one it has to be closed by hand.
    FILE* list = fd < 0 ? nullptr : ::fdopen(fd, "a");
    if (list == nullptr) {
        if (fd >= 0) ::close(fd);
        printError("Error saving to " + listPath + " : " + systemText());
        return;
    }
    // One name a line: a line feed in a name cannot add a line of its own.
    std::fprintf(list, "%s\n", printable(path).c_str());
    std::fclose(list);
}

void LyrScanner_console::printSettings() {
    if (!config->quiet) {
        for (const std::string& file : config->configFiles) {
            std::printf("Config file: %s\n", file.c_str());
            log->write(true, LOG_INFO, "Config file: %s", file.c_str());
        }
        std::fflush(stdout);
    }
    if (config->scanPaths.empty() && config->pathListFile.empty())
        log->write(true, LOG_INFO, "The scan path: %s", printable(currentFolder).c_str());
    if (!config->scanPaths.empty()) {
        std::string joined;
        for (const std::string& path : config->scanPaths) joined += path + " ";
        log->write(true, LOG_INFO, "The scan path: %s", printable(joined).c_str());
    }
    if (!config->pathListFile.empty())
        log->write(true, LOG_INFO, "The file containing the list of files to scan: %s",
                   printable(config->pathListFile).c_str());
    if (config->quiet) log->write(true, LOG_INFO, "Silent mode is on");
}

void LyrScanner_console::printSummary() {
    const ScanStatistics& s = statistics();
    // scanTime is split as seconds: 3725 is written as 01:02:05. speed is divided by 1024, so 2048
    // shows as 2.000.
    log->write(true, LOG_INFO,
               "Scan summary: Files=%d Folders=%d Archives=%d Packed=%d Infected=%d Warnings=%d Suspicios=%d "
               "Cured=%d CureFailed=%d Corrupted=%d Protected=%d Error=%d ScanTime=%.2d:%.2d:%.2d "
               "ScanSpeed=%.3f Kb/s",
               s.files, s.folders, s.archives, s.packed, s.infected, s.warnings, s.suspicious, s.cured, s.cureFailed,
               s.corrupted, s.protectedCount, s.errors, s.scanTime / 3600, (s.scanTime % 3600) / 60, s.scanTime % 60,
               s.speed * (1.0 / 1024));
}

// Expects one reduced status, not raw flags. 0x10 joins the infected list although statusName
// calls it cured, in line with onScanDone, which reports it as 0x4; 0x8, 0x100 and 0x800 go to no
// list.
void LyrScanner_console::listByStatus(const std::string& path, int status) {
    switch (status) {
    case 0x4:
    case 0x10:
    case 0x20:
        appendListLine(config->infectedListFile.path, path);
        break;
    case 0x1020:
        log->write(true, LOG_INFO, "%s: I/O error on cure operation", printable(path).c_str());
        appendListLine(config->infectedListFile.path, path);
        break;
    case 0x80:
        appendListLine(config->suspiciousListFile.path, path);
        break;
    case 0x40:
        appendListLine(config->warningListFile.path, path);
        break;
    case 0x200:
        appendListLine(config->corruptedListFile.path, path);
        break;
    default:
        break;
    }
}

bool LyrScanner_console::onScanFile(const char* path, uint64_t size, bool isFolder) {
    // The answers belong to one file; left standing, a delete answer would carry over to the next.
    cureAnswer = false;
    deleteAnswer = false;
    if (!LyrScanner::onScanFile(path, size, isFolder)) {
        log->write(true, LOG_DEBUG, "The path %s will not be checked", printable(path).c_str());
        return false;
    }
    // Makes the next onBeat act without waiting for the timer.
    beatDue = 1;
    if (isFolder) return true;
    if (connected()) {
        checkCommands();
        ipc::Struct members;
        members["t"] = ipc::Value(long(std::time(nullptr)));
        members["file"] = ipc::Value(std::string(path));
        members["size"] = ipc::Value(static_cast<long long>(size));
        sendEvent("scanner_scan_file", members);
    }
    report.setCurrentObject(path);
    return true;
}

void LyrScanner_console::onProgress(const char* name, int kind, const char* detection, int flags) {
    if (connected()) {
        checkCommands();
        ipc::Struct members;
        members["t"] = ipc::Value(long(std::time(nullptr)));
        members["object"] = ipc::Value(std::string(name));
        members["type"] = ipc::Value(kind);
        members["res"] = ipc::Value(flags);
        // A null detection becomes an empty string, since building a std::string from null is
        // undefined.
        members["virus"] = ipc::Value(std::string(detection != nullptr ? detection : ""));
        sendEvent("scanner_progress", members);
    }
    report.reportVerdict(name, kind, detection != nullptr ? detection : "", uint32_t(flags));
}

void LyrScanner_console::onScanObject(const char* name, int kind, const char* formatName) {
    if (connected()) {
        checkCommands();
        ipc::Struct members;
        members["t"] = ipc::Value(long(std::time(nullptr)));
        members["object"] = ipc::Value(std::string(name));
        members["type"] = ipc::Value(kind);
        members["info"] = ipc::Value(std::string(formatName != nullptr ? formatName : ""));
        sendEvent("scanner_scan_object", members);
    }
    report.reportPacked(name, kind, formatName != nullptr ? formatName : "");
}

bool LyrScanner_console::onScanDone(const char* path, FileVerdict* verdict) {
    const uint32_t objectKind = objectKindOf();
    // The report compares kinds as whole values, so combined bits are reduced to one, archive
    // before packed: both together give KIND_ARCHIVE.
    int kind = int(objectKind);
    if ((objectKind & KIND_ARCHIVE) != 0)
        kind = KIND_ARCHIVE;
    else if ((objectKind & KIND_PACKED) != 0)
        kind = KIND_PACKED;
    // Stays unchanged for the list, while the copy below may become 0x400 for the event. A file of
    // status 0x80 deleted on an answer is sent as 0x400 and still handled as 0x80 by listByStatus.
    const int fileStatus = statusOf(verdict->status);
    if (connected()) {
        int status = fileStatus;
        if (status == 0x80 || status == 0x40) askMiddlewareCure();
        // Status 0 and 0x8 are exempt, so a delete answer does not remove a file without a finding
        // or one already cured.
        if (deleteAnswer && status != 0 && status != 0x8) {
            if (::unlink(path) == 0)
                status = 0x400;
            else
                reportError("Cannot remove " + std::string(path) + " : " + systemText());
        }
        ipc::Struct members;
        members["t"] = ipc::Value(long(std::time(nullptr)));
        members["file"] = ipc::Value(std::string(path));
        members["res"] = ipc::Value(status);
        sendEvent("scanner_scan_done", members);
    }
    report.reportDone(fileStatus == 0x10 ? 0x4 : verdict->status, kind);
    if (!LyrScanner::onScanDone(path, verdict)) return false;
    listByStatus(path, fileStatus);
    return true;
}

bool LyrScanner_console::onScanError(const char* path, const char* message) {
    if (connected()) {
        ipc::Struct members;
        members["t"] = ipc::Value(long(std::time(nullptr)));
        members["file"] = ipc::Value(std::string(path));
        members["error"] = ipc::Value(std::string(message));
        sendEvent("scanner_scan_error", members);
    }
    // Said even when quiet: a path left unscanned is never a silent
    // "nothing found".
    const std::string shownPath = printable(path), shownMessage = printable(message);
    // The progress line is erased and stdout flushed before the text goes to stderr, or the two
    // streams could mix on a shared terminal.
    report.clearLine();
    std::fflush(stdout);
    std::fprintf(stderr, "Error on scanning %s : %s\n", shownPath.c_str(), shownMessage.c_str());
    log->write(true, LOG_SCAN_ERROR, "Error on scanning %s %s", shownPath.c_str(), shownMessage.c_str());
    return true;
}

void LyrScanner_console::sleep() {
    log->write(true, LOG_DEBUG, "Sleeping");
    LyrScanner::sleep();
}

// Costs one flag test when no beat is due, so it can be called often. alarm fires once per call,
// so each beat arms the next one itself.
void LyrScanner_console::onBeat() {
    if (!beatDue) return;
    ::alarm(BEAT_PERIOD_SECONDS);
    report.spin(true);
    if (connected() && !starting) sendMessage(Response(Response::KIND_EVENT, "scanner_beat"));
    beatDue = 0;
}

bool LyrScanner_console::askCure() { return askMiddlewareCure(); }
