// The console scanner's printer: one terminal line kept as the progress line
// of the file being scanned (overwritten in place, a spinner at its end),
// permanent result lines for verdicts, and the tab-separated report lines in
// the scanner's log, all under the display, report and quiet switches.
#ifndef LYRSCANNER_CONSOLE_SCAN_REPORT_H
#define LYRSCANNER_CONSOLE_SCAN_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

class LyrLog;
class ScannerConfig;

class ScanReport {
public:
    ScanReport();

    // Binds the switches and the log; neither is owned.
    void open(ScannerConfig* config, LyrLog* log);
    void clearLine();
    void printLine(const std::string& text, bool transient);
    void spin(bool flush);
    void setCurrentObject(const std::string& path);
    void reportPacked(const std::string& name, int kind, const std::string& formatName);
    void reportVerdict(const std::string& name, int kind, const std::string& detection, uint32_t flags);
    void reportDone(uint32_t flags, int kind);

    static std::string statusName(uint32_t flags);

    // Standard output unless a test puts its own stream in.
    void setOutput(FILE* out) { m_Out = out; }
    int32_t currentColumn() const { return column; }

private:
    bool showProgress() const;
    void write(const std::string& text);
    void logLine(const char* format, const std::string& a, const std::string& b, const std::string* c);

    bool verdictShown = false;
    int32_t spinnerPhase = 0;
    bool lineEnded = false;
    ScannerConfig* config = nullptr;
    LyrLog* log = nullptr;
    std::string currentObject;
    int32_t column = 0;
    FILE* m_Out = stdout;
};

#endif
