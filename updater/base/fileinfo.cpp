/*
 * Holds the logic of one update entry: whether it denotes the same file as another, whether its
 * application filter admits a request, whether its paths are acceptable and how it reads in a log.
 * Filter texts pass through parseRange and end up as number ranges or names, which RangeFilter
 * then compares. Small conversion functions map index words to numeric codes and codes to log
 * texts. The FileList operations work on plain vectors and rest on isSameFile, with the first
 * match deciding.
 */
#include "base/fileinfo.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/digests.h"
#include "base/pathguard.h"
#include "base/results.h"

namespace VXUPD {

namespace {
bool readUnsigned(const std::string& digits, unsigned& out) {
    if (digits.empty() || !isAllDigits(digits)) return false;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number. It also accepts blanks and a sign, hence the digit check before it. On
    // failure out keeps its value.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
    out = static_cast<unsigned>(value);
    return true;
}
}  // namespace

bool parseRange(const STRING& text, Range& out) {
    const std::string& value = text.value();
    if (value.empty()) return false;
    if (isAllDigits(value)) {
        unsigned n = 0;
        if (!readUnsigned(value, n)) return false;
        out = Range(n, n);
        return true;
    }
    const std::vector<std::string> pieces = splitStdString(value, "-,");
    if (pieces.size() != 2) return false;
    unsigned first = 0, last = 0;
    // The ends must rise strictly, so "5-5" and "7-3" fail. "3-" fails too, whether the split
    // yields one piece or an empty second one, since readUnsigned refuses empty text.
    if (!readUnsigned(pieces[0], first) || !readUnsigned(pieces[1], last) || !(first < last)) return false;
    out = Range(first, last);
    return true;
}

std::string rangeText(const Range& range) {
    // A range with equal ends is written as one number because parseRange would not read "5-5"
    // back.
    if (range.first == range.second) return std::to_string(range.first);
    return std::to_string(range.first) + "-" + std::to_string(range.second);
}

bool rangesOverlap(const Range& a, const Range& b) {
    // Closed ranges overlap when either one starts inside the other, so a shared end is enough:
    // for (3, 7) and (7, 9) the second half holds, as 7 >= 3 and 7 >= 7. Both ranges need first <=
    // second.
    return (a.first >= b.first && b.second >= a.first) || (b.first >= a.first && a.second >= b.first);
}

void RangeFilter::add(const STRING& value) {
    Range range;
    // Text that is no valid range, such as "7-3", is kept as a name rather than reported. An empty
    // value adds nothing and so leaves the filter unrestricted.
    if (parseRange(value, range)) ranges.push_back(range);
    else if (!value.empty()) names.push_back(value);
}

bool RangeFilter::intersects(const RangeFilter& other) const {
    // An empty filter on either side means no restriction and matches everything. Otherwise one
    // common name or one overlapping pair of ranges is enough; names are never compared with
    // ranges.
    if (isEmpty() || other.isEmpty()) return true;
    for (const STRING& name : names)
        for (const STRING& theirs : other.names)
            if (name == theirs) return true;
    for (const Range& theirs : other.ranges)
        for (const Range& mine : ranges)
            if (rangesOverlap(theirs, mine)) return true;
    return false;
}

std::string RangeFilter::toString() const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ";";
        out += names[i].value();
    }
    // Names come before ranges, and this separator is needed only when both are present, as in
    // "abc;3-7".
    if (!out.empty() && !ranges.empty()) out += ";";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i) out += ";";
        out += rangeText(ranges[i]);
    }
    return out;
}

std::string ChangeRecord::toString() const {
    return "current location '" + currentLocation.str() + "', new location '" + newLocation.str() + "'";
}

FileInfo::FileInfo(const STRING& fileName, const STRING& relativeUrlPath, int type, bool primaryIndex,
                   int transferForm)
    : type(type), fileName(fileName), relativeUrlPath(relativeUrlPath), primaryIndex(primaryIndex),
      transferForm(transferForm) {
    // The parameter hides the member, so this-> is needed to normalise the stored copy. localPath
    // is not set here; whoever fills it in has to normalise it as well.
    this->relativeUrlPath.normalizePath();
}

bool FileInfo::isSameFile(const FileInfo& other, bool byRelativeUrlPath) const {
    if (!fileName.equalsNoCase(other.fileName)) return false;
    // The file name has to match in both modes; the flag only chooses which path is compared with
    // it. Letter case is ignored throughout.
    return byRelativeUrlPath ? relativeUrlPath.equalsNoCase(other.relativeUrlPath)
                             : localPath.equalsNoCase(other.localPath);
}

bool FileInfo::isForUpdater() const {
    for (const std::string& component : components)
        if (component == "Updater") return true;
    return false;
}

bool FileInfo::matchesFilters(const STRING& value) const {
    RangeFilter requested;
    // The value is read by the same rules as the entry's own filter, so "5" matches an entry for
    // 3-7, and an empty value matches every entry.
    requested.add(value);
    return applicationFilter.intersects(requested);
}

bool FileInfo::pathsSafe(CallbackInterface& callbacks) const {
    return isSafeFileName(fileName) && isSafeRelativeUrlPath(relativeUrlPath) &&
           isSafeLocalFolder(localPath, callbacks);
}

std::string FileInfo::toString(bool withTransaction) const {
    std::ostringstream out;
    if (isInlined()) out << "inlined ";
    out << fileTypeName(type) << " '" << fileName.value() << "', relative URL '" << relativeUrlPath.value()
        << "', local path '" << localPath.value() << "', original path '" << originalLocalPath.value() << "'";
    out << ", size ";
    // -1 is the default of the field and stands for a size that was never set; 0 is printed as a
    // real size.
    if (size == -1) out << "unknown";
    else out << size;
    if (!applicationFilter.isEmpty()) out << ", application filter '" << applicationFilter.toString() << "'";
    if (!components.empty()) out << ", components " << joinStrings(components);
    if (!fromAppVersions.empty()) {
        out << ", application versions ";
        for (size_t i = 0; i < fromAppVersions.size(); ++i) out << (i ? " " : "") << "'" << fromAppVersions[i].value() << "'";
    }
    if (!toAppVersion.empty()) out << ", update to '" << toAppVersion.value() << "'";
    if (!mandatory) out << ", optional";
    if (!date.empty()) out << ", date '" << date.value() << "'";
    if (!signature5.empty()) out << ", signature 5 '" << signature5.value() << "'";
    if (!md5.empty()) {
        const Bytes text = base64EncodeBuffer(md5.data(), md5.size());
        // The encoder's vector ends in zero bytes, so it is printed as a C string; using its
        // size() would put those bytes into the text.
        out << ", MD5 '" << reinterpret_cast<const char*>(text.data()) << "'";
    }
    if (!osList.empty()) {
        out << ", OS:";
        for (const auto& os : osList) out << " (" << osEntryText(os) << ")";
    }
    if (!languages.empty()) {
        out << ", language(s):";
        for (const STRING& language : languages) out << " '" << language.value() << "'";
    }
    if (!localizationSet.empty()) out << ", localization set '" << localizationSet.value() << "'";
    if (!localizationSetCS.empty()) out << ", localization set Castellan '" << localizationSetCS.value() << "'";
    out << ", status '" << changeStatusName(change.status) << "'";
    if (withTransaction) out << ",\n\t\t\ttransaction information: " << change.toString();
    if (!fixName.empty()) out << ", fix '" << fixName.value() << "'";
    return out.str();
}

std::string changeStatusName(int status) {
    switch (status) {
        case 0: return "Unchanged";
        case 1: return "Modified";
        case 2: return "Added";
        case 3: return "Deleted";
    }
    return "Invalid status";
}

int changeStatusFromName(const std::string& name) {
    if (name == "Modified") return 1;
    if (name == "Added") return 2;
    if (name == "Deleted") return 3;
    // "Unchanged" and unknown words alike give 0, so a misspelt status is not noticed here.
    return 0;
}

std::string fileTypeName(int type) {
    switch (type) {
        case 0: return "base";
        case 1: return "patch";
        case 2: return "index";
        case 4: return "signature 6 registry";
        case 5: return "signature 6 public key";
    }
    return "unexpected value (" + std::to_string(type) + ")";
}

int fileTypeFromName(const std::string& name) {
    // These are the words of the index, not the texts of fileTypeName, so the two functions are
    // not inverses: "executable" gives 1, which prints as "patch". Unknown words count as a base
    // file.
    if (name == "patch" || name == "executable") return 1;
    if (name == "desc") return 2;
    if (name == "REGISTRY") return 4;
    if (name == "VXKEY") return 5;
    return 0;
}

// Only the exact word "optional" lifts the obligation; an empty or unknown text leaves the entry
// mandatory.
bool isMandatoryObligation(const std::string& obligation) { return obligation != "optional"; }

std::string osEntryText(const std::pair<STRING, STRING>& os) {
    return os.second.empty() ? os.first.str() : os.first.str() + ":" + os.second.str();
}

bool FileList::containsFile(const std::vector<FileInfo>& list, const FileInfo& entry, bool byRelativeUrlPath) {
    for (const FileInfo& candidate : list)
        if (candidate.isSameFile(entry, byRelativeUrlPath)) return true;
    return false;
}

bool FileList::find(const std::vector<FileInfo>& list, const FileInfo& entry, FileInfo& out, bool byRelativeUrlPath) {
    for (const FileInfo& candidate : list)
        if (candidate.isSameFile(entry, byRelativeUrlPath)) {
            // The caller gets a copy, so changing it does not affect the list. Without a match out
            // is left as it was.
            out = candidate;
            return true;
        }
    return false;
}

void FileList::addOrReplace(std::vector<FileInfo>& list, const FileInfo& key, const FileInfo& entry, bool& replaced,
                            bool byRelativeUrlPath) {
    for (FileInfo& candidate : list)
        if (candidate.isSameFile(key, byRelativeUrlPath)) {
            // key selects the entry to replace and entry is what gets stored, so the two may name
            // different files. Only the first match is replaced, and it keeps its position in the
            // list.
            candidate = entry;
            replaced = true;
            return;
        }
    list.push_back(entry);
    replaced = false;
}

void FileList::addOrReplaceFront(std::vector<FileInfo>& list, const FileInfo& key, const FileInfo& entry,
                                 bool& replaced, bool byRelativeUrlPath) {
    for (FileInfo& candidate : list)
        if (candidate.isSameFile(key, byRelativeUrlPath)) {
            candidate = entry;
            replaced = true;
            return;
        }
    // Only a new entry goes to the front; a match replaced above stays where it was.
    list.insert(list.begin(), entry);
    replaced = false;
}

}  // namespace VXUPD
