// The list of update files an update or retranslation pass works on: the
// entries of the source's indexes that this product wants, each marked with
// what must happen to it locally.
#pragma once

#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/hostinterfaces.h"
#include "base/settings.h"
#include "base/sources.h"
#include "base/vxstring.h"

namespace VXUPD {

class SignatureChecker;

// What a list reaches of the pass that owns it. The pointers stay the owner's
// and are read afresh at each use; only callbacks is required.
struct FileListContext {
    CallbackInterface* callbacks = nullptr;
    JournalInterface* journal = nullptr;      // none: no events
    const SourceList* sources = nullptr;      // none: the current source counts as the maker's
    const FileList* localFiles = nullptr;     // the local set of the list's mode; none: empty
    const bool* localSetConsistent = nullptr; // none: not consistent
};

class UpdateFileList {
public:
    UpdateFileList(const FileListContext& context, SignatureChecker& signatureChecker, bool retranslation);

    // Reads the index file folder + indexEntry's name into the list. compareMode 1
    // compares each kept entry with its local file; quiet drops the progress lines.
    // 0 (also for an index read before), 19 cancelled, 22 damaged, or the read's result.
    int parseIndex(const STRING& folder, const FileInfo& indexEntry, int compareMode, bool quiet);
    bool isAttached(const FileInfo& indexEntry) const;

    // Each appends its reason to reason (checkRequested replaces it).
    bool matchesDownloadCriteria(std::string& reason, const FileInfo& entry) const;
    bool checkRequested(std::string& reason, const FileInfo& entry, const UpdateObjects& objects) const;
    bool passesRetranslationFilter(std::string& reason, const FileInfo& entry) const;
    bool matchesApplicationList(std::string& reason, const FileInfo& entry, bool white,
                                const NamedLists& applications) const;
    bool matchesComponentList(std::string& reason, const FileInfo& entry, bool white,
                              const std::vector<std::string>& components) const;
    bool matchesPlatform(const FileInfo& entry) const;

    // The change status of the entry against the installed file; note says why.
    int compareWithLocal(const FileInfo& entry, std::string& note);

    void dropComponents(const std::vector<std::string>& components);
    void removeUnneededOptional(const std::vector<std::string>& components);

    FileList entries;
    std::vector<SettingsVariable> settings;
    SignatureChecker& signatureChecker;
    FileListContext context;
    std::vector<std::string> notUpdatedComponents;
    bool retranslation;
    std::vector<std::string> requestedComponents;
    FileList attachedIndexes;
    Log* log;

private:
    CallbackInterface& callbacks() const { return *context.callbacks; }
    bool localSetConsistent() const { return context.localSetConsistent && *context.localSetConsistent; }
    void addEntry(const FileInfo& entry, bool quiet, const std::string& note);
};

// Component identifiers compare without regard to case.
bool sameComponent(const std::string& a, const std::string& b);
bool containsComponent(const std::vector<std::string>& list, const std::string& component);

// True when version a is not newer than b: "%d.%d.%d.%d" readings compared
// number by number, missing numbers 0.
bool versionNotNewer(const STRING& a, const STRING& b);

// The three characters that name a difference file made against the file at
// path: the first 18 bits of its MD5 in lower-cased base64url, low bits first.
bool differenceFileExtension(const STRING& path, std::string& extension);
std::string extensionFromDigest(const Bytes& digest);
// The compressed twin lies beside the file under its name followed by ".vxz".
void makeVxzFileName(const STRING& relativePath, const STRING& name, STRING& twinRelativePath, STRING& twinName);

}  // namespace VXUPD
