/*
 * Turns trace lines, journal events and operation results into log lines, middleware events and
 * console messages. An event gets its level from its code and its message from the result text and
 * up to two arguments, and emit() then passes it to the outputs that its level and the output mode
 * allow. Successful results are written directly, while failed ones go through emit() at level 0.
 * Both classes accept a null log and then leave out the log line.
 */
#include "unixjournal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/results.h"
#include "base/url.h"
#include "frontend/eventclient.h"
#include "frontend/installinfo.h"
#include "options.h"
#include "report.h"

namespace VXUPD {

// The line is formatted into a fixed buffer, which cuts it at kLineMax characters, and handed on
// through "%s" so that percent signs in it are not read as a format again. Restoring errno lets a
// caller trace between a failed call and its look at errno.
void Unix_Log::vprintLevel(int level, const char* format, va_list args) {
    const int savedErrno = errno;
    char line[kLineMax + 1];
    std::vsnprintf(line, sizeof line, format, args);
    if (m_Log) m_Log->write(true, uint32_t(level), "%s", line);
    errno = savedErrno;
}

void Unix_Log::printLevel(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintLevel(level, format, args);
    va_end(args);
}

void Unix_Log::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintLevel(9, format, args);
    va_end(args);
}

// For example, 47 falls in the range 43 to 51 and gives 1, 103 gives 4, and an unlisted code such
// as 39 gives 3. Level 0 is not among the results, so in errors-only mode emit() prints no event
// message on the console.
int Unix_Journal::eventLevel(int code) {
    switch (code) {
        case 103: case 105: case 107: case 108:
            return 4;
        case 17: case 22: case 28: case 29: case 30: case 32: case 33: case 34: case 38: case 41: case 42:
            return 1;
        default:
            return code >= 43 && code <= 51 ? 1 : 3;
    }
}

// Text is cut at 4095 characters here, and the log line is cut again at the shorter limit of
// Unix_Log.
void Unix_Journal::emit(int level, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_Log) m_Log->printLevel(level, "%s", text);
    if (level == 0 || level == 1) EventClient::sendError(level, "%s", text);
    if (outputMode == OUTPUT_NORMAL || (outputMode == OUTPUT_ERRORS_ONLY && level == 0)) consoleLine(text);
}

void Unix_Journal::event(const int& code, const STRING& first, const STRING& second) {
    // These codes end here: they leave no log line, no middleware event and no console text.
    if (code == 104 || code == 110 || code == 112 || code == 114) return;
    const int level = eventLevel(code);
    // Texts may carry a source URL: never its user name and password.
    const std::string firstText = displayUrl(first.str());
    const std::string secondText = displayUrl(second.str());
    std::string message;
    if (code == 100) {
        EventClient::sendTextEvent("basefresh_upd_source", firstText, "url");
        message = resultText(code);
    } else if (code == 103) {
        message = "Downloading file ";
        EventClient::sendTextEvent("basefresh_file_start", firstText, "file_name");
        consoleCurrentFile(firstText);
    } else if (code == 109 || code == 111 || code == 113 || code == 119) {
        message = "=== " + resultText(code);
    } else {
        message = resultText(code);
    }
    // The second text is shown only behind a first one; when the first is empty, the second is
    // dropped.
    if (firstText.empty())
        emit(level, "%s", message.c_str());
    else if (secondText.empty())
        emit(level, "%s '%s'", message.c_str(), firstText.c_str());
    else
        emit(level, "%s '%s' '%s'", message.c_str(), firstText.c_str(), secondText.c_str());
}

// The caller decides what counts as success. A code of 0, or a success other than 10 and 20, uses
// the success format; 10 and 20 show their own result text instead. Thus 35 reads as completed for
// a retranslation but as failed for an update, which does not accept it. Both formats must take
// exactly one string, the product name.
void Unix_Journal::operationResult(int code, bool success, const char* successFormat, const char* failureFormat) {
    const char* product = selectedProduct.name.c_str();
    if (code == 0 || (success && code != 10 && code != 20)) {
        if (m_Log) m_Log->printLevel(3, successFormat, product);
        if (outputMode == OUTPUT_NORMAL) {
            char text[4096];
            std::snprintf(text, sizeof text, successFormat, product);
            consoleLine(text);
        }
    } else if (success) {
        const std::string text = resultText(code);
        if (m_Log) m_Log->printLevel(3, "%s", text.c_str());
        if (outputMode == OUTPUT_NORMAL) consoleLine(text);
    } else {
        emit(0, failureFormat, product);
    }
}

void Unix_Journal::updateResult(const int& code) {
    operationResult(code, code == 0 || code == 10 || code == 20, "Update '%s' completed successfully",
                    "Update '%s' failed");
}

void Unix_Journal::retranslationResult(const int& code) {
    operationResult(code, code == 0 || code == 35 || code == 10 || code == 20,
                    "Retranslation '%s' completed successfully", "Retranslation '%s' failed");
}

// Stricter than the other two: 10 and 20, accepted for an update, count as failures here.
void Unix_Journal::rollbackResult(const int& code) {
    operationResult(code, code == 0, "Rollback '%s' completed successfully", "Rollback '%s' failed");
}

}  // namespace VXUPD
