// The struct forms of scan settings and task information on the wire.
#include <functional>

#include "ipc/valuebytes.h"
#include "taskrecords.h"

namespace {

// Each element of an array, or each member value of a struct in name
// order; any other value has no items.
void forEachItem(const ipc::Value& value, const std::function<void(const ipc::Value&)>& take) {
    // Member names are dropped, so a struct holding "a": "x" and "b": "y" yields the same items as
    // the array "x", "y".
    if (value.type() == ipc::Value::TYPE_ARRAY) {
        for (const ipc::Value& item : value.as<ipc::Array>()) take(item);
    } else if (value.type() == ipc::Value::TYPE_STRUCT) {
        for (const auto& member : value.as<ipc::Struct>()) take(member.second);
    }
}

// Replaces the old content, so a value that is neither array nor struct leaves the list empty.
void readTexts(const ipc::Value& value, std::vector<std::string>& texts) {
    texts.clear();
    forEachItem(value, [&](const ipc::Value& item) { texts.push_back(item.as<std::string>()); });
}

// The counterpart of readTexts; an empty list becomes an empty array, not an absent value.
ipc::Value textArray(const std::vector<std::string>& texts) {
    ipc::Array items;
    for (const std::string& text : texts) items.push_back(ipc::Value(text));
    return ipc::Value(items);
}

}  // namespace

// Estimates the memory held: the object itself, what ext holds, and for each list element its own
// size plus its characters. An include with the path "/home" adds sizeof(Include) + 5. Spare
// vector capacity is not counted.
size_t OdsSettings::byteSize() const {
    size_t bytes = sizeof(OdsSettings) + ipc::heldBytes(ext);
    for (const Include& item : include) bytes += sizeof item + item.path.size();
    // Going through pointers handles both lists in one loop without copying them.
    for (const auto* list : {&exclude_dirs, &exclude_mask})
        for (const std::string& item : *list) bytes += sizeof item + item.size();
    return bytes;
}

// Reads the same member names that toValue writes, so a new setting needs a line in both. The
// target is overwritten in place, member by member, beginning with include.
void OdsSettings::fromValue(const ipc::Value& value, OdsSettings& settings) {
    settings.include.clear();
    // Clearing first keeps the entries of an earlier call from piling up, as this loop only
    // appends.
    forEachItem(value.member("include"), [&](const ipc::Value& item) {
        Include include;
        include.path = item.member("path").as<std::string>();
        include.recurse = item.member("recurse").as<bool>();
        settings.include.push_back(include);
    });
    readTexts(value.member("exclude_dirs"), settings.exclude_dirs);
    readTexts(value.member("exclude_mask"), settings.exclude_mask);
    settings.groups = value.member("groups").as<int>();
    // Pairs each wire name with the address of its field, so another boolean setting needs just
    // one more row here.
    const std::pair<const char*, bool*> flags[] = {
        {"heuristic", &settings.heuristic},
        {"follow_symlinks", &settings.follow_symlinks},
        {"ask_gui", &settings.ask_gui},
        {"cure", &settings.cure},
        {"vetter", &settings.vetter},
        {"localfs", &settings.localfs},
        {"remove_on_curefail", &settings.remove_on_curefail},
    };
    for (const auto& flag : flags) *flag.second = value.member(flag.first).as<bool>();
    settings.bases = value.member("bases").as<int>();
    // Kept as the generic value it arrived as; toValue hands it back without looking inside.
    settings.ext = value.member("ext");
}

ipc::Value OdsSettings::toValue(const OdsSettings& settings) {
    ipc::Struct members;
    members["heuristic"] = settings.heuristic;
    members["follow_symlinks"] = settings.follow_symlinks;
    members["ask_gui"] = settings.ask_gui;
    members["vetter"] = settings.vetter;
    members["localfs"] = settings.localfs;
    members["cure"] = settings.cure;
    members["remove_on_curefail"] = settings.remove_on_curefail;
    members["groups"] = settings.groups;
    members["ext"] = settings.ext;
    members["bases"] = settings.bases;
    members["exclude_dirs"] = textArray(settings.exclude_dirs);
    members["exclude_mask"] = textArray(settings.exclude_mask);
    // Each entry becomes a struct of its own with path and recurse, the shape fromValue expects in
    // the list.
    ipc::Array include;
    for (const Include& item : settings.include) {
        ipc::Struct entry;
        entry["path"] = item.path;
        entry["recurse"] = item.recurse;
        include.push_back(ipc::Value(entry));
    }
    members["include"] = ipc::Value(include);
    return ipc::Value(members);
}

// The three text lists are written even when empty, so a reader finds the same members in every
// record.
ipc::Value WarnFile::toValue() const {
    ipc::Struct members;
    members["name"] = name;
    members["res"] = res;
    members["when"] = when;
    members["warn"] = textArray(warn);
    members["virus"] = textArray(virus);
    members["susp"] = textArray(susp);
    return ipc::Value(members);
}

// Some wire names differ from the fields: state goes out as "status", settings as "task" and
// warned as "warn_files". The uid is left out here and appears only in toSummary.
ipc::Value ODSInfo::toValue() const {
    ipc::Struct members;
    members["start_time"] = static_cast<long>(start_time);
    members["finish_time"] = static_cast<long>(finish_time);
    members["total_dirs"] = total_dirs;
    members["total_files"] = total_files;
    members["scanned_files"] = scanned_files;
    members["scanned_objects"] = scanned_objects;
    members["total_size"] = static_cast<long long>(total_size);
    members["scanned_size"] = static_cast<long long>(scanned_size);
    members["failure"] = failure;
    // The file in progress is nested in a struct of its own, which keeps its name and size apart
    // from the totals.
    ipc::Struct now;
    now["name"] = current.name;
    now["size"] = static_cast<long long>(current.size);
    now["started"] = static_cast<long>(current.started);
    members["current"] = ipc::Value(now);
    members["task"] = OdsSettings::toValue(settings);
    members["status"] = state;
    members["id"] = id;
    ipc::Array warnFiles;
    // Each warned file is converted in list order, so the length of the message grows with their
    // number.
    for (const WarnFile& file : warned) warnFiles.push_back(file.toValue());
    members["warn_files"] = ipc::Value(warnFiles);
    return ipc::Value(members);
}

// The short form leaves out settings, counters and warned files; its id is the same one toValue
// writes, so the two can be matched.
ipc::Value ODSInfo::toSummary() const {
    ipc::Struct members;
    members["uid"] = static_cast<int>(uid);
    members["id"] = id;
    return ipc::Value(members);
}
