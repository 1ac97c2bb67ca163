// Hosts of the update library that write down every call they receive, in
// order, one line per call: "log: LINE", "journal: OPERATION ARGS",
// "callback: OPERATION ARGS". Numbers and flags are bare, texts and entries
// (by file name) are in single quotes.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/hostinterfaces.h"

namespace updtest {

class Recorder {
public:
    // With an echo stream every line is also written there at once.
    explicit Recorder(FILE* echo = nullptr) : m_Echo(echo) {}
    void add(const std::string& line);
    const std::vector<std::string>& lines() const { return m_Lines; }
    void clear() { m_Lines.clear(); }
    // True when some line contains the text.
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;

private:
    FILE* m_Echo;
    std::vector<std::string> m_Lines;
};

std::string quoted(const std::string& text);

class RecordingLog : public VXUPD::Log {
public:
    explicit RecordingLog(Recorder& recorder) : m_Recorder(recorder) {}
    void print(const char* format, ...) override;

private:
    Recorder& m_Recorder;
};

class RecordingJournal : public VXUPD::JournalInterface {
public:
    explicit RecordingJournal(Recorder& recorder) : m_Recorder(recorder) {}
    void event(const int& code, const VXUPD::STRING& first, const VXUPD::STRING& second) override;
    void fileReplaced(const VXUPD::FileInfo& entry, const int& method, bool retranslation) override;
    void fileAdded(const VXUPD::FileInfo& entry, bool retranslation) override;

private:
    Recorder& m_Recorder;
};

// Keeps the defaults of the update program's host (they log "... is not
// implemented") and records each call before it.
class RecordingCallbacks : public VXUPD::CallbackInterface {
public:
    RecordingCallbacks(Recorder& recorder, VXUPD::Log* log) : VXUPD::CallbackInterface(log), m_Recorder(recorder) {}

    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    bool expandVariable(const VXUPD::STRING& name, VXUPD::STRING& value, bool retranslation) override;
    void removeFileOnReboot(const VXUPD::STRING& path) override;
    bool replaceFileOnReboot(const VXUPD::STRING& source, const VXUPD::STRING& destination) override;
    void switchToSystemContext() override;
    void switchToUserContext() override;
    void stepProgress() override;
    void progress(int percent) override;

    VXUPD::UpdaterSettings settings;
    // Answers of expandVariable by bare name; names not here get the default (false).
    std::map<std::string, std::string> productVariables;
    // When set, replaceFileOnReboot answers true instead of the default.
    bool acceptReplaceOnReboot = false;
    bool recordProgress = false;

private:
    Recorder& m_Recorder;
};

}  // namespace updtest
