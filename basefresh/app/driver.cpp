/*
 * Carries one run from the command line to its exit code. basefreshMain parses the options, picks
 * the installed product and hands over to runUpdater, which loads the configuration, switches user
 * and group, sets up log and temporary folder, applies the overriding options and probes the pid
 * file. runWithObjects then builds the library objects and lists the sites or does the operation,
 * whose result becomes an exit code and may start the configured command. The steps share
 * updaterConfiguration, commandLineOptions and updaterLog, and their order matters because later
 * steps read what earlier ones stored.
 */
#include "driver.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <grp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "base/url.h"
#include "base/vxstring.h"
#include "frontend/eventclient.h"
#include "frontend/installinfo.h"
#include "frontend/textutils.h"
#include "frontend/trustedopen.h"
#include "frontend/updaterconfiguration.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "termination.h"
#include "transport/sites.h"
#include "unixcallbacks.h"
#include "unixjournal.h"
#include "updatekeys.h"
#include "updater.h"

namespace VXUPD {

namespace {

// Takes an option's argument: empty counts as not given.
void takeArgument(std::string& field, const char* argument) {
    // An empty argument leaves the field as it was: with -b /a followed by -b "" the backup path
    // stays /a.
    if (argument != nullptr && argument[0] != '\0') field = argument;
}

// Group first, then user. A Group= gives that one group alone; a User=
// without it gives the user's own primary and supplementary groups. Either
// way none of root's groups stay.
int switchUserAndGroup() {
    // An id of 0 means nothing to change; with both at 0 the run keeps the identity it was started
    // with. A failed setgroups, initgroups, setgid or setuid gives 75. The group calls must come
    // before setuid, because a process that has given up root may no longer set its groups.
    const UpdaterConfiguration& config = updaterConfiguration;
    if (config.groupId != 0) {
        const gid_t group = gid_t(config.groupId);
        // setgid alone does not touch the supplementary list, so setgroups has to replace that as
        // well.
        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0) {
            report(0, 0, CONSOLE_ERRORS, "Cannot change group to %d: %s", config.groupId, std::strerror(errno));
            return 75;
        }
    } else if (config.userId != 0 && ::geteuid() == 0) {
        // Reached only as root: initgroups needs root's rights, and a run started by an ordinary
        // user already has its own groups.
        const gid_t group = gid_t(config.userGroupId);
        if (::initgroups(config.userName.c_str(), group) != 0 || ::setgid(group) != 0) {
            report(0, 0, CONSOLE_ERRORS, "Cannot change group to %d: %s", config.userGroupId, std::strerror(errno));
            return 75;
        }
    }
    if (config.userId != 0) {
        // Called with root's rights, setuid changes the real, effective and saved ids together,
        // which leaves no way back to root.
        if (::setuid(uid_t(config.userId)) != 0) {
            report(0, 0, CONSOLE_ERRORS, "Cannot change user to %d: %s", config.userId, std::strerror(errno));
            return 75;
        }
        (void)!::setreuid(::geteuid(), ::geteuid());
    }
    return 0;
}

// Applies the configuration's log settings. A file given with -l was opened during option parsing
// and wins over the configured name, but level and formats come from the configuration in either
// case. It runs after the switch of user, so the configured file is opened with that user's
// rights.
void setUpLog() {
    const UpdaterConfiguration& config = updaterConfiguration;
    const std::string& options = commandLineOptions.logFileOption;
    if (!config.reportFileName.empty() && options.empty()) {
        // The name "syslog" stands for the system log and is no path, so it is neither probed nor
        // unlinked.
        const bool syslogTarget = config.reportFileName == "syslog";
        if (!syslogTarget) checkLogFile(config.reportFileName);
        updaterLog.closeFile();
        updaterLog.open(kLogIdent, config.reportFileName.c_str(), LOG_USER);
        if (!config.appendReport && !syslogTarget) ::unlink(config.reportFileName.c_str());
    }
    updaterLog.setLevel(uint32_t(config.reportLevel));
    updaterLog.setFormats(config.dateFormat.c_str(), config.timeFormat.c_str());
}

// The TCP address and the Unix socket path are independent settings: with both given, both blocks
// run, and with neither nothing happens. An address that can't be read is reported and the run
// goes on without this connection.
void connectMiddleware() {
    const UpdaterConfiguration& config = updaterConfiguration;
    if (!config.middlewareHost.empty()) {
        // inet_addr reads numeric dotted addresses only and looks up no names, so a host name such
        // as "localhost" ends in the INADDR_NONE branch.
        const in_addr_t address = ::inet_addr(config.middlewareHost.c_str());
        if (address == INADDR_NONE) {
            report(1, 1, CONSOLE_INFO, "GUI interaction disabled. Cannot resolve address: %s:%s",
                   config.middlewareHost.c_str(), std::strerror(errno));
        } else {
            EventClient::connectTcp(address, uint16_t(config.middlewarePort & 0xffff));
            EventClient::sendEvent("basefresh_start");
        }
    }
    if (!config.middlewareSocketPath.empty()) {
        EventClient::connectUnix(config.middlewareSocketPath);
        EventClient::sendEvent("basefresh_start");
    }
}

// Turns -b into an absolute path without links, which no longer depends on the working directory.
// Without -b the configured backupPath stays. The folder must exist already; it is not created
// here.
int setBackupFolder() {
    const std::string& option = commandLineOptions.backupPathOption;
    if (option.empty()) return 0;
    struct stat info {};
    if (::stat(option.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        report(0, 0, CONSOLE_ERRORS, "Can't set backup dir to %s: directory does not exists", option.c_str());
        return 75;
    }
    // realpath may write up to PATH_MAX bytes, the terminator included, into a buffer it is given.
    char resolved[PATH_MAX];
    if (::realpath(option.c_str(), resolved) == nullptr) {
        report(0, 0, CONSOLE_ERRORS, "Can't set backup dir to %s: Can't resolve backup path", option.c_str());
        return 75;
    }
    // Only the root directory resolves to a single character, and it already ends in a slash: "/"
    // gives "/data/", "/var/bk" gives "/var/bk/data/".
    updaterConfiguration.backupPath = std::string(resolved) + (resolved[1] == '\0' ? "" : "/") + "data/";
    return 0;
}

// The components the library handles: "Updater" and "DAZ", and the product
// itself among the retranslation's applications.
void setComponents(UnixCallbacks& callbacks, const std::string& productId) {
    // The configuration and the retranslation filter get the same two component names. Both lists
    // are cleared first, so names the configuration file put there do not count.
    // filter.applications is only added to, which leaves one entry for the product as long as this
    // is called once per callbacks object, as runWithObjects does.
    UpdaterConfiguration& config = updaterConfiguration;
    RetranslationFilter& filter = callbacks.retranslationFilter;
    config.updateComponents.clear();
    filter.components.clear();
    filter.components.push_back("Updater");
    config.updateComponents.push_back("Updater");
    filter.applications.push_back(NamedList{STRING(productId), {}});
    config.updateComponents.push_back("DAZ");
    filter.components.push_back("DAZ");
}

// Gives -1 when the operation ran, with the core result stored in result, or an exit code when the
// pid file could not be taken; result is then left as the caller set it. Unless the pid file's
// path is empty, its lock is held from writePidFile to removePidFile, so two runs with the same
// pid file do not operate at once.
int runOperation(int operation, Updater& updater, int& result) {
    const UpdaterConfiguration& config = updaterConfiguration;
    if (config.useProxy)
        report(4, NO_EVENT, CONSOLE_INFO, "Use proxy: '%s:%d'", config.proxyHost.c_str(), config.proxyPort);
    if (!writePidFile()) return 10;
    terminateIfRequested();
    // Both operations first put right what a run cut short left half done.
    result = operation == OPERATION_ROLLBACK ? updater.doRollback() : updater.doUpdate();
    terminateIfRequested();
    removePidFile();
    return -1;
}

// Runs the configured command only after exit code 1; any other code passes through untouched. The
// operation itself is not looked at, so a rollback that ends with 1 runs the command too. A
// command that can't be run, or that ends with a nonzero status, turns the 1 into 30, although the
// bases are already in place by then.
int postCommand(int exitCode) {
    const UpdaterConfiguration& config = updaterConfiguration;
    const std::string& command = commandLineOptions.retranslate ? config.postRetranslateCmd : config.postUpdateCmd;
    if (exitCode != 1 || command.empty() || commandLineOptions.skipPostCommand) return exitCode;
    int status = 0;
    const int ran = runCommand(command.c_str(), status, true);
    terminateIfRequested();
    // Nonzero also covers a shell status of 127 and a command ended by a signal, not just a failed
    // start.
    if (ran != 0) {
        report(0, 0, CONSOLE_ERRORS, "Can't exec command '%s'", command.c_str());
        return 30;
    }
    // runCommand stores the raw wait status, not the exit code: a command ending with "exit 3"
    // leaves 768 in status, and WEXITSTATUS makes 3 of it.
    const int code = WEXITSTATUS(status);
    if (code != 0) {
        report(0, 0, CONSOLE_ERRORS, "Command %s was executed with code %d", command.c_str(), code);
        return 30;
    }
    report(3, NO_EVENT, CONSOLE_INFO, "Command %s was executed with code 0", command.c_str());
    return exitCode;
}

// Steps 14 to 20: the objects of the run, the operation, exit code and post
// command. Any exception ends the run with 10.
int runWithObjects(const std::string& productId, int operation) {
    // The later objects are given pointers to the earlier ones. Destruction runs in reverse order,
    // so log and callbacks outlive the updater and journal that were handed them; keep this order.
    Unix_Log log(&updaterLog);
    UnixCallbacks callbacks(true, &log);
    Unix_Journal journal(&log);
    Updater updater(&callbacks, &journal, &log);

    setComponents(callbacks, productId);
    callbacks.loadSettings();
    terminateIfRequested();

    int result = 0;
    // The listing needs the components and settings from above, but it takes no pid lock and its
    // code skips both the mapping and the post command.
    if (operation == OPERATION_SHOW_SITES) return showSites(callbacks, log);
    if (operation == OPERATION_UPDATE || operation == OPERATION_ROLLBACK) {
        const int early = runOperation(operation, updater, result);
        // A run refused by writePidFile leaves with its 10 as it is, even for a rollback: the
        // change to 12 below is not reached.
        if (early >= 0) return early;
    }
    updaterLog.write(true, 9, "Core ret code: '%d'", result);
    int exitCode = coreResultToExitCode(result);
    // Rollback has a failure code of its own: a core result of 6 maps to 10 and leaves as 12,
    // while a core result of 0 gives 1 for both operations.
    if (operation == OPERATION_ROLLBACK && exitCode == 10) exitCode = 12;
    return postCommand(exitCode);
}

}  // namespace

int showSites(UnixCallbacks& callbacks, Unix_Log& log) {
    // The qualified call uses CallbackInterface's own version, whatever a derived class overrides.
    FileInfo entry = callbacks.CallbackInterface::updaterConfigurationFile();
    expandPathVariables(entry.localPath, callbacks);
    if (entry.fileName.empty()) {
        report(0, 0, CONSOLE_ERRORS, "Can't detect filename for file with site info");
        return 10;
    }
    // The two parts are joined without a separator, so localPath has to end in its slash by now.
    const STRING path = entry.localPath + entry.fileName;
    std::vector<SiteInfo> sites;
    getSites(sites, path, false, &log, true);
    // The listing goes straight to stdout, whatever the output mode, so a progress line still on
    // the screen has to be wiped first.
    consoleClearProgress();
    std::string text = "Update sites info (URL and regions)\n";
    for (const SiteInfo& site : sites) text += displayUrl(site.url.str()) + "\t\t" + site.region + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

// Gives 75 for trouble with the configuration file, user, group or folders, 11 when the pid file
// is in use or can't be opened, and otherwise the code of runWithObjects, or 10 after an
// exception. loadUpdateKeys passes up its own code. selectedProduct must be filled before the
// call, since the configuration's path is taken from it.
int runUpdater(const std::string& productId, int operation) {
    UpdaterConfiguration& config = updaterConfiguration;
    const std::string configFile = selectedProduct.defaultConfig;

    std::string refusal;
    // Two kinds of failure come back: a refusal text, shown as it is, or a null file without one,
    // which is explained through errno.
    std::FILE* file = openTrustedFile(configFile, "configuration file", refusal);
    if (!refusal.empty()) {
        report(0, 0, CONSOLE_ERRORS, "%s", refusal.c_str());
        return 75;
    }
    // Kept at once, because later calls may change errno before the message is built.
    const int openError = errno;
    const bool loaded = file != nullptr && config.load(file);
    if (file != nullptr) std::fclose(file);
    if (!loaded) {
        report(0, 0, CONSOLE_ERRORS, "Could not load configuration file %s: %s", configFile.c_str(),
               file != nullptr ? config.errorText.c_str() : std::strerror(openError));
        return 75;
    }
    terminateIfRequested();
    // Read while still root: the key files may be root's alone.
    if (const int code = loadUpdateKeys()) return code;
    // With a user configured, the log, temporary folder, pid file and backup folder below are
    // handled with that user's rights and must be within its reach.
    if (const int code = switchUserAndGroup()) return code;
    setUpLog();

    // -t wins over TMP and TEMP, which are consulted through tempDirectory only without it.
    if (!commandLineOptions.tempPathOption.empty()) {
        if (!config.createTempFolder(commandLineOptions.tempPathOption)) {
            report(0, 0, CONSOLE_ERRORS, "Can't set temp dir to %s: %s", commandLineOptions.tempPathOption.c_str(),
                   config.errorText.c_str());
            return 75;
        }
    } else if (!config.createTempFolder(tempDirectory())) {
        report(0, 0, CONSOLE_ERRORS, "Can't set init temp dir to: %s", config.errorText.c_str());
        return 75;
    }
    terminateIfRequested();

    // keepSilent lowers the normal mode only: a run started with -e stays in errors-only mode and
    // still shows its errors.
    if (outputMode == OUTPUT_NORMAL && config.keepSilent) outputMode = OUTPUT_SILENT;
    if (outputMode == OUTPUT_NORMAL) printUpdaterBanner();
    report(3, NO_EVENT, CONSOLE_INFO, "Configuration file: %s", configFile.c_str());

    connectMiddleware();
    terminateIfRequested();

    // -g replaces the configured server list instead of adding to it, and the two flags make this
    // address the only one in use.
    if (!commandLineOptions.serverUrlOption.empty()) {
        config.updateServerUrls.clear();
        config.updateServerUrls.push_back(commandLineOptions.serverUrlOption);
        config.useUpdateServerUrl = true;
        config.useUpdateServerUrlOnly = true;
    }
    // Must come before checkPidFile, which reads the path from the configuration.
    if (!commandLineOptions.pidFileOption.empty()) config.pidFile = commandLineOptions.pidFileOption;
    // An early probe that keeps no lock. Another run may still start between here and
    // writePidFile, which then refuses with 10 instead of 11. The probe also applies to the sites
    // listing.
    if (!checkPidFile()) return 11;
    config.osName = "linux";
    if (const int code = setBackupFolder()) return code;
    terminateIfRequested();

    // Whatever the library or the host side throws ends the run with 10; the
    // log says why.
    try {
        return runWithObjects(productId, operation);
    } catch (const std::exception& error) {
        updaterLog.write(true, 0, "The run ended with an exception: %s", error.what());
    } catch (...) {
        updaterLog.write(true, 0, "The run ended with an unknown exception");
    }
    return 10;
}

// An unknown option or a missing product ends with 10 and a bad retranslation folder with 75,
// before runUpdater is reached. -r and -s set the same variable, so the last one given decides;
// without either the run updates.
int basefreshMain(int argc, char** argv) {
    updaterLog.followLinks = 0;  // root writes the report file: never through a link planted there
    updaterLog.open(kLogIdent, "", LOG_USER);
    int operation = OPERATION_UPDATE;
    std::string configOption;
    std::string retranslationText;
    int option;
    // A colon marks an option that takes an argument. A new option needs its letter here, a case
    // below and a line in usageText.
    while ((option = ::getopt(argc, argv, "hvsrkqec:b:d:t:u:x:l:g:")) != -1) {
        switch (option) {
            case 'h':
                std::fputs(usageText(argv[0]).c_str(), stdout);
                std::exit(0);
            case 'v':
                std::fputs(versionText().c_str(), stdout);
                std::exit(0);
            case 's': operation = OPERATION_SHOW_SITES; break;
            case 'r': operation = OPERATION_ROLLBACK; break;
            case 'k': commandLineOptions.skipPostCommand = true; break;
            case 'q': outputMode = OUTPUT_SILENT; break;
            case 'e': outputMode = OUTPUT_ERRORS_ONLY; break;
            case 'c': takeArgument(configOption, ::optarg); break;
            case 'b': takeArgument(commandLineOptions.backupPathOption, ::optarg); break;
            case 'd': takeArgument(commandLineOptions.pidFileOption, ::optarg); break;
            case 't': takeArgument(commandLineOptions.tempPathOption, ::optarg); break;
            case 'g': takeArgument(commandLineOptions.serverUrlOption, ::optarg); break;
            // -x is -u plus retranslateAll. With both given the last folder counts, but
            // retranslateAll stays set.
            case 'x':
                commandLineOptions.retranslateAll = true;
                // fall through
            case 'u':
                commandLineOptions.retranslate = true;
                retranslationText = ::optarg != nullptr ? ::optarg : "";
                break;
            case 'l':
                // Opened right away, so that messages about later options and the configuration
                // can reach it. setUpLog sees logFileOption set and leaves this file in place.
                if (::optarg != nullptr && ::optarg[0] != '\0') {
                    commandLineOptions.logFileOption = ::optarg;
                    checkLogFile(commandLineOptions.logFileOption);
                    updaterLog.closeFile();
                    updaterLog.open(kLogIdent, commandLineOptions.logFileOption.c_str(), LOG_USER);
                }
                break;
            default:
                return 10;  // getopt has said what was wrong
        }
    }

    // Checked after the loop, when the last -u or -x has settled the folder. stat follows links,
    // so a link to a directory passes. The rest of the run gets the normalised form.
    if (commandLineOptions.retranslate) {
        STRING folder(retranslationText);
        folder.normalizePath();
        struct stat info {};
        // An empty text names no folder (its normal form would be the root).
        if (retranslationText.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            report(0, 0, CONSOLE_ERRORS, "Path %s is not an existing directory.", folder.c_str());
            return 75;
        }
        commandLineOptions.retranslationFolder = folder.str();
    }

    installSignalHandlers();
    const std::string productId = productIdText();
    InstallInfoReader reader;
    std::string refusal;
    // A refusal and a null file are told apart as in runUpdater, but here both end with 10, where
    // configuration trouble gives 75.
    std::FILE* setup = openTrustedFile(installInfoPath(), "applications setup", refusal);
    if (!refusal.empty()) {
        report(0, 0, CONSOLE_ERRORS, "%s", refusal.c_str());
        return 10;
    }
    const bool setupLoaded = setup != nullptr && loadInstallInfo(reader, setup);
    if (setup != nullptr) std::fclose(setup);
    if (!setupLoaded) {
        report(0, 0, CONSOLE_ERRORS, "Can't load install info. No product installed");
        return 10;
    }
    if (!selectProduct(reader)) {
        report(0, 0, CONSOLE_ERRORS, "Can't update product with ID=%s. Product not installed", productId.c_str());
        return 10;
    }
    // Set after selectProduct, so that -c has the last word on the path runUpdater reads.
    if (!configOption.empty()) selectedProduct.defaultConfig = configOption;
    terminateIfRequested();

    const int code = runUpdater(productId, operation);
    // Logged before the last termination check, so the code is on record even if that check ends
    // the process.
    updaterLog.write(true, 9, "Process return code:%d", code);
    terminateIfRequested();
    // A progress line left on the screen would run into the shell's prompt.
    consoleClearProgress();
    return code;
}

}  // namespace VXUPD
