/*
 * Holds what the commands share: the command table, the settings file reader, and the log, journal
 * and callback objects that turn library calls into text. KitCommand objects fill the table during
 * static initialization, and findCommand searches it once main runs. readSettingsFile goes over
 * the lines twice, first for the identifiers the settings constructor needs, then through
 * applySetting for the rest. Trace text goes to stderr, while journal and progress lines go
 * through printLine to stdout, so a test can read the two apart.
 */
#include "updkit.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace updkit {

namespace {

// Local static, so the table exists as soon as the first KitCommand constructor asks for it,
// whatever the order in which source files are initialized.
std::vector<CommandEntry>& table() {
    static std::vector<CommandEntry> entries;
    return entries;
}

// The whole text must be a number within low..high; on failure out keeps its value. Base 0 lets
// the prefix choose the notation: "16", "0x10" and "020" all give 16.
bool parseLong(const std::string& text, long long low, long long high, long long& out) {
    // strtoll would turn an empty text into 0 with nothing left over, which the checks below would
    // accept.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

bool parseInt(const std::string& text, int& out) {
    long long value = 0;
    // The int limits make the cast below lossless.
    if (!parseLong(text, INT_MIN, INT_MAX, value)) return false;
    out = int(value);
    return true;
}

bool parseFlag(const std::string& text, bool& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

// An empty text gives an empty list, not one empty item. Otherwise empty items are kept: "a,,b"
// gives three and "a," gives two, which matters to callers that check the number of parts.
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The order is bases, urgentPatchesOnly, patches, so "1,0,0" switches on bases alone. The flags go
// into a local object first, so a bad one leaves out unchanged.
bool parseObjects(const std::string& text, VXUPD::UpdateObjects& out) {
    const std::vector<std::string> flags = splitComma(text);
    if (flags.size() != 3) return false;
    VXUPD::UpdateObjects objects;
    if (!parseFlag(flags[0], objects.bases) || !parseFlag(flags[1], objects.urgentPatchesOnly) ||
        !parseFlag(flags[2], objects.patches))
        return false;
    out = objects;
    return true;
}

// One "field=value" line applied to the settings; false for an unknown field or a bad value.
bool applySetting(VXUPD::UpdaterSettings& s, const std::string& key, const std::string& value) {
    long long number = 0;
    if (key == "temporaryFolder") s.temporaryFolder = value;
    else if (key == "folderVariable") {
        // The name keeps its percent signs, and the '=' must directly follow one: in "%A%=x" it is
        // at index 3 with '%' at 2, giving "%A%" and "x". Only the first '=' counts, so the value
        // may hold others. The size test comes first because value[0] is read after it.
        const size_t equals = value.find('=', 1);
        if (value.size() < 3 || value[0] != '%' || equals == std::string::npos || value[equals - 1] != '%') return false;
        s.folderVariables.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else if (key == "region") s.region = value;
    else if (key == "language") s.language = value;
    else if (key == "osName") s.osName = value;
    else if (key == "osVersion") s.osVersion = value;
    else if (key == "source") {
        // Parsed into locals, so a bad specification adds no source.
        int type = 0;
        bool proxy = false;
        std::string url, difference;
        if (!parseSourceSpec(value, type, proxy, url, difference)) return false;
        s.sources.add(type, url, proxy, difference);
    } else if (key == "proxyHost") s.proxyHost = value;
    else if (key == "bypassProxyForLocal") return parseFlag(value, s.bypassProxyForLocal);
    else if (key == "proxyPort") {
        // The range is checked before the cast, which would otherwise wrap 65536 to 0.
        if (!parseLong(value, 0, 65535, number)) return false;
        s.proxyPort = uint16_t(number);
    } else if (key == "detectProxy") return parseFlag(value, s.detectProxy);
    else if (key == "proxyCredentials") {
        // Without a colon the whole value is the user name and the password is empty. With one,
        // the first separates, so the password may contain more.
        const size_t colon = value.find(':');
        if (colon == std::string::npos) s.proxyCredentials.set(value, VXUPD::STRING());
        else s.proxyCredentials.set(value.substr(0, colon), value.substr(colon + 1));
    } else if (key == "authorization") {
        const std::vector<std::string> parts = splitComma(value);
        int type = 0;
        bool flag = false;
        if (parts.size() != 2 || !parseInt(parts[0], type) || !parseFlag(parts[1], flag)) return false;
        s.authorizationMethods.add(type, flag);
    } else if (key == "updateObjects") return parseObjects(value, s.updateObjects);
    else if (key == "updateComponents") s.updateComponents = splitComma(value);
    else if (key == "retranslate") return parseFlag(value, s.retranslate);
    else if (key == "retranslationFolder") s.retranslationFolder = value;
    else if (key == "retranslationObjects") return parseObjects(value, s.retranslationObjects);
    else if (key == "retranslationFilter.componentMode") return parseInt(value, s.retranslationFilter.componentMode);
    else if (key == "retranslationFilter.components") s.retranslationFilter.components = splitComma(value);
    else if (key == "retranslationFilter.applicationMode") return parseInt(value, s.retranslationFilter.applicationMode);
    else if (key == "retranslationFilter.applications") {
        // "N=a,b" adds the list a, b under N; "N=" adds an empty list, since splitComma returns no
        // items for an empty text.
        const size_t equals = value.find('=');
        if (equals == std::string::npos) return false;
        std::vector<VXUPD::STRING> values;
        for (const std::string& item : splitComma(value.substr(equals + 1))) values.emplace_back(item);
        VXUPD::addNamedList(s.retranslationFilter.applications, value.substr(0, equals), values);
    } else if (key == "retranslateListedOnly") return parseFlag(value, s.retranslateListedOnly);
    else if (key == "buildNumberFilter") s.buildNumberFilter = value;
    else if (key == "versionFilter") s.versionFilter = value;
    else if (key == "passiveFtp") return parseFlag(value, s.passiveFtp);
    else if (key == "networkTimeout") return parseInt(value, s.networkTimeout);
    else if (key == "sessionIdentifier") return parseInt(value, s.sessionIdentifier);
    else if (key == "maxXmlConfigurationSize") {
        // Negative numbers are refused here, as the cast to unsigned would make them huge limits.
        if (!parseLong(value, 0, LLONG_MAX, number)) return false;
        s.maxXmlConfigurationSize = uint64_t(number);
    } else return false;
    return true;
}

}  // namespace

KitCommand::KitCommand(const char* name, const char* usage, CommandFunction run) {
    table().push_back(CommandEntry{name, usage, run});
}

const std::vector<CommandEntry>& commandTable() { return table(); }

// Returns the first entry of that name, or null. The pointer leads into the table's vector, so
// registering another command may invalidate it.
const CommandEntry* findCommand(const std::string& name) {
    for (const CommandEntry& entry : table())
        if (entry.name == name) return &entry;
    return nullptr;
}

// Returns the usage status itself, so callers can report and leave in one return statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "lyrkit_upd: %s\n", message.c_str());
    return 2;
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += "|";
        out += fields[i];
    }
    return out;
}

void printLine(const std::string& keyword, const std::vector<std::string>& fields) {
    std::printf("%s %s\n", keyword.c_str(), joinFields(fields).c_str());
    // Flushed line by line, so a reader on a pipe sees each line while the command is still
    // running, and lines already printed survive a crash.
    std::fflush(stdout);
}

void KitLog::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // The line end is added here, so formats are passed without one.
    std::fputc('\n', stderr);
}

void KitJournal::event(const int& code, const VXUPD::STRING& first, const VXUPD::STRING& second) {
    // The word and the code share one field because printLine puts a bar between fields: code 5
    // gives "journal event 5|first|second".
    printLine("journal", {"event " + std::to_string(code), first.value(), second.value()});
}

void KitJournal::retranslationResult(const int& code) { printLine("journal", {"retranslation " + std::to_string(code)}); }

void KitJournal::updateResult(const int& code) { printLine("journal", {"update " + std::to_string(code)}); }

void KitJournal::rollbackResult(const int& code) { printLine("journal", {"rollback " + std::to_string(code)}); }

void KitJournal::fileReplaced(const VXUPD::FileInfo& entry, const int& manner, bool) {
    printLine("journal", {"replaced " + entry.fileName.value(), std::to_string(manner)});
}

void KitJournal::fileAdded(const VXUPD::FileInfo& entry, bool) {
    printLine("journal", {"added " + entry.fileName.value()});
}

void KitCallbacks::progress(int percent) { printLine("progress", {std::to_string(percent)}); }

// Uses the first, second and last comma, so "1,0,a,b,c" gives type 1, no proxy, URL "a,b" and
// difference "c". type may already be written when the proxy flag turns out bad.
bool parseSourceSpec(const std::string& spec, int& type, bool& useProxy, std::string& url, std::string& difference) {
    const size_t first = spec.find(',');
    if (first == std::string::npos) return false;
    const size_t second = spec.find(',', first + 1);
    const size_t last = spec.rfind(',');
    // With only two commas the last is the second, so the difference field is missing. It may be
    // empty, but its comma is required.
    if (second == std::string::npos || last == second) return false;
    if (!parseInt(spec.substr(0, first), type) || !parseFlag(spec.substr(first + 1, second - first - 1), useProxy))
        return false;
    url = spec.substr(second + 1, last - second - 1);
    difference = spec.substr(last + 1);
    return true;
}

int readSettingsFile(const std::string& path, VXUPD::UpdaterSettings& settings, VXUPD::Log* log) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "lyrkit_upd: cannot read settings file %s\n", path.c_str());
        return 1;
    }
    // Kept in memory because the identifiers may stand anywhere in the file, yet are needed before
    // the other lines can be applied.
    std::vector<std::pair<std::string, std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line end in place, where it would become part of the
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Split at the first '=', which leaves those in values such as "%Name%=value" for
        // applySetting.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return usageError("settings line without '=': " + line);
        lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    int installation = 0, application = 0;
    std::string build;
    // First pass: a repeated identifier overwrites the earlier one, so the last counts.
    for (const auto& entry : lines) {
        if (entry.first == "installationIdentifier" && !parseInt(entry.second, installation))
            return usageError("bad installationIdentifier");
        if (entry.first == "application" && !parseInt(entry.second, application))
            return usageError("bad application");
        if (entry.first == "buildIdentifier") build = entry.second;
    }
    // Lines are applied to a fresh object that replaces the caller's settings only at the end, so
    // an error on the way leaves those untouched.
    VXUPD::UpdaterSettings fresh(log, installation, application, build.c_str());
    for (const auto& entry : lines) {
        // Already used for the constructor; applySetting does not know these names and would
        // refuse them.
        if (entry.first == "installationIdentifier" || entry.first == "application" ||
            entry.first == "buildIdentifier")
            continue;
        if (!applySetting(fresh, entry.first, entry.second))
            return usageError("unknown settings key or bad value: " + entry.first + "=" + entry.second);
    }
    settings = fresh;
    return 0;
}

// Built on the first call and kept until the process ends, so the pointer that PassRun hands out
// stays valid for the whole run.
KitLog& kitLog() {
    static KitLog log;
    return log;
}

KitJournal& kitJournal() {
    static KitJournal journal;
    return journal;
}

}  // namespace updkit
