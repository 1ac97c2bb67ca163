/*
 * Turns a configuration file of sections and key=value lines into the fields of
 * UpdaterConfiguration. Both load forms set the defaults and then run readLines, which puts each
 * pair into currentKey and currentValue and lets handleKey pass it to the code for its section.
 * Handlers reject a value by throwing a std::string, which readLines turns into a line error
 * before load returns false. Settings that depend on several lines wait in a LoadState until
 * finishLoad, which runs only after the whole file was read.
 */
#include "frontend/updaterconfiguration.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frontend/folderform.h"
#include "frontend/textutils.h"
#include "sysroot/systempaths.h"

namespace VXUPD {

namespace {

// The empty text ends the list for the loop in isDeprecatedKey, so new names go before it.
const char* const kDeprecatedKeys[] = {"ExtraWgetOptions", "RandomServerOrder", "ReloadApplication",
                                       "ShowExternalCmdOutput", ""};

}  // namespace

bool isDeprecatedKey(const std::string& key) {
    for (const char* const* deprecated = kDeprecatedKeys; **deprecated != '\0'; ++deprecated)
        if (key == *deprecated) return true;
    return false;
}

// Lives for one load. It carries the section that the following keys belong to, and the addresses
// that can be judged only after the last line.
struct UpdaterConfiguration::LoadState {
    std::string section;
    std::string middlewareAddress;
    std::string proxyAddress;
    // Tells a UseProxy line with a value from the default, which also sets useProxy to true.
    bool proxyRequested = false;
};

UpdaterConfiguration::UpdaterConfiguration() = default;

// Ties the run folder to this object: whoever works in the folder must keep the object alive.
UpdaterConfiguration::~UpdaterConfiguration() { removeTempFolder(); }

std::string defaultRootKeyRegistryFile() { return LyrSystem::systemPath("/var/opt/vexadyne/keys/root-keys.vxrg"); }

std::string defaultSignature5KeyFile() { return LyrSystem::systemPath("/var/opt/vexadyne/keys/signature5.key"); }

bool UpdaterConfiguration::setDefaults() {
    osName = "Linux";
    avBasesTestPath.clear();
    rootKeyRegistryFile = defaultRootKeyRegistryFile();
    signature5KeyFile = defaultSignature5KeyFile();
    dateFormat = "%d-%m-%Y";
    timeFormat = "%H:%M:%S";
    reportFileName.clear();
    appendReport = true;
    reportLevel = 4;
    updateBases = "all";
    keepSilent = false;
    useUpdateServerUrl = false;
    useUpdateServerUrlOnly = false;
    useProxy = true;
    connectTimeout = 20;
    passiveFtp = false;
    lineNumber = 0;
    return true;
}

// This form opens and closes the file itself; the e in the mode keeps programs started by exec
// from inheriting the descriptor. A null path is reported like a missing file.
bool UpdaterConfiguration::load(const char* path) {
    setDefaults();
    std::FILE* file = path != nullptr ? std::fopen(path, "re") : nullptr;
    if (file == nullptr) {
        errorText = std::strerror(path != nullptr ? errno : ENOENT);
        return false;
    }
    const bool loaded = readLines(file);
    std::fclose(file);
    return loaded;
}

// Reads from a stream that the caller opened and still has to close, whatever the result.
bool UpdaterConfiguration::load(std::FILE* file) {
    setDefaults();
    if (file == nullptr) {
        errorText = std::strerror(EBADF);
        return false;
    }
    return readLines(file);
}

bool UpdaterConfiguration::readLines(std::FILE* file) {
    LoadState state;
    std::string line;
    bool tooLong = false;
    while (readConfigLine(file, line, tooLong)) {
        // Counts comments and section lines too, so that a message gives the line's place in the
        // file.
        ++lineNumber;
        if (tooLong) {
            setLineError("line too long");
            return false;
        }
        const ConfigLine parsed = parseConfigLine(line);
        if (parsed.kind == ConfigLine::COMMENT) continue;
        if (parsed.kind == ConfigLine::SECTION) {
            state.section = parsed.section;
            continue;
        }
        if (parsed.kind == ConfigLine::MALFORMED) {
            errorText = "Config error in line " + std::to_string(lineNumber) + ": not a key=value pair";
            return false;
        }
        currentKey = parsed.key;
        currentValue = parsed.value;
        try {
            handleKey(state);
        } catch (const std::string& reason) {
            setLineError(reason);
            return false;
        }
    }
    // The loop also ends on a read error, which would otherwise pass for the end of the file and
    // leave half a configuration loaded. EIO stands in when errno holds no cause.
    if (std::ferror(file)) {
        errorText = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return finishLoad(state);
}

// Unknown keys are ignored in path, locale, network and options, and so are whole unknown
// sections; the three updater sections reject unknown keys.
void UpdaterConfiguration::handleKey(LoadState& state) {
    const std::string& section = state.section;
    if (section.empty()) throw "key " + currentKey + " belongs to no section";
    if (section == "path") {
        handlePathKey();
    } else if (section == "locale") {
        if (currentKey == "DateFormat") dateFormat = currentValue;
        else if (currentKey == "TimeFormat") timeFormat = currentValue;
    } else if (section == "network") {
        if (currentKey == "MiddlewareAddress") state.middlewareAddress = currentValue;
    } else if (section == "options") {
        handleOptionsKey();
    } else if (section == "updater.path") {
        handleUpdaterPathKey();
    } else if (section == "updater.options") {
        handleUpdaterOptionsKey(state);
    } else if (section == "updater.report") {
        handleUpdaterReportKey();
    }
}

std::string UpdaterConfiguration::resolvedFolder(const char* failureReason) const {
    std::string folder = checkDirectory();
    toFolderForm(folder);
    // Given a null buffer, realpath allocates the result, and the unique_ptr frees it on the way
    // out. It fails for a folder that does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved) throw failureReason + currentValue;
    return resolved.get();
}

void UpdaterConfiguration::handlePathKey() {
    if (currentKey == "BasesPath") basesPath = resolvedFolder("  Can't resolve base path : ") + "/";
}

void UpdaterConfiguration::handleOptionsKey() {
    if (currentKey == "User") {
        // The entry lies in storage that the library owns, so its fields are copied before
        // endpwent. The user's own group goes to userGroupId, apart from groupId, so User and
        // Group lines may come in either order.
        const passwd* user = ::getpwnam(currentValue.c_str());
        if (user == nullptr) {
            ::endpwent();
            throw "  no such user : " + currentValue + " found";
        }
        userId = int(user->pw_uid);
        userName = user->pw_name;
        userGroupId = int(user->pw_gid);
        ::endpwent();
    } else if (currentKey == "Group") {
        const group* found = ::getgrnam(currentValue.c_str());
        if (found == nullptr) {
            ::endgrent();
            throw "  no such group :  " + currentValue + " found";
        }
        groupId = int(found->gr_gid);
        ::endgrent();
    }
}

void UpdaterConfiguration::handleUpdaterPathKey() {
    if (currentKey == "PidFile") {
        pidFile = currentValue;
    } else if (currentKey == "UploadPatchPath" || currentKey == "DiffUtilPath") {
        // Accepted for old configuration files; nothing uses them.
    } else if (currentKey == "BackUpPath") {
        // A folder resolved to /srv/backup becomes /srv/backup/data/; whether the data folder
        // exists is not checked here.
        backupPath = resolvedFolder("  Can't resolve backup path : ") + "/data/";
    } else if (currentKey == "AVBasesTestPath") {
        if (!currentValue.empty()) avBasesTestPath = checkReadableFile();
    } else if (currentKey == "RootKeyRegistry") {
        rootKeyRegistryFile = currentValue;
    } else if (currentKey == "Signature5Key") {
        signature5KeyFile = currentValue;
    } else {
        throw " invalid key " + currentKey;
    }
}

void UpdaterConfiguration::handleUpdaterOptionsKey(LoadState& state) {
    // What an empty value does depends on the key: it means false for KeepSilent and the two
    // server flags, true for PassiveFtp, and no change for ConnectTimeout and UseProxy.
    const bool empty = currentValue.empty();
    if (currentKey == "KeepSilent") {
        keepSilent = !empty && parseBooleanValue();
    } else if (currentKey == "PostUpdateCmd") {
        postUpdateCmd = currentValue;
    } else if (currentKey == "PostRetranslateCmd") {
        postRetranslateCmd = currentValue;
    } else if (currentKey == "UpdateBases") {
        updateBases = currentValue;
    } else if (currentKey == "UseUpdateServerUrl") {
        useUpdateServerUrl = !empty && parseBooleanValue();
    } else if (currentKey == "UseUpdateServerUrlOnly") {
        useUpdateServerUrlOnly = !empty && parseBooleanValue();
    } else if (currentKey == "UpdateServerUrl") {
        updateServerUrls.push_back(currentValue);
    } else if (currentKey == "RegionSettings") {
        regionSettings = currentValue;
    } else if (currentKey == "ConnectTimeout") {
        if (!empty) connectTimeout = parseIntegerValue(1, 100000);
    } else if (currentKey == "UseProxy") {
        if (!empty) {
            useProxy = parseBooleanValue();
            state.proxyRequested = true;
        }
    } else if (currentKey == "ProxyAddress") {
        state.proxyAddress = currentValue;
    } else if (currentKey == "PassiveFtp") {
        passiveFtp = empty || parseBooleanValue();
    } else if (isDeprecatedKey(currentKey)) {
        throw " deprecated key " + currentKey;
    } else {
        throw " invalid key " + currentKey;
    }
}

void UpdaterConfiguration::handleUpdaterReportKey() {
    if (currentKey == "Append") appendReport = parseBooleanValue();
    else if (currentKey == "ReportFileName") reportFileName = currentValue;
    else if (currentKey == "ReportLevel") reportLevel = parseIntegerValue(0, 10);
    else throw " invalid key " + currentKey;
}

bool UpdaterConfiguration::finishLoad(const LoadState& state) {
    // An address that splitHostPort cannot split into host and port is taken as the path of a
    // socket.
    if (state.middlewareAddress.empty()) middlewareHost.clear();
    else if (!splitHostPort(state.middlewareAddress, middlewareHost, middlewarePort))
        middlewareSocketPath = state.middlewareAddress;

    // The file's ProxyAddress comes first, then http_proxy, then HTTP_PROXY. The upper-case
    // variable is read only when the lower-case one is unset, not when it is empty.
    if (useProxy) {
        std::string address = state.proxyAddress;
        if (address.empty()) {
            const char* fromEnvironment = std::getenv("http_proxy");
            if (fromEnvironment == nullptr) fromEnvironment = std::getenv("HTTP_PROXY");
            if (fromEnvironment != nullptr) address = fromEnvironment;
        }
        // A file that asks for a proxy must get an address from somewhere, or the load fails. When
        // useProxy is true only by default, a missing address just turns it off.
        if (!address.empty()) {
            if (!parseProxyAddress(address)) return false;
        } else if (state.proxyRequested) {
            errorText = "Config error: Proxy address not found neither in the config file or enviroment.";
            return false;
        } else {
            useProxy = false;
        }
    }

    // The first missing setting decides the message and ends at the return false below; only the
    // last branch accepts the configuration.
    if (basesPath.empty()) errorText = "Config error: Bases path not found";
    else if (backupPath.empty()) errorText = "Config error: Backup path not found";
    else if (useUpdateServerUrl && updateServerUrls.empty()) errorText = "Config error: Update server url is empty";
    else return true;
    return false;
}

}  // namespace VXUPD
