/*
 * Ties the keys of an INI file to typed members in two passes over the same names: one declares
 * the sections and says which keys are mandatory, the other reads each value with a default. The
 * constructors only hand their arguments to the storage object, and the fields are filled once
 * load gives that object both passes as callbacks. The action keys live in one table that drives
 * the declaration, the reading and the later lookup by name, so those three cannot drift apart.
 */
#include "config/monitorconfig.h"

namespace LyrMonitor {

namespace {

// Both passes name their sections through these constants, so a section is declared and opened
// under the same spelling.
const char* const NETWORK = "network";
const char* const ACTIONS = "monitor.actions";
const char* const LOCALE = "locale";
const char* const REPORT = "monitor.report";
// A section apart from the plain path one below. Both hold a backuppath key, and the two values
// land in different fields.
const char* const MONITOR_PATH = "monitor.path";
const char* const PATH = "path";
const char* const OPTIONS = "monitor.options";

// Keys of [monitor.actions] and the fields they fill, in declaration order.
struct ActionKey {
    const char* name;
    // A pointer to member, so one static table serves every Config object; the object is supplied
    // where the entry is applied.
    ActionSetting Config::*field;
};
const ActionKey ACTION_KEYS[] = {
    {"onsuspicion", &Config::onsuspicion}, {"onwarning", &Config::onwarning},
    {"onprotected", &Config::onprotected}, {"oninfected", &Config::oninfected},
    {"oncorrupted", &Config::oncorrupted}, {"onerror", &Config::onerror},
    {"oncured", &Config::oncured},
};

// The first word of the value becomes the action and the rest its argument: "Exec /bin/notify
// %FILE%" gives "Exec" and "/bin/notify %FILE%". A lone word leaves the argument empty, and an
// absent key leaves both empty.
ActionSetting readAction(LyrConfig::SectionIterator& section, const char* key) {
    auto words = section.getWords(key, "", 0);
    return ActionSetting{words.first, words.second};
}

}  // namespace

// The kind must suit the form of the arguments. A single path with a kind that does not fit it
// throws ConfigError here, before load is called.
Config::Config(int32_t kind, const std::string& path, bool strict) : m_Storage(kind, path, strict) {}

Config::Config(int32_t kind, const std::vector<std::string>& paths, bool strict) : m_Storage(kind, paths, strict) {}

// The form with four strings does not accept the INI kind; that pairing throws from the
// constructor.
Config::Config(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
               const std::string& fourth, bool strict)
    : m_Storage(kind, first, second, third, fourth, strict) {}

Config::~Config() = default;

// The storage calls back into this object through the captured pointer. Values are assigned
// straight to the members, so a read that throws part way leaves the earlier fields already
// filled.
void Config::load() {
    m_Storage.load([this] { declareSchema(); }, [this] { readFields(); });
}

// The flag beside each key marks it as mandatory: under the strict check such a key may not be
// left empty, while a key marked false may be missing and takes its default. A new key needs an
// entry here, a member in the class and a read in readFields.
void Config::declareSchema() {
    m_Storage.declareSection(NETWORK, {{"middlewareaddress", false}});
    LyrConfig::DeclaredKeys actions;
    // Every action key is optional, so the table needs no flag of its own.
    for (const auto& key : ACTION_KEYS) actions.push_back({key.name, false});
    m_Storage.declareSection(ACTIONS, actions);
    m_Storage.declareSection(LOCALE, {{"passwordmessage", false},
                                      {"filteredbynamemessage", false},
                                      {"filteredbymimemessage", false},
                                      {"curedmessage", false},
                                      {"errormessage", false},
                                      {"suspiciousmessage", false},
                                      {"dateformat", true},
                                      {"infectedmessage", false},
                                      {"timeformat", true},
                                      {"corruptedmessage", false}});
    m_Storage.declareSection(REPORT,
                             {{"append", true}, {"showok", true}, {"reportlevel", true}, {"reportfilename", true}});
    m_Storage.declareSection(MONITOR_PATH, {{"pidfile", true}, {"backuppath", false}});
    m_Storage.declareSection(PATH, {{"userfile", false},
                                    {"avspidpath", false},
                                    {"backuppath", false},
                                    {"updateserversfile", false},
                                    {"temppath", false},
                                    {"vetterdbfile", false},
                                    {"basespath", true},
                                    {"localsocketpath", false}});
    m_Storage.declareSection(OPTIONS, {{"excludedirs", false},
                                       {"includedirs", false},
                                       {"selfextarchives", true},
                                       {"hashtype", true},
                                       {"filecachesize", true},
                                       {"excludemask", false},
                                       {"packed", true},
                                       {"archives", true},
                                       {"mailbases", true},
                                       {"useavbasesset", false},
                                       {"mailplain", true},
                                       {"cure", true},
                                       {"heuristic", true},
                                       {"kernelcachesize", true},
                                       {"checkfileslimit", true},
                                       {"vetter", true},
                                       {"managerrestarts", false},
                                       {"managerrestartperiod", false},
                                       {"serverworkers", false},
                                       {"idletimeout", false},
                                       {"requesttimeout", false}});
}

// Defaults are passed as the text a file would hold, such as "yes" or "2000". Several repeat the
// member initialisers in the class, which count only until load runs, so change both together. The
// default of a mandatory key matters when the check is not strict.
void Config::readFields() {
    // The names are written in lower case, yet a value matches in any case: "CRC32" in the file
    // selects HASH_CRC32.
    const LyrConfig::EnumMap hashTypes{{"md5", HASH_MD5}, {"crc32", HASH_CRC32}};
    const LyrConfig::EnumMap basesSets{
        {"standard", BASES_STANDARD}, {"extended", BASES_EXTENDED}, {"redundant", BASES_REDUNDANT}};

    auto network = m_Storage.openSection(NETWORK);
    middlewareaddress = network.getString("middlewareaddress", "");

    auto actions = m_Storage.openSection(ACTIONS);
    // The member pointer is taken from the entry first and then applied to this object, so the
    // "oninfected" entry fills this->oninfected.
    for (const auto& key : ACTION_KEYS) this->*key.field = readAction(actions, key.name);

    auto locale = m_Storage.openSection(LOCALE);
    passwordmessage = locale.getString("passwordmessage", "");
    filteredbynamemessage = locale.getString("filteredbynamemessage", "");
    filteredbymimemessage = locale.getString("filteredbymimemessage", "");
    curedmessage = locale.getString("curedmessage", "");
    errormessage = locale.getString("errormessage", "");
    suspiciousmessage = locale.getString("suspiciousmessage", "");
    dateformat = locale.getString("dateformat", "%d-%m-%Y");
    infectedmessage = locale.getString("infectedmessage", "");
    timeformat = locale.getString("timeformat", "%H:%M:%S");
    corruptedmessage = locale.getString("corruptedmessage", "");

    auto report = m_Storage.openSection(REPORT);
    append = report.getBool("append", "yes");
    showok = report.getBool("showok", "no");
    reportlevel = report.getInt("reportlevel", "3");
    reportfilename = report.getString("reportfilename", "");

    auto monitorPath = m_Storage.openSection(MONITOR_PATH);
    pidfile = monitorPath.getString("pidfile", "/var/run/lyrmonitor.pid");
    // Read as a directory, unlike the backuppath of the path section below, which is taken as
    // plain text without a look at the disk.
    monitorbackuppath = monitorPath.getDirectory("backuppath", "");

    auto path = m_Storage.openSection(PATH);
    userfile = path.getString("userfile", "");
    avspidpath = path.getString("avspidpath", "");
    backuppath = path.getString("backuppath", "");
    updateserversfile = path.getString("updateserversfile", "");
    temppath = path.getString("temppath", "");
    vetterdbfile = path.getString("vetterdbfile", "");
    basespath = path.getString("basespath", "/var/db/lyr/bases");
    localsocketpath = path.getString("localsocketpath", "");

    auto options = m_Storage.openSection(OPTIONS);
    // Items are separated by colons and blanks around the value are dropped. Empty items are kept,
    // so "a::b:" gives "a", "", "b" and "", while an empty value gives an empty list.
    excludedirs = options.getStringList("excludedirs", "");
    includedirs = options.getStringList("includedirs", "");
    selfextarchives = options.getBool("selfextarchives", "yes");
    hashtype = options.getEnum("hashtype", hashTypes, "md5");
    filecachesize = options.getUnsigned("filecachesize", "2000");
    excludemask = options.getStringList("excludemask", "");
    packed = options.getBool("packed", "yes");
    archives = options.getBool("archives", "yes");
    mailbases = options.getBool("mailbases", "yes");
    useavbasesset = options.getEnum("useavbasesset", basesSets, "standard");
    mailplain = options.getBool("mailplain", "yes");
    cure = options.getBool("cure", "no");
    heuristic = options.getBool("heuristic", "yes");
    kernelcachesize = options.getUnsigned("kernelcachesize", "0");
    // Zero is a valid setting and is stored as such; it does not bring back the default of 10.
    checkfileslimit = options.getUnsigned("checkfileslimit", "10");
    vetter = options.getBool("vetter", "no");
    // This key and the four after it are optional, so a file that passes the strict check without
    // them runs on these values.
    managerrestarts = options.getUnsigned("managerrestarts", "5");
    managerrestartperiod = options.getUnsigned("managerrestartperiod", "60");
    serverworkers = options.getUnsigned("serverworkers", "64");
    idletimeout = options.getUnsigned("idletimeout", "300");
    requesttimeout = options.getUnsigned("requesttimeout", "5");
}

}  // namespace LyrMonitor

MonitorConfig::~MonitorConfig() = default;

// Looks the key up in the table and returns a copy, so a caller holds no reference into this
// object. The comparison is exact: "oninfected" is found but "OnInfected" is not, although names
// inside the file match in any case.
LyrMonitor::ActionSetting MonitorConfig::actionSetting(const std::string& key) const {
    for (const auto& entry : LyrMonitor::ACTION_KEYS)
        if (key == entry.name) return this->*entry.field;
    // An unknown key is no error; it gives the same empty action and argument as a key that was
    // not configured.
    return {};
}
