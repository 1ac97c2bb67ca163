// A file reached without following any symbolic link: the folder it lies in
// is held open, and every later step acts on that folder descriptor and only
// while the name still leads to the file first examined (same device and
// inode). Root acting on a user's file thus never lands on another file that
// a swapped folder or link would name.
#ifndef ENGINEHOST_ACTIONS_CHECKED_FILE_H
#define ENGINEHOST_ACTIONS_CHECKED_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ActionFiles {

// Device and inode of a file; unset when nothing was examined.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool set = false;

    static FileIdentity of(const struct stat& info) { return FileIdentity{info.st_dev, info.st_ino, true}; }
    bool matches(const struct stat& info) const { return set && device == info.st_dev && inode == info.st_ino; }
};

class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Walks path one name at a time (a folder that is a link ends the walk
    // with ENOTDIR or ELOOP) and examines the last name without following
    // it. False with errno set.
    bool open(const std::string& path);

    // Whether the name still leads to the file examined; false with errno
    // (ESTALE for another file).
    bool unchanged() const;
    // Opens the file examined for reading (no link, no blocking); -1 with
    // errno when the name now leads elsewhere.
    int openForRead() const;
    // Unlinks the name, relative to the checked folder, only while it is
    // the file examined.
    bool unlink() const;
    // Renames it into the folder descriptor under name, likewise.
    bool renameTo(int toFolder, const std::string& name) const;

    int folder() const { return m_Folder; }
    const std::string& leaf() const { return m_Leaf; }
    const struct stat& info() const { return m_Info; }
    FileIdentity identity() const { return FileIdentity::of(m_Info); }
    // The absolute path with "." and ".." taken out: what the walk reached.
    const std::string& canonical() const { return m_Canonical; }

private:
    int m_Folder = -1;
    std::string m_Leaf;
    std::string m_Canonical;
    struct stat m_Info {};
};

// Opens folder (every name of it, no link followed) as a descriptor for
// openat, renameat and the like; -1 with errno.
int openCheckedFolder(const std::string& folder);

}  // namespace ActionFiles

#endif
