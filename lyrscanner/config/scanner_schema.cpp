/*
 * Binds the scanner's INI sections to the members of Config. The constructors set up the schema
 * object, and load() hands it two callbacks: declare() states which keys may or must occur, and
 * read() converts the values and fills the members. Both work on the same m_Schema and take
 * section names from the constants below, but key names are spelled out in each. A new key
 * therefore needs an entry in declare(), a line in read() and a member, all agreeing.
 */
#include "lyrscanner/config/scanner_schema.h"

namespace LyrConfig {
inline namespace scanner {

namespace {

// Shared by declare() and read(), so that a section cannot be declared under one name and opened
// under another.
const char* const S_DISPLAY = "scanner.display";
const char* const S_NETWORK = "network";
const char* const S_OPTIONS = "scanner.options";
const char* const S_LOCALE = "locale";
const char* const S_REPORT = "scanner.report";
const char* const S_CONTAINER = "scanner.container";
const char* const S_PATH = "path";
const char* const S_SCANNER_PATH = "scanner.path";
const char* const S_OBJECT = "scanner.object";

const bool M = true;   // mandatory
const bool O = false;  // optional

// The action keys, in the order they are declared and read.
const DeclaredKeys ACTION_KEYS = {{"onsuspicion", O}, {"oninfected", O}, {"onwarning", O}, {"onprotected", O},
                                  {"oncorrupted", O}, {"onerror", O},    {"oncured", O}};

// The scanner's switches take yes/on/true and no/off/false/0 only: "1" is
// refused, which the shared getter would take as true.
bool readSwitch(SectionIterator& it, const char* key, const char* def) {
    // An absent optional key yields def, which then passes through the same parsing as a value
    // from the file. A default must therefore be one of the accepted words, as "yes" or "false"
    // are.
    std::string value = it.getString(key, def);
    // Emptying the value turns "1" into something parseBool refuses, so showok=1 and an empty
    // showok fail with the same error. "0" is left alone and reads as false.
    if (value == "1") value.clear();
    return it.parseBool(value);
}

}  // namespace

// Each constructor makes this setting before load() can run. A mandatory key must then be present
// but may be empty: "basespath=" loads and gives an empty path. An empty switch still fails,
// because the refusal there comes from parsing and not from this check.
Config::Config(int32_t kind, const std::string& file, bool strict) : m_Schema(kind, file, strict) {
    m_Schema.setRefuseEmptyMandatory(false);
}

// The schema object checks that the storage kind suits the constructor used, so a mismatch throws
// ConfigError here and not only in load().
Config::Config(int32_t kind, const std::vector<std::string>& files, bool strict) : m_Schema(kind, files, strict) {
    m_Schema.setRefuseEmptyMandatory(false);
}

// The four-string form goes with storage kind 1; with kind 0 the construction throws ConfigError.
Config::Config(int32_t kind, const std::string& first, const std::string& second, const std::string& third,
               const std::string& fourth, bool strict)
    : m_Schema(kind, first, second, third, fourth, strict) {
    m_Schema.setRefuseEmptyMandatory(false);
}

Config::~Config() = default;

// A failure in either step leaves as a ConfigError, and members not yet read at that point keep
// their initial values. The object is fit for use only after load() has returned.
void Config::load() {
    m_Schema.load([this] { declare(); }, [this] { read(); });
}

// A key found in one of these sections but not listed here is refused under strict checking, while
// a section not declared at all is passed over. So color=red fails in [scanner.options] but does
// no harm in [monitor.options].
void Config::declare() {
    m_Schema.declareSection(S_DISPLAY, {{"showcontainerresultonly", M},
                                        {"showok", M},
                                        {"showprogress", M},
                                        {"showobjectresultonly", M}});
    m_Schema.declareSection(S_NETWORK, {{"middlewareaddress", O}});
    m_Schema.declareSection(S_OPTIONS, {{"excludedirs", O},
                                        {"selfextarchives", M},
                                        {"excludemask", O},
                                        {"packed", M},
                                        {"archives", M},
                                        {"mailbases", M},
                                        {"useavbasesset", O},
                                        {"maxloadavg", O},
                                        {"mailplain", M},
                                        {"cure", M},
                                        {"localfs", M},
                                        {"heuristic", M},
                                        {"recursion", M},
                                        {"vetter", O},
                                        {"followsymlinks", O}});
    // Only the two format keys are mandatory here; an absent message key loads as an empty string.
    m_Schema.declareSection(S_LOCALE, {{"passwordmessage", O},
                                       {"filteredbynamemessage", O},
                                       {"filteredbymimemessage", O},
                                       {"curedmessage", O},
                                       {"errormessage", O},
                                       {"suspiciousmessage", O},
                                       {"dateformat", M},
                                       {"infectedmessage", O},
                                       {"timeformat", M},
                                       {"corruptedmessage", O}});
    m_Schema.declareSection(S_REPORT, {{"showcontainerresultonly", M},
                                       {"append", M},
                                       {"showok", M},
                                       {"reportlevel", M},
                                       {"reportfilename", O},
                                       {"showobjectresultonly", M}});
    // Both action sections use the one key list, and readActions() reads both, so they cannot
    // drift apart.
    m_Schema.declareSection(S_CONTAINER, ACTION_KEYS);
    m_Schema.declareSection(S_PATH, {{"userfile", O},
                                     {"avspidpath", O},
                                     {"backuppath", O},
                                     {"updateserversfile", O},
                                     {"temppath", O},
                                     {"vetterdbfile", O},
                                     {"basespath", M},
                                     {"localsocketpath", O}});
    m_Schema.declareSection(S_SCANNER_PATH, {{"backuppath", O}});
    m_Schema.declareSection(S_OBJECT, ACTION_KEYS);
}

// Fills one action table from the named section. An absent key gives an entry with an empty word
// and an empty argument, which means no action.
void Config::readActions(const char* section, Actions& actions) {
    SectionIterator it = m_Schema.openSection(section);
    auto entry = [&it](const char* key) {
        // Only the first run of blanks splits the value: "exec /bin/echo  %FILENAME%" gives the
        // word "exec" and the argument "/bin/echo  %FILENAME%", with its two inner blanks kept.
        auto words = it.getWords(key, "", 0);
        return ActionEntry{words.first, words.second};
    };
    actions.onsuspicion = entry("onsuspicion");
    actions.oninfected = entry("oninfected");
    actions.onwarning = entry("onwarning");
    actions.onprotected = entry("onprotected");
    actions.oncorrupted = entry("oncorrupted");
    actions.onerror = entry("onerror");
    actions.oncured = entry("oncured");
}

// Each section is read in a block of its own, so that its iterator is gone before the next section
// is opened and a key cannot be looked up in the wrong one. For mandatory keys the defaults given
// here do not rescue an incomplete file under strict checking: without showprogress the load
// fails, although "false" stands below.
void Config::read() {
    {
        SectionIterator it = m_Schema.openSection(S_DISPLAY);
        display.showcontainerresultonly = readSwitch(it, "showcontainerresultonly", "false");
        display.showok = readSwitch(it, "showok", "false");
        display.showprogress = readSwitch(it, "showprogress", "false");
        display.showobjectresultonly = readSwitch(it, "showobjectresultonly", "false");
    }
    {
        SectionIterator it = m_Schema.openSection(S_NETWORK);
        network.middlewareaddress = it.getString("middlewareaddress", "");
    }
    {
        SectionIterator it = m_Schema.openSection(S_OPTIONS);
        // The middleware names the redundant set "paranoid" in the scan tasks it writes.
        static const EnumMap BASE_SETS = {{"standard", 0}, {"extended", 1}, {"redundant", 2}, {"paranoid", 2}};
        // Lists are split at colons and the blanks around each part are dropped; the empty default
        // gives an empty list, not a list with one empty name.
        options.excludedirs = it.getStringList("excludedirs", "");
        options.selfextarchives = readSwitch(it, "selfextarchives", "yes");
        options.excludemask = it.getStringList("excludemask", "");
        options.packed = readSwitch(it, "packed", "yes");
        options.archives = readSwitch(it, "archives", "yes");
        options.mailbases = readSwitch(it, "mailbases", "yes");
        // The words match in any case, so "PARANOID" gives 2. A word outside the map, such as
        // "everything", fails the load instead of falling back to the standard set.
        options.useavbasesset = it.getEnum("useavbasesset", BASE_SETS, "standard");
        options.maxloadavg = it.getDouble("maxloadavg", "0");
        options.mailplain = readSwitch(it, "mailplain", "yes");
        options.cure = readSwitch(it, "cure", "no");
        options.localfs = readSwitch(it, "localfs", "false");
        options.heuristic = readSwitch(it, "heuristic", "yes");
        options.recursion = readSwitch(it, "recursion", "false");
        options.vetter = readSwitch(it, "vetter", "no");
        // Symbolic links are followed unless the file says otherwise, although the field of the
        // same purpose in ScanSettings starts as false; readScannerConfig overwrites that one.
        options.followsymlinks = readSwitch(it, "followsymlinks", "true");
    }
    {
        SectionIterator it = m_Schema.openSection(S_LOCALE);
        locale.passwordmessage = it.getString("passwordmessage", "");
        locale.filteredbynamemessage = it.getString("filteredbynamemessage", "");
        locale.filteredbymimemessage = it.getString("filteredbymimemessage", "");
        locale.curedmessage = it.getString("curedmessage", "");
        locale.errormessage = it.getString("errormessage", "");
        locale.suspiciousmessage = it.getString("suspiciousmessage", "");
        locale.dateformat = it.getString("dateformat", "%d-%m-%Y");
        locale.infectedmessage = it.getString("infectedmessage", "");
        locale.timeformat = it.getString("timeformat", "%H:%M:%S");
        locale.corruptedmessage = it.getString("corruptedmessage", "");
    }
    {
        SectionIterator it = m_Schema.openSection(S_REPORT);
        report.showcontainerresultonly = readSwitch(it, "showcontainerresultonly", "false");
        report.append = readSwitch(it, "append", "true");
        report.showok = readSwitch(it, "showok", "false");
        // A value that is not a number, such as "high", is an error and does not fall back to 3.
        report.reportlevel = it.getInt("reportlevel", "3");
        report.reportfilename = it.getString("reportfilename", "");
        report.showobjectresultonly = readSwitch(it, "showobjectresultonly", "false");
    }
    readActions(S_CONTAINER, container);
    {
        SectionIterator it = m_Schema.openSection(S_PATH);
        path.userfile = it.getString("userfile", "");
        path.avspidpath = it.getString("avspidpath", "");
        path.backuppath = it.getString("backuppath", "");
        path.updateserversfile = it.getString("updateserversfile", "");
        path.temppath = it.getString("temppath", "");
        path.vetterdbfile = it.getString("vetterdbfile", "");
        // The default does not replace an empty value: "basespath=" leaves the path empty.
        path.basespath = it.getString("basespath", "/var/db/lyr/bases");
        path.localsocketpath = it.getString("localsocketpath", "");
    }
    {
        SectionIterator it = m_Schema.openSection(S_SCANNER_PATH);
        // Unlike the plain strings of [path], this value must name an existing directory, or the
        // load fails with a wrong value error. Empty is accepted and means no backup folder.
        scannerPath.backuppath = it.getDirectory("backuppath", "");
    }
    readActions(S_OBJECT, object);
}

}  // namespace scanner
}  // namespace LyrConfig
