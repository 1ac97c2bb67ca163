/*
 * Turns the XML indexes of an update source into one list of wanted entries, each with its
 * locations and a change status. An index is read and parsed whole, then its entries pass two
 * filters, one on the entry's restrictions and one on what was requested, before an optional
 * comparison with the local file; survivors are merged into the list by file name and path. The
 * component filter uses a copy of the configured components held by the list. Dropping components
 * shortens that copy and also prunes entries already collected, so indexes parsed later are
 * filtered by the shorter copy.
 */
#include "filelist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <type_traits>
#include <unordered_map>

#include "base/dates.h"
#include "base/digests.h"
#include "base/localfile.h"
#include "base/results.h"
#include "filechecks.h"
#include "indexhandler.h"
#include "sig6.h"

namespace VXUPD {

namespace {

// Event number that dropComponents hands to the journal, with the component as the first text and
// an empty second one.
const int kJournalComponentDropped = 117;

// The part of a text strcasecmp compares (up to a NUL byte), lower-cased.
std::string foldedText(const STRING& text) {
    // Only the letters A to Z are folded, whatever the locale is; bytes of other alphabets pass
    // through unchanged.
    std::string out;
    const char* p = text.c_str();
    for (; *p; ++p) {
        const char c = *p;
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// Equal for two entries exactly when FileInfo::isSameFile holds.
std::string sameFileKey(const FileInfo& entry, bool byRelativeUrlPath) {
    // The NUL byte between the two parts keeps them apart: foldedText stops at a NUL, so neither
    // part can contain one, and name "ab" with path "c" cannot give the same key as name "a" with
    // path "bc".
    std::string key = foldedText(entry.fileName);
    key += '\0';
    key += foldedText(byRelativeUrlPath ? entry.relativeUrlPath : entry.localPath);
    return key;
}

// Strictly later: equal dates give false. The comparison is unsigned, so a negative time such as
// -1 becomes a huge number and ranks after ordinary dates.
bool isLaterDate(const STRING& a, const STRING& b) {
    using Unsigned = std::make_unsigned<time_t>::type;
    return Unsigned(textToDate(a)) > Unsigned(textToDate(b));
}

// False for a missing file, but also for one that exists and may not be read; compareWithLocal
// treats both alike.
bool canOpenForReading(const STRING& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Opening a directory with O_RDONLY succeeds, so the type has to be asked for separately.
    const bool file = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return file;
}

// One number as scanf's %d reads it: blanks, a sign, digits (clamped to int).
bool readNumber(const char*& p, int& out) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Remembered after the blanks, so a lone sign is given back on failure while skipped blanks
    // stay consumed.
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        p = start;
        return false;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Growth stops once the value has passed INT_MAX, which keeps it far below the limit of
        // long long however many digits follow. The remaining digits are still consumed, so p ends
        // behind the whole number. For "99999999999" the value stops at 9999999999 and is clamped
        // to 2147483647.
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
    return true;
}

// Returns how many leading numbers were read, 0 to 4, and leaves the other elements as they were,
// so the caller must zero the array first. "2.5.x" gives 2 with the numbers 2 and 5; text after a
// fourth number is ignored.
int readVersion(const STRING& text, int numbers[4]) {
    const char* p = text.c_str();
    int count = 0;
    while (count < 4) {
        if (count > 0) {
            if (*p != '.') break;
            ++p;
        }
        if (!readNumber(p, numbers[count])) break;
        ++count;
    }
    return count;
}

}  // namespace

bool sameComponent(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool containsComponent(const std::vector<std::string>& list, const std::string& component) {
    for (const std::string& item : list)
        if (sameComponent(item, component)) return true;
    return false;
}

bool versionNotNewer(const STRING& a, const STRING& b) {
    if (a == b) return true;
    int first[4] = {0, 0, 0, 0};
    int second[4] = {0, 0, 0, 0};
    // The longer reading sets the number of positions, so an extra number on one side is compared
    // with the zero the other array was filled with.
    const int positions = std::max(readVersion(a, first), readVersion(b, second));
    for (int i = 0; i < positions; ++i) {
        if (first[i] < second[i]) return true;
        if (first[i] > second[i]) return false;
    }
    return true;
}

std::string extensionFromDigest(const Bytes& digest) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    if (digest.size() < 3) return std::string();
    const unsigned value = unsigned(digest[0]) + 256u * digest[1] + 65536u * digest[2];
    std::string out;
    for (int group = 0; group < 3; ++group) {
        const char c = kAlphabet[(value >> (6 * group)) & 63];
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// On failure the extension is left untouched. The length check keeps the empty result of
// extensionFromDigest from being reported as success.
bool differenceFileExtension(const STRING& path, std::string& extension) {
    Bytes digest;
    if (!calculateFileMd5(path, digest) || digest.size() < 3) return false;
    extension = extensionFromDigest(digest);
    return true;
}

void makeVxzFileName(const STRING& relativePath, const STRING& name, STRING& twinRelativePath, STRING& twinName) {
    twinRelativePath = relativePath;
    twinName = name + ".vxz";
}

// context.callbacks is dereferenced here already, so it must be set before construction. The
// components are copied, which lets dropComponents shorten the list without changing the settings;
// later changes to those settings do not reach this copy. The log pointer is likewise taken once.
UpdateFileList::UpdateFileList(const FileListContext& context, SignatureChecker& signatureChecker, bool retranslation)
    : signatureChecker(signatureChecker), context(context), retranslation(retranslation),
      log(context.callbacks->log) {
    const UpdaterSettings& settings = context.callbacks->updaterSettings();
    requestedComponents = retranslation ? settings.retranslationFilter.components : settings.updateComponents;
    installIndexKeyReader();
}

// Only indexes that parseIndex has read to the end are listed, so one that failed or was cancelled
// is not attached and can be tried again.
bool UpdateFileList::isAttached(const FileInfo& indexEntry) const {
    return FileList::containsFile(attachedIndexes, indexEntry, retranslation);
}

// The list and its settings change only after the whole index has parsed, so any return other than
// 0 leaves them as they were. An index attached before returns 0 at once, even if the pass has
// been cancelled meanwhile.
int UpdateFileList::parseIndex(const STRING& folder, const FileInfo& indexEntry, int compareMode, bool quiet) {
    if (isAttached(indexEntry)) return 0;
    const STRING path = folder + indexEntry.fileName;
    if (!quiet && log) log->print("Parsing XML index file '%s'", path.c_str());
    if (callbacks().cancelled()) return 19;

    Bytes content;
    const int result = LocalFile(path, log).read(content);
    if (!isSuccessResult(result)) {
        if (log) log->print("Failed to read XML index file '%s', result '%s'", path.c_str(), resultText(result).c_str());
        return result;
    }
    if (content.empty()) {
        if (log) log->print("Index XML file '%s' is corrupted, file size is %d", path.c_str(), 0);
        return 22;
    }

    // Parsed into a local list first, so that a damaged index cannot leave half of its entries
    // behind. An index that parses but holds no entry counts as damaged too.
    std::vector<FileInfo> read;
    IndexHandler handler(read, signatureChecker, indexEntry.relativeUrlPath, retranslation, callbacks(), log);
    if (!parseIndexContent(handler, content) || read.empty()) {
        if (log) log->print("\tXML file parse error '%s', file number found %d", path.c_str(), int(read.size()));
        return 22;
    }
    settings.insert(settings.end(), handler.settings.begin(), handler.settings.end());

    const UpdaterSettings& productSettings = callbacks().updaterSettings();
    const UpdateObjects& objects = retranslation ? productSettings.retranslationObjects : productSettings.updateObjects;

    // Same files are found through their folded keys; the first entry of a key is the one replaced.
    std::unordered_map<std::string, size_t> positions;
    // Room for the case that no read entry is a duplicate, which avoids rehashing during the loop.
    positions.reserve(entries.size() + read.size());
    for (size_t i = 0; i < entries.size(); ++i) positions.emplace(sameFileKey(entries[i], retranslation), i);

    for (FileInfo& entry : read) {
        std::string reason;
        if (!matchesDownloadCriteria(reason, entry)) {
            if (!quiet && log)
                log->print("\tFile filtered, download criteria does not matches: '%s', %s", reason.c_str(),
                           entry.toString().c_str());
            continue;
        }
        reason.clear();
        if (!checkRequested(reason, entry, objects)) {
            if (!quiet && log)
                log->print("\tFile filtered, mandatory criteria does not matches: '%s', %s", reason.c_str(),
                           entry.toString().c_str());
            continue;
        }
        entry.change.currentLocation = callbacks().productFilePath(entry, retranslation);
        entry.change.newLocation = callbacks().temporaryFilePath(entry);
        std::string note;
        // With any compareMode other than 1 the local file is not looked at and the status is
        // simply unchanged.
        entry.change.status = compareMode == 1 ? compareWithLocal(entry, note) : STATUS_UNCHANGED;

        const std::string key = sameFileKey(entry, retranslation);
        const auto found = positions.find(key);
        const bool duplicate = found != positions.end();
        if (duplicate) {
            // The later entry wins as a whole, status and locations included, but keeps the
            // earlier one's place in the list. Since positions starts from the existing entries,
            // this also holds across indexes.
            entries[found->second] = entry;
        } else {
            // Must come before push_back: the current size is the index the new entry is about to
            // get.
            positions.emplace(key, entries.size());
            entries.push_back(entry);
        }
        if (!quiet && log) {
            if (!note.empty()) note = "(" + note + ")";
            log->print(duplicate ? "\tDuplicate file information updated: %s %s" : "\tFile matches download criteria: %s %s",
                       entry.toString().c_str(), note.c_str());
        }
    }
    // Done last and even when the filters refused each entry, so such an index is not read again.
    attachedIndexes.push_back(indexEntry);
    return 0;
}

// In retranslation mode only the retranslation filter counts, and only if retranslateListedOnly is
// set; language, build number and platform are not looked at. Otherwise the tests run in order and
// the first failure gives the reason. A restriction the entry leaves empty does not limit it, and
// within a list one hit is enough.
bool UpdateFileList::matchesDownloadCriteria(std::string& reason, const FileInfo& entry) const {
    const UpdaterSettings& settings = callbacks().updaterSettings();
    if (retranslation) {
        if (!settings.retranslateListedOnly) return true;
        if (passesRetranslationFilter(reason, entry)) return true;
        reason += "does not match retranslation list";
        return false;
    }
    if (!entry.languages.empty()) {
        bool found = false;
        // The entry's language must be a prefix of the configured one, case included: "en" fits a
        // configured "en-US", but "en-US" does not fit a configured "en". An empty language fits
        // all.
        for (const STRING& language : entry.languages)
            if (language.empty() || settings.language.value().compare(0, language.length(), language.value()) == 0) {
                found = true;
                break;
            }
        if (!found) {
            reason += "language check failed";
            return false;
        }
    }
    if (!entry.applicationFilter.isEmpty() && !entry.matchesFilters(settings.buildNumberFilter)) {
        reason += "Build number filter does not match (required: " + settings.buildNumberFilter.str() + ")";
        return false;
    }
    if (!entry.components.empty()) {
        bool found = false;
        for (const std::string& component : entry.components)
            if (containsComponent(requestedComponents, component)) {
                found = true;
                break;
            }
        if (!found) {
            reason += "component does not match";
            return false;
        }
    }
    if (!entry.fromAppVersions.empty()) {
        bool found = false;
        // A listed version works as an upper bound: a versionFilter of "8.0.1" passes if the entry
        // lists "8.0.1" or "8.0.2", and fails if it lists only "8.0.0".
        for (const STRING& version : entry.fromAppVersions)
            if (versionNotNewer(settings.versionFilter, version)) {
                found = true;
                break;
            }
        if (!found) {
            reason += "product version failed";
            return false;
        }
    }
    if (!matchesPlatform(entry)) {
        reason += "platform check failed";
        return false;
    }
    reason += "matches";
    return true;
}

// An entry without platforms fits all. An empty version beside a name fits each version of that
// system; otherwise name and version must be equal, with no ranges.
bool UpdateFileList::matchesPlatform(const FileInfo& entry) const {
    if (entry.osList.empty()) return true;
    const UpdaterSettings& settings = callbacks().updaterSettings();
    for (const auto& platform : entry.osList)
        if (platform.first == settings.osName && (platform.second.empty() || platform.second == settings.osVersion))
            return true;
    return false;
}

bool UpdateFileList::passesRetranslationFilter(std::string& reason, const FileInfo& entry) const {
    const RetranslationFilter& filter = callbacks().updaterSettings().retranslationFilter;
    // The component check runs only after the application check has passed, so reason holds the
    // text of one refusal. It uses requestedComponents, not the filter's own list, so that dropped
    // components take effect here.
    return matchesApplicationList(reason, entry, filter.applicationMode == FILTER_WHITE_LIST, filter.applications) &&
           matchesComponentList(reason, entry, filter.componentMode == FILTER_WHITE_LIST, requestedComponents);
}

// An entry without an application filter passes in both modes. Otherwise the first candidate that
// matches it decides, and later candidates are not consulted.
bool UpdateFileList::matchesApplicationList(std::string& reason, const FileInfo& entry, bool white,
                                            const NamedLists& applications) const {
    if (entry.applicationFilter.isEmpty()) return true;
    const NamedList* application = nullptr;
    for (const NamedList& candidate : applications)
        if (entry.matchesFilters(candidate.name)) {
            application = &candidate;
            break;
        }
    if (application == nullptr) {
        if (!white) return true;
        reason += "Not matches retranslation application filter (White List mode)";
        return false;
    }
    // In black list mode a matching name is enough to refuse the entry; the versions listed under
    // that name are not considered.
    if (!white) {
        reason += "Not matches retranslation application filter (Black List mode)";
        return false;
    }
    // Versions narrow a white list hit only if both sides name some. One pair is then enough: a
    // listed "8.0" passes an entry with "7.0" and "8.1", because 8.0 is not newer than 8.1.
    if (application->values.empty() || entry.fromAppVersions.empty()) return true;
    for (const STRING& version : application->values)
        for (const STRING& entryVersion : entry.fromAppVersions)
            if (versionNotNewer(version, entryVersion)) return true;
    reason += "Not matches retranslation application version filter (While List mode)";
    return false;
}

// One listed component decides for the whole entry. With B listed, an entry for A and B passes the
// white list and is refused by the black list, although A is unlisted. Entries without components
// pass in both modes.
bool UpdateFileList::matchesComponentList(std::string& reason, const FileInfo& entry, bool white,
                                          const std::vector<std::string>& components) const {
    if (entry.components.empty()) return true;
    bool listed = false;
    for (const std::string& component : entry.components)
        if (containsComponent(components, component)) {
            listed = true;
            break;
        }
    if (listed) {
        if (white) return true;
        reason += "Matches retranslation list components failed: Black List mode, entry is filtered out";
        return false;
    }
    if (!white) return true;
    reason +=
        "Matches retranslation list components failed: ComponentID not found in retranslation list, White List mode, "
        "entry is filtered out";
    return false;
}

// A mandatory base, patch or index needs its kind to be requested, while mandatory entries of
// other types are accepted as they are. urgentPatchesOnly lets mandatory patches through but not
// optional ones, which need patches itself.
bool UpdateFileList::checkRequested(std::string& reason, const FileInfo& entry, const UpdateObjects& objects) const {
    if (retranslation && entry.isInlined()) {
        reason = "inlined files are not copied in retranslation mode";
        return false;
    }
    const std::string refused = ", '" + fileTypeName(entry.type) + "' is not requested for update";
    if (entry.mandatory) {
        reason = "mandatory element";
        bool requested = true;
        if (entry.type == TYPE_BASE) requested = objects.bases;
        else if (entry.type == TYPE_PATCH) requested = objects.patches || objects.urgentPatchesOnly;
        else if (entry.type == TYPE_INDEX) requested = objects.any();
        if (!requested) reason += refused;
        return requested;
    }
    reason = "optional element";
    if (entry.type == TYPE_PATCH || entry.type == TYPE_INDEX) {
        if (objects.patches) return true;
        reason += refused;
        return false;
    }
    // An optional base is refused whatever the objects say; only mandatory bases can be requested.
    if (entry.type == TYPE_BASE) {
        reason += ", " + fileTypeName(entry.type) + " is not requested for update";
        return false;
    }
    return true;
}

// The first evidence the entry offers decides: the inlined body, then signature 5, then MD5, then
// dates, and the signature 6 check as the last resort. The evidence before the dates settles the
// status alone; the dates may leave it open and fall through.
int UpdateFileList::compareWithLocal(const FileInfo& entry, std::string& note) {
    const STRING path = callbacks().productFilePath(entry, retranslation) + entry.fileName;
    if (!canOpenForReading(path)) {
        note = "original files does not exist";
        return STATUS_ADDED;
    }
    // The body is carried by the index itself, so contents are compared byte by byte. A file that
    // opened but cannot be read is reported as added.
    if (entry.isInlined()) {
        Bytes content;
        const int result = LocalFile(path, nullptr).read(content);
        if (!isSuccessResult(result)) {
            if (log)
                log->print("Failed to detect change state for inlined file '%s', file operation error '%s'",
                           path.c_str(), resultText(result).c_str());
            note = "inlined file can not be read";
            return STATUS_ADDED;
        }
        if (content == entry.inlinedBody) {
            note = "inlined file is not changed";
            return STATUS_UNCHANGED;
        }
        note = "inlined file differs from the content in the index";
        return STATUS_MODIFIED;
    }
    if (!entry.signature5.empty()) {
        if (compareSignature5(path, entry.signature5, log)) {
            note = "signature 5 is not changed";
            return STATUS_UNCHANGED;
        }
        note = "signature 5 is changed";
        return STATUS_MODIFIED;
    }
    if (!entry.md5.empty()) {
        Bytes digest;
        if (!calculateFileMd5(path, digest)) {
            note = "failed to calculate md5 hash";
            return STATUS_ADDED;
        }
        if (digest == entry.md5) {
            note = "md5 unchanged";
            return STATUS_UNCHANGED;
        }
        note = "md5 changed";
        return STATUS_MODIFIED;
    }

    // From here on note is appended to, so it ends up recording each step that led to the status.
    const bool consistent = localSetConsistent();
    note = "date from index '" + entry.date.str() + "', " +
           (consistent ? "local bases are consistent" : "local bases are not consistent");
    // Dates count only if the index gives one and the local set is consistent; otherwise the
    // recorded dates say nothing reliable about the file on disk and the signature check decides.
    if (!entry.date.empty() && consistent) {
        int statusIfNotNewer = STATUS_UNCHANGED;
        // For such a source an equal or older date does not prove the file is the same, so this
        // branch then answers modified whichever way the dates compare.
        if (context.sources && context.sources->currentIsNotVendor()) {
            note += ", dates are ignored for user-specified sources";
            statusIfNotNewer = STATUS_MODIFIED;
        }
        FileInfo local;
        const bool known =
            context.localFiles && FileList::find(*context.localFiles, entry, local, retranslation);
        if (!known) {
            note += ", file is not found in local consistent set";
        } else if (entry.type == TYPE_INDEX) {
            // An index's date is read from the installed file itself, while other types use the
            // date recorded in the local set. If it is empty, no status is returned here and the
            // signature check follows.
            const STRING localDate = getIndexDate(path, callbacks());
            if (localDate.empty()) {
                note += ", index file is found in local consistent set with empty date";
            } else if (isLaterDate(entry.date, localDate)) {
                note += ", modified index file is found in local consistent set, date from file '" + localDate.str() + "'";
                return STATUS_MODIFIED;
            } else {
                note += ", " + changeStatusName(statusIfNotNewer) +
                        " index file is found in local consistent set, date from file '" + localDate.str() + "'";
                return statusIfNotNewer;
            }
        } else if (local.date.empty()) {
            note += ", not-index file is found in local consistent set, but there is no date in index specified";
        } else if (isLaterDate(entry.date, local.date)) {
            note += ", modified not-index file is found in local consistent set with date '" + local.date.str() + "'";
            return STATUS_MODIFIED;
        } else {
            note += ", " + changeStatusName(statusIfNotNewer) +
                    " not-index file is found in local consistent set with date '" + local.date.str() + "'";
            return statusIfNotNewer;
        }
    }

    bool inside = false;
    STRING error;
    if (signatureChecker.checkFile(path, inside, error)) {
        // A passed check that sets inside still answers modified, so the entry is fetched although
        // the local file is valid.
        if (inside) {
            note += ", inside signature 6 check unchanged (file needs being downloaded)";
            return STATUS_MODIFIED;
        }
        note += ", signature 6 check unchanged";
        return STATUS_UNCHANGED;
    }
    note += ", signature 6 check changed (" + error.str() + ")";
    return STATUS_MODIFIED;
}

// The argument must not be this object's own requestedComponents or notUpdatedComponents, because
// both change while it is being read. A component is recorded and journalled even if it was not
// requested, and again on each further call.
void UpdateFileList::dropComponents(const std::vector<std::string>& components) {
    for (const std::string& component : components) {
        std::vector<std::string> kept;
        for (const std::string& requested : requestedComponents)
            if (!sameComponent(requested, component)) kept.push_back(requested);
        requestedComponents.swap(kept);
        notUpdatedComponents.push_back(component);
        if (context.journal) context.journal->event(kJournalComponentDropped, STRING(component), STRING());
    }
    removeUnneededOptional(components);
}

// Goes by components alone; the mandatory mark is not consulted. An entry leaves the list when all
// its components are among those given, and an entry without components stays.
void UpdateFileList::removeUnneededOptional(const std::vector<std::string>& components) {
    if (components.empty()) return;
    FileList kept;
    kept.reserve(entries.size());
    for (FileInfo& entry : entries) {
        if (entry.components.size() == 1 && containsComponent(components, entry.components.front())) {
            if (log)
                log->print("\tRemoved optional file from download list with Component Identifier '%s': %s",
                           entry.components.front().c_str(), entry.toString().c_str());
            continue;
        }
        // With B dropped, an entry for A and B stays with A alone; with both dropped it is
        // removed.
        if (entry.components.size() >= 2) {
            std::vector<std::string> left;
            for (const std::string& component : entry.components)
                if (!containsComponent(components, component)) left.push_back(component);
            if (left.empty()) {
                if (log)
                    log->print("\tRemoved optional file from download list, because all its Component Identifiers are "
                               "optional: %s",
                               entry.toString().c_str());
                continue;
            }
            // The shortened list is stored in the entry, so a later call that drops the last
            // remaining component removes it through the single-component branch above.
            entry.components.swap(left);
        }
        kept.push_back(entry);
    }
    // Removal shifts the entries' indexes. That does no harm to parseIndex, which builds its
    // positions afresh on each call.
    entries.swap(kept);
}

}  // namespace VXUPD
