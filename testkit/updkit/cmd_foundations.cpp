// Commands over the library's foundations: result texts, the settings dump,
// the source list, the built-in primary index and the progress accounting.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/results.h"
#include "updkit.h"

namespace updkit {
namespace {

// Walks a fixed range of codes, both ends included, and prints each with 1 or 0 for success and
// its text.
int codes(const std::vector<std::string>& args) {
    if (!args.empty()) return usageError("codes takes no arguments");
    for (int code = -1; code <= 120; ++code)
        printLine("code", {std::to_string(code), VXUPD::isSuccessResult(code) ? "1" : "0", VXUPD::resultText(code)});
    return 0;
}

int settings(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("settings SETTINGS");
    VXUPD::UpdaterSettings record(&kitLog());
    const int status = readSettingsFile(args[0], record, &kitLog());
    // A failed read passes its status on as the exit code, before anything is printed.
    if (status != 0) return status;
    std::printf("%s\n", record.toString("\t").c_str());
    return 0;
}

// Builds the list from the arguments in order, prints it whole, then prints the sources that a
// walk over it visits.
int sources(const std::vector<std::string>& args) {
    bool skip = false;
    VXUPD::SourceList list(&kitLog());
    for (size_t i = 0; i < args.size(); ++i) {
        // The option counts only as the first argument; further on it is parsed as a source and
        // has to pass parseSourceSpec.
        if (i == 0 && args[i] == "--skip") {
            skip = true;
            continue;
        }
        int type = 0;
        bool proxy = false;
        std::string url, difference;
        if (!parseSourceSpec(args[i], type, proxy, url, difference)) return usageError("bad source " + args[i]);
        list.add(type, url, proxy, difference);
    }
    std::printf("%s\n--\n", list.toString("").c_str());
    // Empties stdio's buffer so that the whole list is out before the walk starts.
    std::fflush(stdout);
    VXUPD::Source current;
    // The same skip flag goes to rewind and to next, so it governs the starting source as well as
    // each later step. The walk ends when current() returns false.
    for (list.rewind(skip); list.current(current); list.next(skip)) printLine("current", {current.toString()});
    return 0;
}

int primary(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("primary FOLDER");
    KitCallbacks callbacks(&kitLog());
    // Both variables are set to the one FOLDER before defaultPrimaryIndex() is asked for the
    // entry.
    callbacks.settings.folderVariables.emplace_back("%BaseFolder%", args[0]);
    callbacks.settings.folderVariables.emplace_back("%DataFolder%", args[0]);
    const VXUPD::FileInfo entry = callbacks.defaultPrimaryIndex();
    printLine("primary", {entry.fileName.value(), entry.relativeUrlPath.value(), entry.localPath.value()});
    return 0;
}

bool parseCount(const std::string& text, unsigned long long& out) {
    if (text.empty() || text[0] == '-') return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// Applies the tokens from left to right to one callbacks object, so their order matters:
// "expect:100 bytes:50" sets the expected total first and then adds 50 received bytes. Tokens
// ahead of a bad one have already taken effect when the usage error is returned.
int progress(const std::vector<std::string>& args) {
    KitCallbacks callbacks(&kitLog());
    for (const std::string& token : args) {
        const size_t colon = token.find(':');
        unsigned long long value = 0;
        if (colon == std::string::npos || !parseCount(token.substr(colon + 1), value))
            return usageError("bad progress token " + token);
        const std::string verb = token.substr(0, colon);
        // The bound keeps the cast to int exact. A larger phase number matches no branch and ends
        // as a bad token.
        if (verb == "phase" && value <= INT_MAX) {
            callbacks.startPhase(int(value), kitJournal());
        } else if (verb == "step") {
            // Advances one step per call, so step:3 calls stepProgress() three times and step:0
            // does nothing.
            for (unsigned long long i = 0; i < value; ++i) callbacks.stepProgress();
        } else if (verb == "expect") {
            callbacks.expectedBytes = value;
        } else if (verb == "bytes") {
            callbacks.addDownloadedBytes(value);
        } else {
            return usageError("bad progress token " + token);
        }
    }
    return 0;
}

KitCommand codesCommand("codes", "", codes);
KitCommand settingsCommand("settings", "SETTINGS", settings);
KitCommand sourcesCommand("sources", "[--skip] TYPE,PROXY,URL,DIFF...", sources);
KitCommand primaryCommand("primary", "FOLDER", primary);
KitCommand progressCommand("progress", "phase:N|step:N|expect:N|bytes:N...", progress);

}  // namespace
}  // namespace updkit
