// A cured file takes the place of the user's file only once it is whole.
//
// A cure never writes into the examined file itself: a crash, a kill, a full
// disk or an exception half-way would leave the user with neither the old
// file nor the cured one. The cured content is written into a new file in
// the same folder (created exclusively, never through a link, with the
// examined file's owner and mode), flushed to disk, and renamed over the
// examined file, but only while the name still holds that file unchanged
// (device, inode, size and modification time as examined). Until the rename
// the examined file is untouched; on every other way out, exceptions
// included, the new file is closed and removed. Where the file system allows
// it, the new file has no name until the commit, so even a kill leaves
// nothing behind.
#ifndef LYR_CORE_FILE_REPLACEMENT_H
#define LYR_CORE_FILE_REPLACEMENT_H

#include <sys/stat.h>

#include <string>

#include "core/object_file_access.h"

struct CachedFile;
struct CBaseWork;

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the new file beside path, which must still be the examined
    // file. False when that cannot be done.
    bool create(const char* path, const FileIdentity& examined);

    // Copies the whole content of source into the new file in 4 KB blocks,
    // yielding to the host after each; false on a read or write failure or
    // when the scan is cancelled meanwhile.
    bool fillFrom(CachedFile* source, CBaseWork* core);

    // The new file as a cached file for reading and writing (owned here).
    CachedFile* file() const { return m_file; }

    // Writes everything to disk and renames the new file over the examined
    // one. False, with the examined file untouched, when a write fails or
    // the examined file is no longer what was examined.
    bool commit();

    // After a commit: the scan's own open file (the examined one) reads the
    // new content from now on, through the same file object, and is
    // remembered as the examined file with the new file's identity.
    bool takeOver(CachedFile* scanned);

    // Closes and removes the new file (unless committed).
    void discard();

private:
    int descriptor() const;
    // The name still holds the examined file, unchanged; *now gets its state.
    bool examinedStillThere(struct stat* now = nullptr) const;

    // Names the new file: make(name) with fresh names until one is free.
    template <typename Make>
    int nameNewFile(Make make);
    int linkToFolder(int fd, const char* name) const;

    int m_folder = -1;
    std::string m_name;      // the examined file's name in its folder
    std::string m_tempName;  // the new file's name in that folder
    FileIdentity m_examined;
    CachedFile* m_file = nullptr;
    int m_kept = -1;  // the new file's descriptor after the commit
    bool m_unnamed = false;   // created without a name, linked at the commit
    bool m_committed = false;
};

#endif
