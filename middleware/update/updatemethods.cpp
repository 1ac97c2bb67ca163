/*
 * Answers client requests about base updates and the on-access monitor by translating between ipc
 * values and the state that the single MyDispatcher holds. Update requests read or fill its
 * updateState and leave process handling to startUpdater and killUpdater; monitor requests run a
 * script or convert config.monitorOptions to and from a struct. Lists travel as arrays but are
 * stored as one colon-joined string, and flags are stored as "yes" or "no". A refused request
 * throws ipc::Exception. Setting monitor options validates everything first, then replaces the
 * record, and last hands the new text to a writer registered with Manager.
 */
#include "updatemethods.h"

#include <list>
#include <memory>
#include <stdexcept>

#include "filesaver.h"
#include "ipc/numbers.h"
#include "manager.h"
#include "mydispatcher.h"
#include "scannerstart.h"
#include "updaterun.h"

namespace {

MyDispatcher& dispatcher() {
    return MyDispatcher::instance();
}

const char* const LINE_BREAK_ERROR = "settings must not hold line breaks or NUL characters";

// A text that goes into a file root programs read, refused with a line break.
const std::string& checkedText(const std::string& text) {
    if (holdsLineBreak(text)) throw ipc::Exception(LINE_BREAK_ERROR);
    // The reference passed in comes straight back, so the check can wrap a value in the middle of
    // an expression; the result lives no longer than the argument.
    return text;
}

ipc::Value textArray(const std::list<std::string>& texts) {
    ipc::Array items;
    for (const std::string& text : texts) items.push_back(ipc::Value(text));
    return ipc::Value(items);
}

// Stored list to wire array: "/a::/b:" becomes two items, "/a" and "/b", and an empty setting
// becomes an empty array.
ipc::Value colonArray(const std::string& text) {
    ipc::Array items;
    for (const std::string& piece : ColonToken(text)) items.push_back(ipc::Value(piece));
    return ipc::Value(items);
}

// Reverse of colonArray. Each item is checked before joining, so one line break refuses the whole
// list; an empty array gives an empty string.
std::string joinedTexts(const ipc::Value& value) {
    std::vector<std::string> items;
    for (const ipc::Value& item : value.as<ipc::Array>())
        items.push_back(checkedText(item.as<std::string>()));
    return joinColonItem(items);
}

// The five group keys in bit order.
std::vector<std::string*> groupKeys(MiddlewareConfig::MonitorOptions& options) {
    // The order is the wire format, since MonitorRootGet and MonitorRootSet both walk this list
    // while doubling a bit: Archives is 1, Packed 2, SelfExtArchives 4, MailBases 8 and MailPlain
    // 16. Reordering would silently swap settings for clients. The pointers lead into the options
    // passed in, so writing through them changes that record and they must not outlive it.
    return {&options.Archives, &options.Packed, &options.SelfExtArchives, &options.MailBases,
            &options.MailPlain};
}

// Turns a stored number into an int for MonitorRootGet; what names the setting in the error text.
int decimal(const std::string& text, const char* what) {
    try {
        return ipc::parseInt(text);
    } catch (const ipc::Exception&) {
        // Not the value library's error: the request answers "Unknown error on method".
        throw std::runtime_error(std::string(what) + " is not a number");
    }
}

// Numbers the monitor refuses when it starts: answered as success they
// would leave the machine without on-access checks after the restart.
int monitorNumber(const ipc::Value& value, const char* what, int maximum) {
    const int number = value.as<int>();
    // Both ends are allowed: 0 and maximum itself pass.
    if (number < 0 || number > maximum) throw ipc::Exception(std::string("invalid ") + what);
    return number;
}

const int MAX_KERNEL_CACHE_SIZE = 1000000;
// The largest 32-bit int, so with it monitorNumber's upper test cannot fail and only negative
// numbers are refused.
const int NO_LIMIT = 0x7fffffff;

}  // namespace

// Each round skips separators, then cuts up to the next one. For ":a::b" it skips to 1 and takes
// "a", skips from 2 to 4 and takes "b", then ends because no further colon is found.
std::vector<std::string> ColonToken(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ':') ++at;
        // Reached when the text ends in colons, as in "a:"; without this stop an empty last piece
        // would be added.
        if (at >= text.size()) break;
        const size_t end = text.find(':', at);
        pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return pieces;
}

std::string joinColonItem(const std::vector<std::string>& items) {
    std::string text;
    // The separator depends on the text so far, not on the item's position: "", "a", "", "b" gives
    // "a::b", which ColonToken reads back as "a" and "b".
    for (const std::string& item : items) text = text.empty() ? item : text + ":" + item;
    return text;
}

void UPDGet::call(Response&, Response& answer) {
    MyDispatcher& d = dispatcher();
    // Runs before any field is read, so whatever it changes in the state is already in this
    // answer.
    d.loadBasesInfo();
    const UpdateState& state = d.updateState;
    ipc::Struct members;
    members["completed_files"] = textArray(state.completedFiles);
    members["current_file"] = state.currentFile;
    members["full_size"] = state.fullSize;
    members["load_size"] = state.loadSize;
    members["start_time"] = static_cast<long>(state.startTime);
    members["finish_time"] = static_cast<long>(state.finishTime);
    members["source_url"] = state.sourceUrl;
    members["update_url"] = state.updateUrl;
    members["err_count"] = state.errCount;
    members["crit_err_count"] = state.critErrCount;
    // Derived from the pid, which turns zero when the update program's connection closes or its
    // process is reaped, whichever is handled first.
    members["running"] = state.pid != 0;
    members["basestime"] = static_cast<long>(state.basesTime);
    members["lastupdate"] = static_cast<long>(state.lastUpdate);
    members["signatures_standard"] = state.signaturesStandard;
    members["signatures_extended"] = state.signaturesExtended;
    members["signatures_redundant"] = state.signaturesRedundant;
    members["sched_id"] = state.schedId;
    members["ext"] = state.ext;
    answer.values.push_back(ipc::Value(members));
}

void UPDStart::call(Response& request, Response&) {
    MyDispatcher& d = dispatcher();
    // values is tested here because request[0] is read right below.
    if (request.uid != 0 || request.values.empty() || !d.hasClient(0))
        throw ipc::Exception("Invalid command");
    const ipc::Value& options = request[0];
    UpdaterOptions run;
    // Built up from the right: host "px" with port 3128 gives "px:3128", and with authentication
    // user "u" and password "p" are put in front, giving "u:p@px:3128".
    run.proxyAddress = checkedText(options.member("proxy_addr").as<std::string>()) + ":" +
                       std::to_string(options.member("proxy_port").as<int>());
    if (options.member("proxy_auth").as<bool>()) {
        const std::string& password = checkedText(options.member("proxy_passwd").as<std::string>());
        run.proxyAddress = checkedText(options.member("proxy_user").as<std::string>()) + ":" + password +
                           "@" + run.proxyAddress;
    }
    const std::string& updateUrl = checkedText(options.member("update_url").as<std::string>());
    run.region = checkedText(options.member("region").as<std::string>());
    UpdateState& state = d.updateState;
    state.sourceUrl.clear();
    // Must be stored before startUpdater is called, which takes the address for its -g argument
    // from the state and not from run.
    state.updateUrl = updateUrl;
    state.region = run.region;
    run.connectTimeout = options.member("conn_timeout").as<int>();
    run.passiveFtp = options.member("passive_ftp").as<bool>();
    // An empty address is how updaterConfigText learns that no proxy is wanted; it has no separate
    // flag.
    if (!options.member("use_proxy").as<bool>()) run.proxyAddress.clear();
    d.startUpdater(run);
    // The updater has been dealt with by now, so a failure to read these two members does not turn
    // the request into an error. If on_start throws, ext keeps its earlier value too.
    try {
        state.onStart = options.member("on_start");
        state.ext = options.member("ext");
    } catch (const ipc::Exception&) {
    }
}

void UPDStop::call(Response& request, Response&) {
    // Unlike UPDStart, a request that does not qualify is ignored without an error. The call only
    // signals the process; the state changes later, when its end is noticed.
    if (request.uid == 0 && dispatcher().hasClient(0)) dispatcher().killUpdater();
}

void MonitorStatus::call(Response&, Response& answer) {
    answer.values.push_back(ipc::Value(dispatcher().monitorCount() > 0));
}

void MonitorRootStop::call(Response&, Response&) {
    dispatcher().runMonitorScript(MyDispatcher::SCRIPT_STOP);
}

void MonitorRootStart::call(Response&, Response&) {
    dispatcher().runMonitorScript(MyDispatcher::SCRIPT_START);
}

void MonitorRootGet::call(Response&, Response& answer) {
    MiddlewareConfig::MonitorOptions& options = dispatcher().config.monitorOptions;
    ipc::Struct members;
    members["exclude_dirs"] = colonArray(options.ExcludeDirs);
    members["exclude_mask"] = colonArray(options.ExcludeMask);
    members["include_dirs"] = colonArray(options.IncludeDirs);
    int groups = 0, bit = 1;
    for (std::string* key : groupKeys(options)) {
        // Anything but the exact text "yes" counts as off. With only Archives and MailBases on,
        // the sum is 1 + 8 = 9.
        if (*key == "yes") groups |= bit;
        bit <<= 1;
    }
    members["groups"] = groups;
    members["heuristic"] = options.Heuristic == "yes";
    members["cure"] = options.Cure == "yes";
    members["vetter"] = options.Vetter == "yes";
    // A stored text that is not a number throws here, before anything is added to the answer, so
    // the client never gets a partial struct.
    members["file_cache_size"] = decimal(options.FileCacheSize, "FileCacheSize");
    members["kernel_cache_size"] = decimal(options.KernelCacheSize, "KernelCacheSize");
    members["check_files_limit"] = decimal(options.CheckFilesLimit, "CheckFilesLimit");
    members["hash_type"] = options.HashType;
    members["avbases_set"] = options.UseAVbasesSet;
    answer.values.push_back(ipc::Value(members));
}

void MonitorRootSet::call(Response& request, Response&) {
    if (request.values.empty()) throw ipc::Exception("Empty request");
    const ipc::Value& value = request[0];
    MiddlewareConfig& config = dispatcher().config;
    // Read into a copy: the record changes only when every check passed.
    MiddlewareConfig::MonitorOptions options = config.monitorOptions;
    options.ExcludeDirs = joinedTexts(value.member("exclude_dirs"));
    options.ExcludeMask = joinedTexts(value.member("exclude_mask"));
    options.IncludeDirs = joinedTexts(value.member("include_dirs"));
    const int groups = value.member("groups").as<int>();
    int bit = 1;
    // Every key is rewritten, not just those switched on: 5 sets Archives and SelfExtArchives to
    // "yes" and the other three to "no". Bits above 16 are ignored.
    for (std::string* key : groupKeys(options)) {
        *key = (groups & bit) ? "yes" : "no";
        bit <<= 1;
    }
    options.Heuristic = value.member("heuristic").as<bool>() ? "yes" : "no";
    options.Cure = value.member("cure").as<bool>() ? "yes" : "no";
    options.Vetter = value.member("vetter").as<bool>() ? "yes" : "no";
    options.FileCacheSize =
        std::to_string(monitorNumber(value.member("file_cache_size"), "file_cache_size", NO_LIMIT));
    options.KernelCacheSize = std::to_string(
        monitorNumber(value.member("kernel_cache_size"), "kernel_cache_size", MAX_KERNEL_CACHE_SIZE));
    options.CheckFilesLimit =
        std::to_string(monitorNumber(value.member("check_files_limit"), "check_files_limit", NO_LIMIT));
    options.HashType = checkedText(value.member("hash_type").as<std::string>());
    options.UseAVbasesSet = checkedText(value.member("avbases_set").as<std::string>());
    // The comparison is exact, so "MD5" in capitals is refused.
    if (options.HashType != "md5" && options.HashType != "crc32")
        throw ipc::Exception("invalid hash_type (md5 and crc32 only)");
    if (options.UseAVbasesSet != "standard" && options.UseAVbasesSet != "extended" &&
        options.UseAVbasesSet != "redundant")
        throw ipc::Exception("invalid avbases_set (standard|extended|redundant)");
    // Read before the record is replaced, so an exception here still leaves the old options in
    // place.
    const bool active = value.member("active").as<bool>();
    // Has to come before writeMonitorOptions, which builds the text from config and would
    // otherwise write the old options.
    config.monitorOptions = options;
    std::unique_ptr<GlobalCfgWriter> writer(new GlobalCfgWriter(writeMonitorOptions(config), active));
    // The unique_ptr frees the writer if addSocket throws; only after it has returned does release
    // give up ownership here.
    Manager::instance().addSocket(writer.get());
    writer.release();
}
