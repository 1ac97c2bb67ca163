// One entry of an update index, its application filter and change record, the
// texts of its codes and the list operations that find and replace entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/localfile.h"
#include "base/vxstring.h"

namespace VXUPD {

class CallbackInterface;

using Range = std::pair<unsigned, unsigned>;

// Applications and builds an entry is meant for: closed number ranges and names.
class RangeFilter {
public:
    void add(const STRING& value);
    bool intersects(const RangeFilter& other) const;
    bool isEmpty() const { return ranges.empty() && names.empty(); }
    std::string toString() const;

    std::vector<Range> ranges;
    std::vector<STRING> names;
};

// "5" gives (5, 5); "3-7" and "3,7" give (3, 7); anything else (equal or falling
// ends, three numbers, a number above 4294967295) fails.
bool parseRange(const STRING& text, Range& out);
std::string rangeText(const Range& range);
bool rangesOverlap(const Range& a, const Range& b);

enum ChangeStatus { STATUS_UNCHANGED = 0, STATUS_MODIFIED = 1, STATUS_ADDED = 2, STATUS_DELETED = 3 };

struct ChangeRecord {
    ChangeRecord() = default;
    ChangeRecord(int status, const STRING& currentLocation, const STRING& newLocation)
        : status(status), currentLocation(currentLocation), newLocation(newLocation) {}
    std::string toString() const;

    int status = STATUS_UNCHANGED;
    STRING currentLocation;  // the installed file
    STRING newLocation;      // the new file
};

enum FileType { TYPE_BASE = 0, TYPE_PATCH = 1, TYPE_INDEX = 2, TYPE_REGISTRY = 4, TYPE_PUBLIC_KEY = 5 };
enum TransferForm { TRANSFER_FILE = 0, TRANSFER_PACKED = 1, TRANSFER_DIFFERENCE = 2 };

class FileInfo {
public:
    FileInfo(const STRING& fileName = STRING(), const STRING& relativeUrlPath = STRING("/"), int type = TYPE_BASE,
             bool primaryIndex = false, int transferForm = TRANSFER_FILE);

    std::string toString(bool withTransaction = false) const;
    bool isSameFile(const FileInfo& other, bool byRelativeUrlPath) const;
    bool isIndexDescription() const { return type == TYPE_INDEX; }
    bool isInlined() const { return !inlinedBody.empty(); }
    bool isExternalIndexDescription() const { return isIndexDescription() && !isInlined(); }
    bool isModifiedOrAdded() const { return change.status == STATUS_MODIFIED || change.status == STATUS_ADDED; }
    bool isForUpdater() const;
    bool hasNoFilters() const { return applicationFilter.isEmpty(); }
    bool matchesFilters(const STRING& value) const;
    // The file name is one component, the relative URL path never climbs and the
    // local path lies inside the host's folder variables.
    bool pathsSafe(CallbackInterface& callbacks) const;

    RangeFilter applicationFilter;
    std::vector<std::string> components;
    int type = TYPE_BASE;
    STRING fileName;
    STRING relativeUrlPath;
    STRING localPath;
    STRING originalLocalPath;
    std::vector<STRING> fromAppVersions;
    STRING toAppVersion;
    bool mandatory = true;
    STRING signature5;
    Bytes md5;
    std::vector<std::pair<STRING, STRING>> osList;
    std::vector<STRING> languages;
    int size = -1;
    STRING date;
    STRING comment;
    STRING localizationSet;
    STRING localizationSetCS;
    STRING fixName;
    Bytes inlinedBody;
    bool primaryIndex = false;
    ChangeRecord change;
    int transferForm = TRANSFER_FILE;
};

std::string changeStatusName(int status);
int changeStatusFromName(const std::string& name);
std::string fileTypeName(int type);
int fileTypeFromName(const std::string& name);
bool isMandatoryObligation(const std::string& obligation);
std::string osEntryText(const std::pair<STRING, STRING>& os);

// A vector of entries in index order; the operations also take a plain vector.
class FileList : public std::vector<FileInfo> {
public:
    using std::vector<FileInfo>::vector;

    static bool containsFile(const std::vector<FileInfo>& list, const FileInfo& entry, bool byRelativeUrlPath);
    static bool find(const std::vector<FileInfo>& list, const FileInfo& entry, FileInfo& out, bool byRelativeUrlPath);
    static void addOrReplace(std::vector<FileInfo>& list, const FileInfo& key, const FileInfo& entry, bool& replaced,
                             bool byRelativeUrlPath);
    static void addOrReplaceFront(std::vector<FileInfo>& list, const FileInfo& key, const FileInfo& entry,
                                  bool& replaced, bool byRelativeUrlPath);
};

struct SameFilePredicate {
    SameFilePredicate(bool byRelativeUrlPath, const FileInfo& entry) : byRelativeUrlPath(byRelativeUrlPath), entry(entry) {}
    bool operator()(const FileInfo& candidate) const { return entry.isSameFile(candidate, byRelativeUrlPath); }

    bool byRelativeUrlPath;
    FileInfo entry;
};

}  // namespace VXUPD
