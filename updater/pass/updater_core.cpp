// The Updater object, its preparation, the update operation and the source
// cycle.
#include <string>

#include "base/localfile.h"
#include "base/results.h"
#include "base/url.h"
#include "updater.h"

namespace VXUPD {

namespace {

// These four constants go into the trace line built by versionText; no decision in this file
// depends on them.
constexpr const char* kUpdaterBuild = "1.3.100";
constexpr const char* kProjectVersion = "5.7.20/RELEASE";
constexpr int kComponentBuild = 57;
constexpr int kProjectBuild = 1;

}  // namespace

// Members are built in the order of the header, where downloadSession stands before facilities,
// which is handed its address. Keep that order when moving fields.
Updater::Updater(CallbackInterface* callbacks, JournalInterface* journal, Log* log)
    : journal(journal),
      callbacks(callbacks),
      log(log),
      retranslationChecker(log),
      updateChecker(log),
      downloadSession(callbacks, journal, log),
      facilities(&downloadSession, log),
      sources(log),
      retranslationIndexEntry(STRING(), STRING("/"), TYPE_BASE, false),
      updateIndexEntry(STRING(), STRING("/"), TYPE_BASE, false),
      proxyDetector(callbacks, journal, log),
      proxyAddress(STRING(), 0) {}

Updater::~Updater() = default;

// A mode that was not requested counts as done from the start, so the later stages need to test
// only the done flags. Both results are reset here because the object can run more than one
// operation.
int Updater::prepare() {
    UpdaterSettings& settings = callbacks->updaterSettings();
    retranslationDone = !settings.retranslationRequested();
    retranslationResult = 0;
    updateDone = !settings.updateRequested();
    updateResult = 0;
    retranslationFolderFailed = false;

    versionText();
    detectRegion(settings);
    if (log) log->print("Updater settings:\n%s", settings.toString("\t").c_str());

    if (retranslationDone && updateDone) {
        if (log) log->print("***** Update operation result: %s *****", resultText(36).c_str());
        retranslationResult = 36;
        updateResult = 36;
        return 36;
    }

    const STRING temporary = callbacks->temporaryFolder();
    if (!createFolderRecursively(temporary, log)) {
        createFolder(temporary, "temporary folder");
        retranslationResult = 1;
        updateResult = 1;
        return 1;
    }
    // A failure here ends the retranslation alone, with result 1; a requested update still goes
    // on.
    if (!retranslationDone) {
        const STRING folder = callbacks->productFolder(true);
        if (!createFolderRecursively(folder, log)) {
            createFolder(folder, "retranslation product folder");
            retranslationFolderFailed = true;
            retranslationDone = true;
            retranslationResult = 1;
        }
    }
    // Without the update's folder the whole run stops, even if the retranslation could continue. A
    // retranslation still open gets 1 as well, while one already closed keeps its own result.
    if (!updateDone) {
        const STRING folder = callbacks->productFolder(false);
        if (!createFolderRecursively(folder, log)) {
            createFolder(folder, "update product folder");
            updateResult = 1;
            if (!retranslationDone) retranslationResult = 1;
            return 1;
        }
    }
    setNetworkTimeout(settings.networkTimeout);
    return 0;
}

int Updater::doUpdate() {
    const int prepared = prepare();
    if (prepared != 0) {
        retranslationDone = true;
        updateDone = true;
        return prepared;
    }
    // Must come before runSources, which starts by listing the local files: the listing then
    // describes folders where unfinished transactions have already been undone.
    recoverUnfinishedOperations();
    runSources();
    if (log) log->print("Total %d bytes downloaded", int(callbacks->receivedBytes));

    // Code 19 in one mode stops both. If the retranslation returns 19 in the index stage, the
    // update has not started and still holds 0; without this copy it would be reported with that
    // 0.
    if (retranslationResult == 19 || updateResult == 19) {
        if (!retranslationDone) retranslationResult = 19;
        if (!updateDone) updateResult = 19;
    }
    callbacks->progress(100);

    const UpdaterSettings& settings = callbacks->updaterSettings();
    int result = 0;
    // The settings are asked again because the done flags no longer tell a mode that was never
    // requested from one that has finished.
    const bool retranslationAsked = settings.retranslationRequested();
    const bool updateAsked = settings.updateRequested();
    if (retranslationAsked) {
        if (retranslationResult == 0) {
            result = 35;
            journal->event(35, STRING(), STRING());
        } else {
            result = retranslationResult;
        }
        journal->event(112, STRING(), STRING());
        journal->retranslationResult(retranslationResult);
        if (log) log->print("******** Retranslation operation result %s ********", resultText(retranslationResult).c_str());
    }
    // The update's result replaces the retranslation's as the return value. An update that
    // succeeded beside a failed retranslation returns 37, but the journal still receives the
    // update's own result.
    if (updateAsked) {
        result = updateResult;
        if (isSuccessResult(updateResult) && retranslationAsked && retranslationResult != 0 &&
            !isSuccessResult(retranslationResult)) {
            result = 37;
            journal->event(37, STRING(), STRING());
        }
        journal->updateResult(updateResult);
        journal->event(110, STRING(), STRING());
        if (log) log->print("******** Update operation result %s ********", resultText(updateResult).c_str());
    }
    if (!retranslationAsked && !updateAsked) result = 36;
    return result;
}

// The local files are listed once, before the cycle, and serve every source tried. The cycle ends
// when both modes are done, when a result is neither a connection nor a content failure, or when
// the sources run out.
void Updater::runSources() {
    callbacks->startPhase(PHASE_LIST, *journal);
    if (!retranslationDone) {
        journal->event(111, STRING(), STRING());
        retranslationLocalConsistent = enumerateLocalFiles(retranslationLocalFiles, true);
    }
    if (!updateDone) {
        journal->event(109, STRING(), STRING());
        updateLocalConsistent = enumerateLocalFiles(updateLocalFiles, false);
    }

    // A failed build is only logged; whether the run stops depends on the list being empty, so
    // sources gathered before the failure are still used.
    if (!buildSourceList(callbacks->updaterSettings().sources, sources) && log)
        log->print("Failed to construct source list");
    if (log) log->print("Source list:\n%s", sources.toString("\t").c_str());

    if (sources.empty()) {
        if (!retranslationDone) {
            retranslationDone = true;
            retranslationResult = 9;
        }
        if (!updateDone) {
            updateDone = true;
            updateResult = 9;
        }
        return;
    }

    sources.rewind(!proxyUsable);
    selectSource();
    // A version remembered by an earlier operation says nothing about this one.
    previousIndexVersion = STRING();
    secondPassOnSource = false;

    Source current;
    while (sources.current(current)) {
        bool indexDownloaded = false;
        updateFromSource(indexDownloaded);
        if (retranslationDone && updateDone) return;

        // Only modes still open are looked at, so the failure of a finished mode does not send the
        // run to another source.
        const bool connectionFailure = (!retranslationDone && isConnectionFailureResult(retranslationResult)) ||
                                       (!updateDone && isConnectionFailureResult(updateResult));
        const bool contentFailure = (!retranslationDone && isSourceContentFailureResult(retranslationResult)) ||
                                    (!updateDone && isSourceContentFailureResult(updateResult));
        if (!connectionFailure && !contentFailure) return;

        // A content failure may mean the source was being changed during the pass, so the source
        // is tried again. After a failure with version A the pass is repeated: if it finds A
        // again, updateFromSource returns early and the cycle moves on; if it finds B and fails on
        // content, B differs from A and one more pass follows.
        if (indexDownloaded && contentFailure && previousIndexVersion != indexVersion) {
            previousIndexVersion = indexVersion;
            if (log)
                log->print("Try the same source second time to check if bases version changed, current version %s",
                           indexVersion.c_str());
            triedFiles.clear();
            secondPassOnSource = true;
            continue;
        }

        sources.next(!proxyUsable);
        // Leaving before the reset below keeps the last source's failure codes as the operation's
        // results.
        if (!sources.current(current)) break;
        selectSource();
        previousIndexVersion = STRING();
        secondPassOnSource = false;
        if (!retranslationDone) retranslationResult = 0;
        if (!updateDone) updateResult = 0;
    }
    // Catches a mode that never got its turn. If the last source gave the retranslation 28 in the
    // index stage, the pass ended before the update began: the retranslation reports 28 and the
    // update 9.
    if (!retranslationDone && retranslationResult == 0) retranslationResult = 9;
    if (!updateDone && updateResult == 0) updateResult = 9;
}

// One pass over one source: primary index, secondary indexes, product check, download,
// replacement. It returns nothing; runSources reads the outcome from the result and done members.
void Updater::updateFromSource(bool& indexDownloaded) {
    callbacks->startPhase(PHASE_INDEX, *journal);
    indexDownloaded = false;

    SignatureChecker checker(callbacks->log);
    UpdateFileList retranslationList(fileListContext(true), checker, true);
    UpdateFileList updateList(fileListContext(false), checker, false);

    if (!downloadPrimaryIndex(retranslationList, updateList)) return;
    indexDownloaded = true;

    // Only a second pass compares with the version of the first: an index
    // without a version text must not end the first pass as if nothing changed.
    if (secondPassOnSource && previousIndexVersion == indexVersion) {
        if (log)
            log->print("Index downloaded second time, but the version on the source is the same %s",
                       indexVersion.c_str());
        return;
    }

    // Clears what an earlier pass left, such as 17, so that the mode can run again. A code that is
    // kept is not 0 and therefore makes the index stage skip the mode.
    if (!retranslationDone && !isKeptFromIndexStage(retranslationResult)) retranslationResult = 0;
    if (!updateDone && !isKeptFromIndexStage(updateResult)) updateResult = 0;

    // The references tie each entry to the Updater's own members, so writing through a Mode
    // changes what runSources sees.
    struct Mode {
        UpdateFileList& list;
        int& result;
        bool& done;
        const char* name;       // in the index stage's lines
        const char* checkName;  // in the product check's line
        const char* bases;      // in the download and replacement lines
    };
    Mode retranslation{retranslationList, retranslationResult, retranslationDone, "retranslation", "retranslate",
                       "retranslation"};
    Mode update{updateList, updateResult, updateDone, "update", "update", "update"};

    for (Mode* mode : {&retranslation, &update}) {
        if (mode->done || mode->result != 0) continue;
        if (log) log->print("========= download index for %s operation started =========", mode->name);
        mode->result = downloadSecondaryIndexes(mode->list, false);
        mode->done = isModeEndingResult(mode->result);
        if (log)
            log->print("========= download index for %s operation, result: %s =========", mode->name,
                       resultText(mode->result).c_str());
        // Both modes use the same source, so 19 or a connection failure ends the pass for both.
        // Other failures, such as 17, leave the second mode its turn.
        if (mode->result == 19 || isConnectionFailureResult(mode->result)) return;
    }

    callbacks->startPhase(PHASE_DOWNLOAD, *journal);

    for (Mode* mode : {&retranslation, &update}) {
        if (mode->done || mode->result != 0) continue;
        if (!callbacks->checkFilesToUpdate(mode->list.entries)) mode->result = 39;
        if (mode->result == 0) continue;
        if (log) log->print("Product check of files to %s failed, result '%s'", mode->checkName,
                            resultText(mode->result).c_str());
        // A refusal by the host gives 39 to both modes unless the other is already done. Marking
        // both done makes runSources stop instead of offering the files again from another source.
        Mode* other = mode == &retranslation ? &update : &retranslation;
        if (!other->done) other->result = mode->result;
        retranslationDone = true;
        updateDone = true;
        return;
    }

    calculateUpdateSize(updateList, retranslationList);

    for (Mode* mode : {&update, &retranslation}) {
        if (mode->done || !isSuccessResult(mode->result)) continue;
        if (log) log->print("========= download %s bases operation started =========", mode->bases);
        mode->result = downloadFiles(mode->list);
        if (log) log->print("========= download %s bases result: %s =========", mode->bases, resultText(mode->result).c_str());
        // Returning here means nothing is replaced. If the update downloaded well and the
        // retranslation then got 28, neither is installed, and both stay open for the next source.
        if (mode->result == 19 || isConnectionFailureResult(mode->result)) return;
    }

    // Decided for both modes before either is replaced, so the replacement phase is announced once
    // and only when there is work.
    const bool retranslationGo = !retranslationDone && isSuccessResult(retranslationResult);
    const bool updateGo = !updateDone && isSuccessResult(updateResult);
    if (retranslationGo || updateGo) callbacks->startPhase(PHASE_REPLACE, *journal);
    for (Mode* mode : {&retranslation, &update}) {
        if (mode == &retranslation ? !retranslationGo : !updateGo) continue;
        if (log) log->print("========= replacing %s bases operation started =========", mode->bases);
        mode->result = replaceFiles(mode->list);
        // Set whatever replaceFiles returned: a failed replacement is final and is not repeated
        // from another source.
        mode->done = true;
        if (log) log->print("========= replacing %s bases result: %s =========", mode->bases, resultText(mode->result).c_str());
    }
}

void Updater::versionText() {
    if (!log) return;
    const std::string text = std::string("Updater build: ") + kUpdaterBuild + ", project version " + kProjectVersion +
                             ", component build " + std::to_string(kComponentBuild) + ", project build " +
                             std::to_string(kProjectBuild);
    log->print("%s", text.c_str());
}

// Creates nothing despite its name: it reports a failure of createFolderRecursively in the trace
// and as journal event 1.
void Updater::createFolder(const STRING& path, const char* description) {
    if (log) log->print("Failed to create folder (%s) '%s'", description, path.c_str());
    journal->event(1, path, STRING());
}

// Changes the host's settings object in place, and rewrites the proxy user name as well as the
// region.
void Updater::detectRegion(UpdaterSettings& settings) {
    settings.proxyCredentials.userName = normalizeProxyUser(settings.proxyCredentials.userName);
    if (settings.region.empty()) {
        if (log) log->print("Empty self_region, set to '*'");
        settings.region = "*";
    }
    if (settings.region.str() == "<default>") {
        // The qualifier is needed: inside the class the bare name would find this member instead
        // of the namespace's function.
        settings.region = VXUPD::detectRegion(log);
        if (log) log->print("Region got from OS settings: %s", settings.region.c_str());
    }
}

// A negative value reaches the session as 0, while the trace line shows the number as given.
void Updater::setNetworkTimeout(int seconds) {
    downloadSession.setTimeout(uint32_t(seconds < 0 ? 0 : seconds));
    if (log) log->print("Network layer timeout is set to %d seconds", seconds);
}

// For 41 and 42 the journal names the proxy as address:port and the text argument is ignored; for
// other codes it names the text as a display URL.
void Updater::reportSourceFailure(int code, const STRING& text) {
    STRING first;
    if (code == 41 || code == 42) first = proxyAddress.address + ":" + std::to_string(proxyAddress.port);
    else first = displayUrl(text.str());
    journal->event(code, first, STRING());
}

// The context holds pointers into this object, so a list sees later changes of the local set and
// sources, and must not outlive the Updater.
FileListContext Updater::fileListContext(bool retranslation) const {
    FileListContext context;
    context.callbacks = callbacks;
    context.journal = journal;
    context.sources = &sources;
    context.localFiles = retranslation ? &retranslationLocalFiles : &updateLocalFiles;
    context.localSetConsistent = retranslation ? &retranslationLocalConsistent : &updateLocalConsistent;
    return context;
}

bool isModeEndingResult(int code) { return code == 10 || code == 20 || code == 36; }

// These codes move the cycle to the next source without a second pass on the same one. The range
// includes both ends: 43 and 51 match, 52 does not.
bool isConnectionFailureResult(int code) {
    switch (code) {
    case 28: case 29: case 30: case 32: case 33: case 34: case 38: case 41: case 42:
        return true;
    default:
        return code >= 43 && code <= 51;
    }
}

bool isSourceContentFailureResult(int code) {
    return code == 2 || code == 3 || code == 6 || code == 17 || code == 22;
}

// The mode-ending codes plus 2, 3 and 6. The content failures 17 and 22 are left out, so they are
// cleared once an index has been accepted.
bool isKeptFromIndexStage(int code) {
    return code == 2 || code == 3 || code == 6 || code == 10 || code == 20 || code == 36;
}

// The first '@' splits the name, so "a@b@c" becomes "b@c\a". A name that starts with '@' is
// returned unchanged, since its user part would be empty.
STRING normalizeProxyUser(const STRING& name) {
    const std::string& text = name.value();
    const size_t at = text.find('@');
    if (at == std::string::npos || at == 0) return name;
    const std::string user = text.substr(0, at);
    if (at + 1 == text.size()) return STRING(user);
    return STRING(text.substr(at + 1) + "\\" + user);
}

}  // namespace VXUPD
