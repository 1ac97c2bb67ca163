/*
 * Keeps one progress line on the terminal and writes scan results to the terminal and the log.
 * open binds the switches first; setCurrentObject then shows a file, spin animates the end of its
 * line, reportPacked and reportVerdict tell about objects as they turn up, and reportDone closes
 * the file. They share column, the width of the open line, and lineEnded, which tell the next
 * write how much old text to cover. The display switches rule the terminal, the report switches
 * the log.
 */
#include "lyrscanner/console/scan_report.h"

#include "log/lyrlog.h"
#include "lyrscanner/config/scanner_config.h"
#include "lyrscanner/driver/lyr_scanner.h"
#include "text/printable.h"

namespace {

constexpr size_t LINE_WIDTH = 79;
constexpr uint32_t REPORT_TYPE = 4;

// Compares whole values, not bits, so a caller holding combined kind bits has to reduce them to
// one kind first.
bool isContainerKind(int kind) { return kind == KIND_ARCHIVE || kind == KIND_PACKED || kind == KIND_DEVICE; }

}  // namespace

ScanReport::ScanReport() = default;

void ScanReport::open(ScannerConfig* cfg, LyrLog* logger) {
    config = cfg;
    log = logger;
    column = 0;
    spinnerPhase = 0;
    verdictShown = false;
}

bool ScanReport::showProgress() const { return config != nullptr && config->display.showprogress; }

void ScanReport::write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), m_Out); }

void ScanReport::clearLine() {
    // Only a progress line left open on the terminal needs erasing; with
    // progress off or quiet nothing was ever written to erase.
    if (!lineEnded && column > 0 && showProgress() && !config->quiet) {
        write("\r" + std::string(size_t(column), ' ') + "\r");
        std::fflush(m_Out);
    }
    column = 0;
}

// Lines carry names from outside (files, archive entries, detections): they
// are escaped, so no name can end a line early or forge another.
void ScanReport::printLine(const std::string& line, bool transient) {
    if (config == nullptr || config->quiet) return;
    if (transient && !showProgress()) return;
    const int32_t previous = column;
    column = 0;
    if (!lineEnded && showProgress()) write("\r");
    const std::string text = printable(line);
    // A long line keeps its end, where the file name or verdict stands: 100 characters become ~
    // and the last 78, 79 in all.
    const std::string shown = text.size() > LINE_WIDTH ? "~" + text.substr(text.size() - (LINE_WIDTH - 1)) : text;
    write(shown);
    lineEnded = false;
    column += int32_t(shown.size());
    // Spaces cover what is left of a longer old line: after 30 columns, a text of 20 gives rest
    // 10, and column returns to 30 because the cursor stands at the old end.
    const int32_t rest = previous - column;
    if (rest > 0) {
        write(std::string(size_t(rest), ' '));
        column += rest;
    }
    if (transient) {
        // spin steps back one column and overwrites it, so a line that grew gets two spaces: a gap
        // and a place for the spinner.
        if (rest < 0) {
            write("  ");
            column += 2;
        } else if (rest == 1) {
            write(" ");
            column += 1;
        }
        std::fflush(m_Out);
        return;
    }
    write("\n");
    std::fflush(m_Out);
    column = 0;
    lineEnded = true;
}

void ScanReport::spin(bool flush) {
    // showProgress is false without a config, so it has to be tested before quiet is read. Column
    // 0 means no line is open to animate.
    if (!showProgress() || config->quiet || column == 0 || verdictShown) return;
    static const char phases[] = {'-', '\\', '|', '/'};
    const char shown[2] = {'\b', phases[spinnerPhase & 3]};
    std::fwrite(shown, 1, 2, m_Out);
    spinnerPhase = (spinnerPhase + 1) & 3;
    if (flush) std::fflush(m_Out);
}

void ScanReport::setCurrentObject(const std::string& path) {
    // Kept whole, since reportDone names the file again and printLine shortens only its own copy.
    currentObject = path;
    printLine(path, true);
    verdictShown = false;
}

void ScanReport::logLine(const char* format, const std::string& a, const std::string& b, const std::string* c) {
    if (log == nullptr) return;
    if (c != nullptr)
        log->write(true, REPORT_TYPE, format, printable(a).c_str(), printable(b).c_str(), printable(*c).c_str());
    else
        log->write(true, REPORT_TYPE, format, printable(a).c_str(), printable(b).c_str());
}

void ScanReport::reportPacked(const std::string& name, int kind, const std::string& formatName) {
    if (!isContainerKind(kind) || config == nullptr) return;
    const std::string label = kind == KIND_ARCHIVE ? "Archive" : "Packed";
    if (!config->display.showcontainerresultonly) printLine(name + " " + label + " " + formatName, false);
    if (!config->report.showcontainerresultonly) logLine("%s\t%s\t%s", name, label, &formatName);
}

void ScanReport::reportVerdict(const std::string& name, int kind, const std::string& detection, uint32_t flags) {
    if (config == nullptr) return;
    const std::string status = statusName(flags);
    const bool plain = kind == KIND_PLAIN;
    const bool container = isContainerKind(kind);
    if (flags != 0 || config->display.showok) {
        // An object whose result line is switched off still passes over the progress line as
        // transient text; reportDone can then give the file one permanent line.
        const bool result = (plain && !config->display.showobjectresultonly) ||
                            (container && !config->display.showcontainerresultonly);
        printLine(name + " " + status + " " + detection, !result);
    }
    verdictShown = true;
    if (flags != 0 || config->report.showok) {
        if ((plain && !config->report.showobjectresultonly) || (container && !config->report.showcontainerresultonly))
            logLine("%s\t%s\t%s", name, status, &detection);
    }
}

void ScanReport::reportDone(uint32_t flags, int kind) {
    if (config == nullptr) return;
    const std::string status = statusName(flags);
    const bool plain = kind == KIND_PLAIN;
    const bool container = isContainerKind(kind);
    verdictShown = true;
    const bool consoleWanted = flags != 0 || config->display.showok;
    // A finding that reportVerdict already printed is not repeated, and the progress line is
    // erased instead; a file without flags gets its line here when showok is on.
    if (consoleWanted && ((plain && config->display.showobjectresultonly) || flags == 0 ||
                          (container && config->display.showcontainerresultonly)))
        printLine(currentObject + " " + status, false);
    else
        clearLine();
    if (flags != 0 || config->report.showok) {
        if ((plain && config->report.showobjectresultonly) || flags == 0 ||
            (container && config->report.showcontainerresultonly))
            logLine("%s\t%s", currentObject, status, nullptr);
    }
}

std::string ScanReport::statusName(uint32_t flags) {
    switch (statusOf(flags)) {
    case 0x4:
        return "INFECTED";
    case 0x8:
    case 0x10:
        return "CURED";
    case 0x20:
    case 0x1020:
        return "CUREFAILED";
    case 0x40:
        return "WARNING";
    case 0x80:
        return "SUSPICION";
    case 0x100:
        return "PROTECTED";
    case 0x200:
        return "CORRUPTED";
    case 0x800:
        return "ERROR";
    default:
        return "OK";
    }
}
