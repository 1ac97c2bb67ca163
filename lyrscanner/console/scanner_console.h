// lyrscanner's front end on the scan driver: shows the run on the console and
// in the report, keeps the list files and the virus list, ranks the run into
// its exit status, and, when started with a middleware address, reports every
// step there and obeys its stop, pause, continue and cure answers.
#ifndef LYRSCANNER_CONSOLE_SCANNER_CONSOLE_H
#define LYRSCANNER_CONSOLE_SCANNER_CONSOLE_H

#include <signal.h>

#include <cstdint>
#include <string>

#include "ipc/framing.h"
#include "lyrscanner/console/scan_report.h"
#include "lyrscanner/driver/lyr_scanner.h"
#include "net/local_socket.h"

class LyrLog;
class ScannerConfig;
class Response;

// A heart beat is due: set by the alarm, by init and for every accepted file.
extern volatile sig_atomic_t beatDue;
// Set by SIGTERM and SIGINT; a wait for the middleware gives up when set.
extern volatile sig_atomic_t scannerTerminated;
extern volatile sig_atomic_t scannerInterrupted;

// The heart beat's period in seconds.
constexpr unsigned BEAT_PERIOD_SECONDS = 2;

class LyrScanner_console : public LyrScanner {
public:
    struct Error {
        std::string text;
        int32_t code;
    };

    // Exit codes of a failed start or run.
    enum ErrorCode : int32_t { CODE_FAILURE = 30, CODE_NO_BASES = 50, CODE_BAD_BASES = 55 };

    LyrScanner_console();
    ~LyrScanner_console() override;

    void init(ScannerConfig* config, LyrLog* log, LyrActions* objectActions, LyrActions* containerActions);
    // The whole scan; the ranked exit status 0, 5, 10, 15, 20, 21 or 25.
    int run();
    void reportError(const std::string& text);
    void printError(const std::string& text);
    void openListFile(const std::string& path);
    void appendListLine(const std::string& listPath, const std::string& path);
    void printSettings();
    void printSummary();

    void onBeat() override;
    bool askCure() override;
    bool onScanFile(const char* path, uint64_t size, bool isFolder) override;
    void onProgress(const char* name, int kind, const char* detection, int flags) override;
    void onScanObject(const char* name, int kind, const char* formatName) override;
    bool onScanDone(const char* path, FileVerdict* verdict) override;
    bool onScanError(const char* path, const char* message) override;
    void sleep() override;
    void onVirusName(const char* name) override;

    // The middleware link.
    void sendMessage(const Response& message);
    void checkCommands();
    void readCommands();
    void handleCommand(const Response& message);
    bool askMiddlewareCure();

    // The exit code of a run: its worst finding, or 30 when a path could not be
    // examined and nothing needs the user more (infected, warning, suspicious).
    static int rankOf(const ScanStatistics& statistics, int32_t unscanned = 0);

    ScanReport& printer() { return report; }
    bool connected() const { return middleware.get() != nullptr; }

private:
    void connectMiddleware();
    void linkFailure(const std::string& text);
    void throwOnLinkFailure();
    void countAndAnnounce();
    void scanEverything();
    void listByStatus(const std::string& path, int status);
    void sendEvent(const char* name, const ipc::Struct& members);

    ScannerConfig* config = nullptr;
    LyrLog* log = nullptr;
    ScanReport report;
    std::string currentFolder;
    struct sigaction savedAlarmHandler {};
    bool alarmHandlerSaved = false;
    int32_t virusRecords = 0;
    Net::LocalSocketPtr middleware;
    NAHelper frames;
    int32_t lastCommand = 0;
    bool starting = true;
    bool cureAnswer = false;
    bool deleteAnswer = false;
    bool paused = false;
    bool linkStopped = false;
    std::string failureText;
};

#endif
