#pragma once
// lyrkit_upd: a host of the update library for tests. Trace lines go to stderr;
// every stdout line is a keyword, a blank and fields joined by "|". Command
// files register their commands with a static KitCommand object.
//
// Exit codes: 0 success, 1 failure, 2 usage (unknown command, bad argument, an
// unknown key in a settings file).

#include <string>
#include <vector>

#include "base/hostinterfaces.h"

namespace updkit {

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct KitCommand {
    KitCommand(const char* name, const char* usage, CommandFunction run);
};

struct CommandEntry {
    std::string name;
    std::string usage;
    CommandFunction run;
};

const std::vector<CommandEntry>& commandTable();
const CommandEntry* findCommand(const std::string& name);
int usageError(const std::string& message);

// "KEYWORD f1|f2|..." and a line end on stdout.
void printLine(const std::string& keyword, const std::vector<std::string>& fields);
std::string joinFields(const std::vector<std::string>& fields);

// Trace lines to stderr, one per call.
class KitLog : public VXUPD::Log {
public:
    void print(const char* format, ...) override;
};

// "journal event CODE|T1|T2", "journal update N", "journal retranslation N",
// "journal rollback N", "journal replaced NAME|MANNER", "journal added NAME".
class KitJournal : public VXUPD::JournalInterface {
public:
    void event(const int& code, const VXUPD::STRING& first, const VXUPD::STRING& second) override;
    void retranslationResult(const int& code) override;
    void updateResult(const int& code) override;
    void rollbackResult(const int& code) override;
    void fileReplaced(const VXUPD::FileInfo& entry, const int& manner, bool retranslation) override;
    void fileAdded(const VXUPD::FileInfo& entry, bool retranslation) override;
};

// The host: its settings record, "progress P" for every progress call.
class KitCallbacks : public VXUPD::CallbackInterface {
public:
    explicit KitCallbacks(VXUPD::Log* log) : VXUPD::CallbackInterface(log), settings(log) {}

    VXUPD::UpdaterSettings& updaterSettings() override { return settings; }
    void progress(int percent) override;

    VXUPD::UpdaterSettings settings;
};

// Reads a SETTINGS file of "field=value" lines into settings (built afresh with
// the file's installationIdentifier, application and buildIdentifier, by default
// 0, 0 and ""). Blank lines and lines starting with '#' are skipped. Flags are
// 0 or 1, object triples "1,0,0", lists joined with ","; repeatable keys:
//   folderVariable=%Name%=value   source=TYPE,PROXY,URL,DIFF
//   authorization=TYPE,FLAG       retranslationFilter.applications=NAME=a,b
// proxyCredentials=user:password. Returns 0, 1 (unreadable file) or 2 (an
// unknown key or a bad value, with a message on stderr).
int readSettingsFile(const std::string& path, VXUPD::UpdaterSettings& settings, VXUPD::Log* log);

// "TYPE,PROXY,URL,DIFF" as one source (the URL may hold commas: DIFF follows the last one).
bool parseSourceSpec(const std::string& spec, int& type, bool& useProxy, std::string& url, std::string& difference);

// The process-wide kit objects, built on first use.
KitLog& kitLog();
KitJournal& kitJournal();

}  // namespace updkit
