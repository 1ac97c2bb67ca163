/*
 * Turns the KEY=VALUE arguments of a pass command into the answers the update library gets from
 * its host. Static PassKey objects fill one table during static initialization; PassRun::setUp
 * checks the arguments against it, stores the accepted pairs in the host, then reads the settings
 * and applies the keys that act on the whole process. Callbacks such as rollbackFolder and
 * componentsSelected look the stored pairs up when called, so setUp must have returned 0 before
 * the host is used.
 */
#include "passhost.h"

#include <cstdlib>

#include "filelist.h"
#include "files/inifile.h"
#include "qvsl_core.h"
#include "qvsl_signer.h"
#include "files/rollbackinfo.h"
#include "files/transaction.h"
#include "sig6.h"
#include "transport/sites.h"

namespace updkit {

namespace {

// Local static, built on the first call, so a PassKey in another source file can register
// whichever file is initialized first.
std::vector<PassKeyEntry>& keyTable() {
    static std::vector<PassKeyEntry> entries;
    return entries;
}

const PassKeyEntry* findKey(const std::string& name) {
    for (const PassKeyEntry& entry : keyTable())
        if (entry.name == name) return &entry;
    return nullptr;
}

// Digits only, so signs, blanks and hex are refused. The limit of 12 digits keeps strtoll from
// overflowing; the largest number taken is 999999999999.
bool readNumber(const std::string& text, long long& out) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool checkNumber(const std::string& value) {
    long long number = 0;
    return readNumber(value, number);
}

bool checkFlag(const std::string& value) { return value == "0" || value == "1"; }

// Splits at the last comma, so the URL may hold commas: "a,b,5" is URL "a,b" with weight 5, while
// ",5" fails for its empty URL. The upper bound is what lets setUp cast the weight to uint32_t
// without loss.
bool checkSite(const std::string& value) {
    const size_t comma = value.rfind(',');
    long long weight = 0;
    return comma != std::string::npos && comma > 0 && readNumber(value.substr(comma + 1), weight) &&
           weight <= 0xffffffffLL;
}

bool checkCredentials(const std::string& value) { return value.find(':') != std::string::npos; }

const PassKey kCancelAfter("cancelAfter", "MS", checkNumber);
const PassKey kHardcodedSite("hardcodedSite", "URL,WEIGHT", checkSite);
const PassKey kAskCredentials("askCredentials", "USER:PW", checkCredentials);
const PassKey kNoLog("noLog", "1", checkFlag);
const PassKey kRollbackFolder("rollbackFolder", "PATH", nullptr);
const PassKey kRollbackInfo("rollbackInfo", "PATH", nullptr);
const PassKey kCheckDownloaded("checkDownloaded", "0", checkFlag);
const PassKey kSelected("selected", "A,B", nullptr);

}  // namespace

PassKey::PassKey(const char* name, const char* usage, PassKeyCheck check) {
    keyTable().push_back(PassKeyEntry{name, usage, check});
}

const std::vector<PassKeyEntry>& passKeyTable() { return keyTable(); }

std::string passKeyUsage() {
    std::string text;
    for (const PassKeyEntry& entry : keyTable()) text += " [" + entry.name + "=" + entry.usage + "]";
    return text;
}

// A negative limit, the default, never cancels; 0 cancels from the first call. Time counts from
// the construction of the host, so what setUp spends on reading the settings is included.
bool PassHost::cancelled() {
    return cancelAfterMs >= 0 && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(cancelAfterMs);
}

bool PassHost::askProxyCredentials(VXUPD::Credentials& credentials) {
    // Printed before the key is looked up, so a refused prompt shows in the output too.
    printLine("host", {"askProxyCredentials"});
    if (!hasKey("askCredentials")) return false;
    const std::string value = key("askCredentials");
    // The first colon separates, so a password may hold more of them: "u:p:q" is user "u" and
    // password "p:q". checkCredentials has already made sure that there is one.
    const size_t colon = value.find(':');
    credentials.set(VXUPD::STRING(value.substr(0, colon)), VXUPD::STRING(value.substr(colon + 1)));
    return true;
}

void PassHost::proxyCredentialsAccepted(const VXUPD::Credentials& credentials) {
    printLine("host", {"proxyCredentialsAccepted " + credentials.userName.str()});
}

VXUPD::STRING PassHost::rollbackFolder(bool retranslation) {
    if (retranslation || !hasKey("rollbackFolder")) return KitCallbacks::rollbackFolder(retranslation);
    VXUPD::STRING folder(key("rollbackFolder"));
    folder.normalizePath();
    return folder;
}

// As the update program keeps it: the update's list only, and only over a
// consistent local set (else the old information goes, it no longer fits).
bool PassHost::saveRollbackInformation(const VXUPD::FileList& files, bool consistentBefore,
                                       const VXUPD::STRING& rollbackFolder, bool retranslation) {
    if (retranslation) return false;
    // Without the key nothing is saved and the call still succeeds, but an inconsistent local set
    // drops the committed record of the rollback folder all the same.
    if (!hasKey("rollbackInfo")) {
        if (!consistentBefore) VXUPD::FileTransaction::dropCommittedRecord(rollbackFolder, log);
        return true;
    }
    VXUPD::IniFile ini(key("rollbackInfo"), log);
    VXUPD::RollbackInfo information(ini, log, rollbackFolder);
    return consistentBefore ? information.save(files, rollbackFolder) : information.discard(rollbackFolder);
}

bool PassHost::readRollbackInformation(VXUPD::FileList& out) {
    if (!hasKey("rollbackInfo")) return false;
    VXUPD::IniFile ini(key("rollbackInfo"), log);
    // Uses the update mode's folder, the same one rollbackFolder names for a pass that is not a
    // retranslation.
    VXUPD::RollbackInfo information(ini, log, rollbackFolder(false));
    return information.load(out);
}

bool PassHost::removeRollbackInformation() {
    // With no file configured there is nothing to remove, which counts as success. Otherwise the
    // result is whether the cleared file could be saved.
    if (!hasKey("rollbackInfo")) return true;
    VXUPD::IniFile ini(key("rollbackInfo"), log);
    VXUPD::RollbackInfo information(ini, log);
    information.clear();
    return ini.save();
}

bool PassHost::checkDownloadedFiles(const VXUPD::FileList&, bool) { return key("checkDownloaded", "1") != "0"; }

bool PassHost::componentsSelected(const VXUPD::FileInfo& entry, bool) {
    // An entry without components is never selected; the loop below would otherwise find nothing
    // missing and answer true.
    if (!hasKey("selected") || entry.components.empty()) return false;
    std::vector<std::string> listed;
    const std::string text = key("selected");
    // The bound includes text.size() so that a trailing comma gives a last empty item: for "A,"
    // start becomes 2, the size, and "" is added before the break.
    for (size_t start = 0; start <= text.size();) {
        const size_t comma = text.find(',', start);
        listed.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const std::string& component : entry.components)
        if (!VXUPD::containsComponent(listed, component)) return false;
    return true;
}

// Runs through all pairs without stopping, so the last one wins: after noLog=1 noLog=0 the value
// is "0".
std::string PassHost::key(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& entry : keys)
        if (entry.first == name) value = entry.second;
    return value;
}

bool PassHost::hasKey(const std::string& name) const {
    for (const auto& entry : keys)
        if (entry.first == name) return true;
    return false;
}

std::vector<std::string> PassHost::keyValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& entry : keys)
        if (entry.first == name) values.push_back(entry.second);
    return values;
}

PassRun::PassRun() : host(&kitLog()) {}

// args[0] is the settings path, so keys start at index 1. Arguments are all checked before the
// settings file is opened, and a bad one ends the command with status 2.
int PassRun::setUp(const std::vector<std::string>& args, const char* usage) {
    if (args.empty()) return usageError(std::string(usage) + passKeyUsage());
    for (size_t i = 1; i < args.size(); ++i) {
        // Cut at the first '=', so the value itself may contain more of them.
        const size_t equals = args[i].find('=');
        const std::string name = equals == std::string::npos ? args[i] : args[i].substr(0, equals);
        const PassKeyEntry* entry = findKey(name);
        if (equals == std::string::npos || entry == nullptr)
            return usageError("unknown argument " + args[i] + "; usage: " + usage + passKeyUsage());
        const std::string value = args[i].substr(equals + 1);
        if (entry->check && !entry->check(value)) return usageError("bad value in " + args[i]);
        host.keys.emplace_back(name, value);
    }
    // Has to come before log() is used: log() returns null once logEnabled is false. The host was
    // constructed with the kit's log and gets its final pointer here, ahead of the settings, which
    // take the same one.
    logEnabled = host.key("noLog", "0") != "1";
    host.log = log();
    const int status = readSettingsFile(args[0], host.settings, log());
    if (status != 0) return status;

    if (host.hasKey("cancelAfter")) host.cancelAfterMs = std::strtoll(host.key("cancelAfter").c_str(), nullptr, 10);
    // The library's built-in list is replaced only when at least one hardcodedSite was given, and
    // then by all of them in argument order.
    std::vector<VXUPD::SiteInfo> builtIn;
    for (const std::string& spec : host.keyValues("hardcodedSite")) {
        // Same split as in checkSite, which has already guaranteed the comma and the range of the
        // weight.
        const size_t comma = spec.rfind(',');
        builtIn.push_back(VXUPD::SiteInfo("*", VXUPD::STRING(spec.substr(0, comma)),
                                          uint32_t(std::strtoull(spec.c_str() + comma + 1, nullptr, 10))));
    }
    if (!builtIn.empty()) VXUPD::setHardcodedSites(builtIn);

    VXUPD::SignatureChecker installsHooks(nullptr);  // the kit's registries need the checker's hooks
    const qvslkit::Bytes root = qvslkit::rootKeyRegistry();
    QVSL_SetRootKeyRegistry(root.data(), uint32_t(root.size()));
    return 0;
}

}  // namespace updkit
