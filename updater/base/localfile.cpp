/*
 * Reads, writes, moves, copies and removes files and folders by path, turning system errors into
 * result codes. Where a failure is reported, errno is saved before logging or closing, as either
 * may change it. File content passes through memory whole, so a copy is a full read followed by a
 * full write. A file is replaced by a rename, either of a freshly written temporary file or of an
 * existing one, while the plain write overwrites in place. Trees are removed from the inside out,
 * and links in them are unlinked, not followed.
 */
#include "base/localfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "base/hostinterfaces.h"
#include "base/results.h"
#include "base/url.h"

namespace VXUPD {

namespace {

const uint64_t kLargestSize = 0x7FFFFFFFu;  // size() fails from 2 GiB

std::string lastError(int error) { return errnoText(error); }

bool lstatPath(const STRING& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Uses lstat, so a link to a folder is not a real folder: cleanFolder unlinks it and does not
// descend into it.
bool isRealFolder(const STRING& path) {
    struct stat st;
    return lstatPath(path, st) && S_ISDIR(st.st_mode);
}

// The path without its trailing separators ("/" stays "/").
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// Makes a read-only file writable without following a link planted at the path.
void makeWritable(const STRING& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    ::close(fd);
}

// The umask can be read only by setting it, so it is changed and put straight back. With a mask of
// 022 the result is 0666 & ~022 = 0644.
mode_t newFileMode() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than asked, so the loop continues from done until all are
        // out.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write that takes nothing sets no errno, and the caller reports errno, so a value
            // is supplied.
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Finds the size by seeking to the end, checks it before allocating, then reads everything in one
// call. A file larger than cap is refused with EFBIG and not cut short.
int LocalFile::read(Bytes& out, uint64_t cap) const {
    FILE* file = std::fopen(m_Path.c_str(), "rb");
    if (!file) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Read from file failed, because unable to open '%s', last error '%s'", m_Path.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    if (::fseeko(file, 0, SEEK_END) != 0) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Failed to get file size, unable seek to the end of the file '%s', last error '%s'",
                         m_Path.c_str(), lastError(error).c_str());
        std::fclose(file);
        return errnoToResult(error);
    }
    const off_t end = ::ftello(file);
    const uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
    int tooLarge = 0;
    if (end < 0) tooLarge = errno;
    else if (size > cap || size > out.max_size() || size > SIZE_MAX / 2) tooLarge = EFBIG;
    if (!tooLarge) {
        // A buffer that cannot be allocated becomes a result code like the other failures, instead
        // of an exception the caller would have to catch.
        try {
            out.assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            tooLarge = ENOMEM;
        } catch (const std::length_error&) {
            tooLarge = EFBIG;
        }
    }
    if (tooLarge) {
        if (m_Log)
            m_Log->print("Failed to read file content '%s', last error '%s'", m_Path.c_str(),
                         lastError(tooLarge).c_str());
        std::fclose(file);
        return errnoToResult(tooLarge);
    }
    // An empty file ends here because fread returns 0 for items of size 0, which the comparison
    // with 1 below would take for a failure. The assign above has already emptied out.
    if (size == 0) {
        std::fclose(file);
        return 0;
    }
    if (::fseeko(file, 0, SEEK_SET) != 0) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Failed to read file content, unable seek to the start of file '%s', last error '%s'",
                         m_Path.c_str(), lastError(error).c_str());
        std::fclose(file);
        return errnoToResult(error);
    }
    errno = 0;
    // The whole file is requested as one item, so fread returns 1 only if every byte arrived.
    if (std::fread(out.data(), static_cast<size_t>(size), 1, file) != 1) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Failed to read file content '%s', last error '%s'", m_Path.c_str(),
                         lastError(error).c_str());
        std::fclose(file);
        return errnoToResult(error);
    }
    std::fclose(file);
    return 0;
}

// Opening with "wb" empties the file at once, so a failure further on leaves it incomplete. Where
// the old content must survive a failure, writeAtomic is the one to use.
int LocalFile::write(const Bytes& bytes) const {
    FILE* file = std::fopen(m_Path.c_str(), "wb");
    if (!file) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Write to file failed, because unable to open file '%s', last error '%s'", m_Path.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    errno = 0;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Data may still sit in the stdio buffer after fwrite; flushing brings out errors such as a
    // full disk and must come before fsync, which sees only what the kernel has.
    if (ok) ok = std::fflush(file) == 0;
    if (ok) {
        struct stat st;
        // Other kinds, such as pipes, do not support fsync and would turn a complete write into an
        // error.
        if (::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) ok = ::fsync(fileno(file)) == 0;
    }
    int error = ok ? 0 : errno;
    // Closing can report a write error too, but an earlier error is kept because it is nearer the
    // cause.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (m_Log)
            m_Log->print("Failed to write file content '%s', last error '%s'", m_Path.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    return 0;
}

// Writes a temporary file, syncs it and renames it over the path, so a reader finds either the old
// content or the new, never a mixture. The temporary file lies in the same folder because rename
// does not work across file systems.
int LocalFile::writeAtomic(const Bytes& bytes) const {
    std::string temp = m_Path.str() + ".lyrtmp.XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Write to file failed, because unable to open file '%s', last error '%s'", temp.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    struct stat old;
    // mkstemp creates the file with mode 0600, so the mode has to be set: that of the file being
    // replaced, so a 0755 program stays executable, or else what ordinary creation would give.
    const mode_t mode = (::stat(m_Path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ? (old.st_mode & 07777)
                                                                                       : newFileMode();
    // The data is synced before the rename; the other way round, a crash could leave the final
    // name on an incomplete file.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (m_Log)
            m_Log->print("Failed to write file content '%s', last error '%s'", m_Path.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    if (::rename(temp.c_str(), m_Path.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        if (m_Log)
            m_Log->print("Failed to move file: '%s' to '%s', last error '%s'", temp.c_str(), m_Path.c_str(),
                         lastError(error).c_str());
        return errnoToResult(error);
    }
    // Makes the rename itself last through a crash. The result is not used, since the new file is
    // already in place.
    syncParentFolder(m_Path);
    return 0;
}

int LocalFile::moveTo(const LocalFile& destination) const {
    // A file at the destination is replaced by the rename itself, so the path never
    // stands empty; only a folder has to go first.
    if (isRealFolder(destination.path())) {
        // The removal ends in rmdir, which accepts only an empty folder, so a folder with content
        // stops the move here. It runs without a log because the message below reports the
        // failure.
        const int removed = LocalFile(destination.path(), nullptr).remove();
        if (!isSuccessResult(removed)) {
            if (m_Log)
                m_Log->print("Failed to moved file '%s' to '%s', because failed to unlink destination file, result "
                             "'%s'",
                             m_Path.c_str(), destination.path().c_str(), resultText(removed).c_str());
            return removed;
        }
    }
    // There is no fallback to copying: a destination on another file system fails here and the
    // error goes to the caller.
    if (::rename(m_Path.c_str(), destination.path().c_str()) != 0) {
        const int error = errno;
        if (m_Log)
            m_Log->print("Failed to move file: '%s' to '%s', last error '%s'", m_Path.c_str(),
                         destination.path().c_str(), lastError(error).c_str());
        return errnoToResult(error);
    }
    if (m_Log) m_Log->print("Successfully moved file '%s' to '%s'", m_Path.c_str(), destination.path().c_str());
    return 0;
}

// Returns 0 for an empty file and for a failure alike; only the log tells them apart. The file is
// opened and not merely examined, so one that cannot be read counts as a failure.
uint32_t LocalFile::size() const {
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int error = 0;
    struct stat st;
    if (fd < 0) {
        error = errno;
    } else {
        if (::fstat(fd, &st) != 0) error = errno;
        else if (static_cast<uint64_t>(st.st_size) > kLargestSize) error = EFBIG;
        ::close(fd);
    }
    if (error) {
        if (m_Log) m_Log->print("Failed get file size '%s', last error '%s'", m_Path.c_str(), lastError(error).c_str());
        return 0;
    }
    return static_cast<uint32_t>(st.st_size);
}

int LocalFile::remove() const {
    struct stat st;
    // A path that is not there counts as removed, so a repeated call succeeds.
    if (!lstatPath(m_Path, st)) return 0;
    const bool link = S_ISLNK(st.st_mode);
    // The checks inside follow links and would judge the target, so a link skips them and is
    // unlinked itself.
    if (!link) {
        if (!isFileReadable(m_Path)) return 0;
        if (isReadOnly(*this)) {
            if (m_Log) m_Log->print("File '%s' is read-only, changing file attributes", m_Path.c_str());
            makeWritable(m_Path);
        }
    }
    // rmdir takes only an empty folder, so a caller with a filled one needs cleanFolder.
    if (!link && (S_ISDIR(st.st_mode) || isFolder(m_Path))) {
        if (::rmdir(m_Path.c_str()) != 0) {
            const int error = errno;
            if (m_Log)
                m_Log->print("Failed to remove folder '%s', last error '%s'", m_Path.c_str(), lastError(error).c_str());
            return errnoToResult(error);
        }
        if (m_Log) m_Log->print("Folder unlinked successfully '%s'", m_Path.c_str());
        return 0;
    }
    if (::unlink(m_Path.c_str()) != 0) {
        const int error = errno;
        if (m_Log) m_Log->print("Failed to unlink file '%s', last error '%s'", m_Path.c_str(), lastError(error).c_str());
        return errnoToResult(error);
    }
    if (m_Log) m_Log->print("File unlinked successfully '%s'", m_Path.c_str());
    return 0;
}

// Copies content only, not the mode or times. The source is read completely before the destination
// is opened, so a source that fails to read leaves the destination untouched.
int copyFile(const STRING& source, const STRING& destination, Log* log) {
    Bytes bytes;
    const int read = LocalFile(source, log).read(bytes);
    if (!isSuccessResult(read)) {
        if (log)
            log->print("Failed to copy file, because can not read source file '%s', result '%s'", source.c_str(),
                       resultText(read).c_str());
        return read;
    }
    const int written = LocalFile(destination, log).write(bytes);
    if (!isSuccessResult(written)) {
        if (log)
            log->print("Failed to copy file, because can not write to destination file '%s', result '%s'",
                       destination.c_str(), resultText(written).c_str());
        return written;
    }
    return 0;
}

int LocalFile::copyTo(const STRING& target) const {
    if (!isFileReadable(m_Path)) {
        if (m_Log)
            m_Log->print("Failed to copy file, because source file does not exist '%s' (destination '%s')",
                         m_Path.c_str(), target.c_str());
        return 3;
    }
    const STRING name = pathBaseName(m_Path);
    STRING finalTarget = target;
    // A target that is a folder, ends in a separator or is empty receives the file under its own
    // base name; otherwise the target is the new file's full path.
    if (isFolder(target)) {
        STRING folder = target;
        folder.normalizePath();
        finalTarget = pathOrEmptyIfRoot(folder) + name;
    }
    const int copied = copyFile(m_Path, finalTarget, m_Log);
    if (!isSuccessResult(copied)) {
        if (m_Log)
            m_Log->print("Failed to copy file '%s' to '%s', result '%s'", m_Path.c_str(), finalTarget.c_str(),
                         resultText(copied).c_str());
        return copied;
    }
    if (m_Log) m_Log->print("File copied: '%s' => '%s'", m_Path.c_str(), finalTarget.c_str());
    return 0;
}

// The umask narrows the mode 0777. An existing folder gives false too, so callers test for it
// first.
bool createFolder(const STRING& folder) { return ::mkdir(folder.c_str(), 0777) == 0; }

// Tries the folder itself first and goes up only when that fails. For "/a/b/c" with only "/a"
// present, the call for "/a/b" succeeds through its own mkdir, and c is then created on the way
// back. Running out of separators ends the recursion with false.
bool createFolderRecursively(const STRING& folder, Log* log) {
    if (isFileReadable(folder) || createFolder(folder)) return true;
    const std::string& path = folder.value();
    size_t separator = path.rfind('/');
    if (separator == std::string::npos) separator = path.rfind('\\');
    if (separator == std::string::npos) {
        if (log) log->print("Failed to create path recursively '%s'", folder.c_str());
        return false;
    }
    if (!createFolderRecursively(path.substr(0, separator), log)) return false;
    // The second test matters for a path such as "/a/b/": its parent is cut to "/a/b", so the
    // recursion has already created the folder and another mkdir would fail.
    if (!isFileReadable(folder) && !createFolder(folder)) {
        if (log) log->print("Failed to create folder '%s'", folder.c_str());
        return false;
    }
    return true;
}

// Appends the whole tree below the folder to out, each folder ahead of its content. Names are
// joined on directly, so the folder must end with a separator. On false, out may hold part of the
// list.
bool enumerateFolder(const STRING& folder, std::vector<STRING>& out, Log* log, bool includeFolders) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int error = errno;
        if (log) log->print("Failed to enumerate folder '%s', last error '%s'", folder.c_str(), lastError(error).c_str());
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const STRING full = folder + name;
        struct stat st;
        // An entry may vanish between readdir and lstat; it is logged and left out, and the
        // listing goes on. As lstat does not follow links, a link to a folder is listed but not
        // entered.
        if (!lstatPath(full, st)) {
            if (log) log->print("%s", ("Failed to stat (" + full.str() + ")\n").c_str());
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (includeFolders) out.push_back(full);
            if (!enumerateFolder(full + "/", out, log, includeFolders)) {
                ::closedir(dir);
                return false;
            }
        } else {
            out.push_back(full);
        }
    }
    ::closedir(dir);
    return true;
}

// Deletes a folder with all its content. A path that is not there, or cannot be read, gives true
// without any work.
bool cleanFolder(const STRING& folder, Log* log) {
    struct stat st;
    // With a trailing slash lstat would resolve a link and describe the folder behind it, so the
    // slashes are dropped before the test.
    const STRING bare = withoutTrailingSlashes(folder.str());
    if (lstatPath(bare, st) && S_ISLNK(st.st_mode))  // the link goes, never what it points to
        return isSuccessResult(LocalFile(bare, log).remove());
    if (!isFileReadable(folder)) return true;
    for (;;) {
        std::vector<STRING> entries;
        if (!enumerateFolder(folder, entries, log, true)) {
            if (log) log->print("Cleaning folder: error reading content of folder '%s'", folder.c_str());
            return false;
        }
        bool cleanedSubfolder = false;
        for (const STRING& entry : entries) {
            // The list covers the whole tree, so cleaning a subfolder makes its later entries
            // stale. With a file a and a folder s holding b, the list may be a, s, s/b: a is
            // removed, s is cleaned by recursion, and the next listing is empty, which ends the
            // loop.
            if (isRealFolder(entry)) {
                STRING sub = entry;
                sub.normalizePath();
                if (!cleanFolder(sub, log)) return false;
                cleanedSubfolder = true;  // list the outer folder again from the disk
                break;
            }
            const int removed = LocalFile(entry, log).remove();
            if (!isSuccessResult(removed)) {
                if (log) log->print("Error removing path '%s', element '%s'", folder.c_str(), entry.c_str());
                return false;
            }
        }
        if (!cleanedSubfolder) break;
    }
    // The last round met no subfolder and removed every entry, so the folder is ready for rmdir.
    return isSuccessResult(LocalFile(folder, log).remove());
}

bool isFolder(const STRING& path) {
    const std::string& p = path.value();
    // Decided by spelling alone: an empty path or one with a trailing separator counts as a folder
    // even if nothing exists there. Other paths are looked up with stat, which follows links.
    if (p.empty() || p.back() == '/' || p.back() == '\\') return true;
    struct stat st;
    // The bit 0x4000 is also set for block devices (0x6000) and sockets (0xC000), so S_ISDIR has
    // the final say.
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0x4000) != 0 && S_ISDIR(st.st_mode);
}

bool isReadOnly(const LocalFile& file) {
    // The existence test comes first so that a missing file is not reported as read-only.
    return ::access(file.path().c_str(), F_OK) == 0 && ::access(file.path().c_str(), W_OK) != 0;
}

STRING pathBaseName(const STRING& path) {
    const std::string& p = path.value();
    if (p.empty()) return STRING(".");
    const size_t last = p.find_last_not_of('/');
    if (last == std::string::npos) return STRING("/");
    // For "/a/b/" last is 3, the slash before it is at 2, and the result is the single character
    // at 3, "b". Trailing slashes are thereby ignored, and a name without a slash starts at 0.
    const size_t slash = p.rfind('/', last);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return STRING(p.substr(start, last + 1 - start));
}

// Holds for folders as well as files. access follows links, so a link whose target is gone gives
// false.
bool isFileReadable(const STRING& path) { return ::access(path.c_str(), R_OK) == 0; }

// A new or renamed entry is recorded in its folder, so the folder has to be synced for the name to
// survive a crash.
bool syncParentFolder(const STRING& path) {
    const std::string bare = withoutTrailingSlashes(path.str());
    const size_t slash = bare.rfind('/');
    // "f" gives ".", "/f" gives "/" and "/a/f" gives "/a"; without the middle case, a file in the
    // root would yield an empty path.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : bare.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace VXUPD
