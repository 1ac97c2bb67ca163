/*
 * Connects the update library to its host: it turns the configuration and command line into
 * library settings, answers the library's questions during a run and keeps the rollback data. The
 * configuration must be filled before construction, because the constructor already derives the
 * rollback file from the backup path and creates its folder; loadSettings then fills the settings.
 * The folder answers all start from the same normalized backup path. A failed base check sets the
 * flag that cancelled() reports, so whoever polls it sees the refusal as a cancellation too.
 */
#include "unixcallbacks.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/localfile.h"
#include "files/transaction.h"
#include "frontend/eventclient.h"
#include "frontend/updaterconfiguration.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "termination.h"

namespace VXUPD {

const char kRollbackFileName[] = "rollback.conf";

namespace {

std::string normalizedBackupFolder() {
    STRING folder(updaterConfiguration.backupPath);
    folder.normalizePath();
    return folder.str();
}

// A folder beside the backup folder, in the configured backup path.
STRING besideBackupFolder(const char* name) {
    // A final "data/" is cut off before the name is added: "/var/b/data/" with "retranslation/"
    // gives "/var/b/retranslation/". A path without that ending stays whole, so the name lands
    // inside it. The test looks for the closing slash and so relies on the normalized form.
    std::string folder = normalizedBackupFolder();
    const std::string data = "data/";
    if (folder.size() > data.size() && folder.compare(folder.size() - data.size(), data.size(), data) == 0)
        folder.resize(folder.size() - data.size());
    return STRING(folder + name);
}

FileInfo emptyPrimaryIndex() {
    FileInfo entry(STRING(), STRING(), TYPE_INDEX, true);
    return entry;
}

// Comparing the sizes first keeps a shorter name from matching as a mere prefix of a longer one.
bool sameTextNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

// The order of initialization matters: the base class must hold the log before rollbackInfoPath()
// uses it, and rollbackFile must exist before rollbackInfo is built on it. The primary index
// starts without a file name, which primaryIndex() takes to mean "not configured".
UnixCallbacks::UnixCallbacks(bool flag, Log* log)
    : CallbackInterface(log),
      constructorFlag(flag),
      settings(log, 0, 0, ""),
      configuredPrimaryIndex(emptyPrimaryIndex()),
      rollbackFile(rollbackInfoPath(), log),
      rollbackInfo(rollbackFile, log, STRING(normalizedBackupFolder())) {}

std::string UnixCallbacks::rollbackInfoPath() {
    const std::string folder = normalizedBackupFolder();
    createFolderRecursively(STRING(folder), log);
    // The file name is appended without a separator, so the folder has to end in a slash here.
    return folder + kRollbackFileName;
}

bool UnixCallbacks::loadSettings() {
    const UpdaterConfiguration& config = updaterConfiguration;
    settings.temporaryFolder = config.tempFolder;
    settings.region = config.regionSettings;

    settings.detectProxy = false;
    settings.proxyHost = config.proxyHost;
    settings.proxyPort = uint16_t(config.proxyPort & 0xffff);
    settings.proxyCredentials.set(STRING(config.proxyUser), STRING(config.proxyPassword));
    settings.networkTimeout = config.connectTimeout;
    settings.bypassProxyForLocal = false;
    settings.passiveFtp = config.passiveFtp;
    // The extra authorization method needs both a proxy user and the proxy switched on, while the
    // credentials above are set in either case.
    if (!config.proxyUser.empty() && config.useProxy) settings.authorizationMethods.add(2, true);

    const STRING differences("diffs/");
    if (config.useUpdateServerUrl) {
        // Sources are appended in the configured order, with the vendor's servers behind the
        // user's own. With useUpdateServerUrlOnly set and no URL listed, no source is added at
        // all. A second call on the same object would append the sources and the folder variables
        // again.
        for (const std::string& url : config.updateServerUrls)
            settings.sources.add(SOURCE_USER_URL, STRING(url), config.useProxy, differences);
        if (!config.useUpdateServerUrlOnly) settings.sources.add(SOURCE_VENDOR, STRING(), config.useProxy, differences);
    } else {
        settings.sources.add(SOURCE_VENDOR, STRING(), config.useProxy, differences);
    }

    settings.updateObjects = UpdateObjects(true, false, false);
    if (commandLineOptions.retranslate) {
        // A retranslation run takes the bases out of the local update; what it copies is chosen by
        // the retranslation settings below.
        settings.updateObjects.bases = false;
        settings.retranslate = true;
        settings.retranslationFolder = commandLineOptions.retranslationFolder;
    } else {
        settings.retranslate = false;
        settings.retranslationFolder = STRING();
    }
    settings.retranslationFilter = retranslationFilter;
    settings.retranslationObjects = UpdateObjects(true, true, true);
    // The option is inverted: asking for everything switches off the limit to listed files.
    settings.retranslateListedOnly = !commandLineOptions.retranslateAll;

    settings.language = "English";
    settings.updateComponents = config.updateComponents;
    // Each name becomes a variable between percent signs, such as "%BaseFolder%", and all of them
    // stand for the same bases path.
    for (const char* name : {"UpdateRoot", "BaseFolder", "Folder", "DataFolder", "NUXHBaseFolder"})
        settings.folderVariables.emplace_back(STRING(std::string("%") + name + "%"), STRING(config.basesPath));
    settings.osName = config.osName;
    return true;
}

bool UnixCallbacks::removeRollbackInformation() {
    rollbackInfo.clear();
    return true;
}

bool UnixCallbacks::readRollbackInformation(FileList& out) { return rollbackInfo.load(out); }

FileInfo UnixCallbacks::primaryIndex(bool) {
    if (!configuredPrimaryIndex.fileName.empty()) return configuredPrimaryIndex;
    return defaultPrimaryIndex();
}

void UnixCallbacks::progress(int percent) {
    EventClient::sendProgress("basefresh_progress", percent, int(expectedBytes), int(receivedBytes));
    consoleProgress(percent, expectedBytes, receivedBytes);
}

// Two sources count: a base check that refused the update, and a termination request to the
// process. Nothing in this class resets the flag, so after a refusal the answer stays true.
bool UnixCallbacks::cancelled() { return cancelRequested || terminationRequested(); }

// True when every component of the entry is among componentNames, ignoring case. One unlisted
// component is enough for false: with the names {"A"}, an entry of {"a"} is selected but one of
// {"a", "b"} is not. An entry without components and a retranslation give false.
bool UnixCallbacks::componentsSelected(const FileInfo& entry, bool retranslation) {
    if (retranslation || entry.components.empty()) return false;
    for (const std::string& component : entry.components) {
        bool found = false;
        for (const std::string& name : componentNames) found = found || sameTextNoCase(component, name);
        if (!found) return false;
    }
    return true;
}

// Looks for the first new or changed base that carries the component "DAZ", spelled exactly so,
// and runs the test program on that one file. Without such a base, or without a configured and
// existing program, the update goes on; the last two cases are reported. A program that cannot be
// run, or a non-zero exit code, cancels the update.
bool UnixCallbacks::checkDownloadedFiles(const FileList& files, bool) {
    const FileInfo* tested = nullptr;
    for (const FileInfo& entry : files) {
        if (entry.type != TYPE_BASE || !entry.isModifiedOrAdded()) continue;
        bool daz = false;
        for (const std::string& component : entry.components) daz = daz || component == "DAZ";
        if (daz) {
            tested = &entry;
            break;
        }
    }
    if (tested == nullptr) return true;

    const std::string newBases = temporaryFilePath(*tested).str();
    report(4, NO_EVENT, CONSOLE_INFO, "Checking new bases...");
    const std::string& program = updaterConfiguration.avBasesTestPath;
    if (program.empty()) {
        report(1, 1, CONSOLE_INFO, "Skip new bases check, AVBasesTestPath is not set");
        return true;
    }
    EventClient::sendEvent("basefresh_avbase_check");
    if (::access(program.c_str(), F_OK) != 0) {
        report(1, 1, CONSOLE_INFO, "Can't check new bases, util '%s' doesn't exists.", program.c_str());
        return true;
    }
    // Two arguments, never a shell: the folders come from the update index
    // and the configuration, and no text of theirs may run as a command.
    const std::vector<std::string> argv{program, newBases, updaterConfiguration.basesPath};
    // This quoted form serves the error message alone; the program is started from argv.
    const std::string shown = program + " \"" + newBases + "\" \"" + updaterConfiguration.basesPath + "\"";
    int status = 0;
    if (runProgram(argv, status) != 0) {
        report(0, 0, CONSOLE_ERRORS, "Cancel update. Can't exec command '%s'", shown.c_str());
        cancelRequested = true;
        return false;
    }
    if (WEXITSTATUS(status) == 0) {
        EventClient::sendEvent("basefresh_avbase_check_done");
        return true;
    }
    report(0, 0, CONSOLE_ERRORS, "Cancel update. New bases corrupted");
    cancelRequested = true;
    return false;
}

bool UnixCallbacks::saveRollbackInformation(const FileList& files, bool consistentBefore,
                                            const STRING& rollbackFolder, bool retranslation) {
    // The rollbackFolder parameter hides the method of the same name, which is why the call below
    // goes through this->.
    if (retranslation) {
        if (log) log->print("Ini-updater does not create rollback information in retranslatin mode");
        // Nothing rolls a retranslation back: its copies served the transaction only.
        FileTransaction::dropCommittedRecord(this->rollbackFolder(true), log);
        return false;
    }
    // A state that was already inconsistent is no point to return to, so in that case the folder
    // goes to discard instead of save, and the result of discard becomes the answer.
    if (consistentBefore) return rollbackInfo.save(files, rollbackFolder);
    if (log)
        log->print("Rollback information is not created, because local files were not consistent before update "
                   "operation");
    return rollbackInfo.discard(rollbackFolder);
}

STRING UnixCallbacks::rollbackFolder(bool retranslation) {
    if (retranslation) return besideBackupFolder("retranslation/");
    return STRING(normalizedBackupFolder());
}

STRING UnixCallbacks::rollbackTemporaryFolder(bool retranslation) {
    // The two modes get separate folders, so undo copies of an update and of a retranslation do
    // not mix.
    return besideBackupFolder(retranslation ? "retranslationRollbackTemporary/" : "rollbackTemporary/");
}

}  // namespace VXUPD
