/*
 * Each host call becomes a text line in a Recorder that the hosts hold by reference, so it must
 * outlive them. Hosts given the same Recorder share one list, which keeps the order of calls
 * across log, journal and callbacks. The callbacks record first and then, unless a test setting
 * answers instead, pass the call to the base class, so whatever that logs comes after the call's
 * own line.
 */
#include "recordinghosts.h"

#include <cstdarg>

#include "base/fileinfo.h"


namespace updtest {

void Recorder::add(const std::string& line) {
    m_Lines.push_back(line);
    if (m_Echo) {
        std::fprintf(m_Echo, "%s\n", line.c_str());
        // Flushed per line, so the echo keeps what was recorded even if the process is killed
        // right afterwards.
        std::fflush(m_Echo);
    }
}

bool Recorder::contains(const std::string& text) const { return count(text) > 0; }

// Counts matching lines, not occurrences: a line holding the text twice adds 1, and an empty text
// matches every line.
size_t Recorder::count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : m_Lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Quotes inside the text are not escaped.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

void RecordingLog::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and the writing pass keeps
    // the original. For "%d files" with 12 it returns 8.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size passed includes the terminator, for which the string already has room. A formatting
    // error leaves the text empty, but the line "log: " is still recorded.
    if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    m_Recorder.add("log: " + text);
}

void RecordingJournal::event(const int& code, const VXUPD::STRING& first, const VXUPD::STRING& second) {
    m_Recorder.add("journal: event " + std::to_string(code) + " " + quoted(first.str()) + " " +
                   quoted(second.str()));
}

void RecordingJournal::fileReplaced(const VXUPD::FileInfo& entry, const int& method, bool retranslation) {
    m_Recorder.add("journal: fileReplaced " + quoted(entry.fileName.str()) + " " + std::to_string(method) + " " +
                   (retranslation ? "1" : "0"));
}

void RecordingJournal::fileAdded(const VXUPD::FileInfo& entry, bool retranslation) {
    m_Recorder.add("journal: fileAdded " + quoted(entry.fileName.str()) + " " + (retranslation ? "1" : "0"));
}

// A name found in productVariables is answered here without reaching the base class, even when its
// value is empty.
bool RecordingCallbacks::expandVariable(const VXUPD::STRING& name, VXUPD::STRING& value, bool retranslation) {
    m_Recorder.add("callback: expandVariable " + quoted(name.str()) + " " + (retranslation ? "1" : "0"));
    const auto found = productVariables.find(name.str());
    if (found == productVariables.end()) return VXUPD::CallbackInterface::expandVariable(name, value, retranslation);
    value = found->second;
    return true;
}

void RecordingCallbacks::removeFileOnReboot(const VXUPD::STRING& path) {
    m_Recorder.add("callback: removeFileOnReboot " + quoted(path.str()));
    VXUPD::CallbackInterface::removeFileOnReboot(path);
}

bool RecordingCallbacks::replaceFileOnReboot(const VXUPD::STRING& source, const VXUPD::STRING& destination) {
    m_Recorder.add("callback: replaceFileOnReboot " + quoted(source.str()) + " " + quoted(destination.str()));
    // Only the answer is given: the base class is not called and no file is touched.
    if (acceptReplaceOnReboot) return true;
    return VXUPD::CallbackInterface::replaceFileOnReboot(source, destination);
}

void RecordingCallbacks::switchToSystemContext() {
    m_Recorder.add("callback: switchToSystemContext");
    VXUPD::CallbackInterface::switchToSystemContext();
}

void RecordingCallbacks::switchToUserContext() {
    m_Recorder.add("callback: switchToUserContext");
    VXUPD::CallbackInterface::switchToUserContext();
}

void RecordingCallbacks::stepProgress() {
    m_Recorder.add("callback: stepProgress");
    VXUPD::CallbackInterface::stepProgress();
}

// Unlike the other callbacks, this one never calls the base class, and it records nothing unless
// recordProgress is set.
void RecordingCallbacks::progress(int percent) {
    if (recordProgress) m_Recorder.add("callback: progress " + std::to_string(percent));
}

}  // namespace updtest
