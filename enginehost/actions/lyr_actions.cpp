/*
 * Removes, backs up and moves files and runs shell commands on their behalf, throwing Error when a
 * step fails. remove and move hold one CheckedFile from the first look to the last step, so the
 * file that is compared with the examined identity is also the one acted on. remove makes its
 * backup before it unlinks, and move turns to a copy when a rename cannot cross file systems.
 * remove, move and exec report through notify once the work is done; the notify here does nothing.
 */
#include "enginehost/actions/lyr_actions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enginehost/actions/file_copy.h"
#include "enginehost/tempfile/temp_names.h"

namespace {

const char* const SHELL = "/bin/sh";
const char* const FILE_OPENING_ERROR = "File opening error";
const char* const SHORT_COPY = "I/o error while writing";

// Passes of the user macros before the expansion is taken as final; a value
// that names a macro would otherwise expand without end.
const int MAX_USER_MACRO_PASSES = 64;

const char* const REPLACED = "File was replaced";

// Reads errno, so it must be called before anything else that could change it.
std::string systemText() { return std::strerror(errno); }

// ESTALE comes from a checked file whose name now leads elsewhere.
std::string failureText() { return errno == ESTALE ? REPLACED : systemText(); }

// Closes a descriptor on every path.
class FdCloser {
public:
    explicit FdCloser(int fd) : m_Fd(fd) {}
    ~FdCloser() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_Fd;
};

// realpath needs an existing path, so move calls makeDirs first. It resolves links in the
// destination, which the link-refusing openCheckedFolder would otherwise reject.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw LyrActions::Error(LyrActions::Error::RENAME, systemText());
    return resolved;
}

// The SIGCHLD disposition is the default while a command runs, so that its
// status can be collected, and is given back afterwards.
class DefaultChildSignal {
public:
    DefaultChildSignal() {
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(SIGCHLD, &dfl, &m_Saved);
    }
    ~DefaultChildSignal() { ::sigaction(SIGCHLD, &m_Saved, nullptr); }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

private:
    struct sigaction m_Saved;
};

// Removes the file on every way out of the scope, a thrown Error included. A forked child that
// ends in execl or _exit does not run this destructor, so the shell can still read the file.
class UnlinkOnExit {
public:
    explicit UnlinkOnExit(std::string path) : m_Path(std::move(path)) {}
    ~UnlinkOnExit() { ::unlink(m_Path.c_str()); }
    UnlinkOnExit(const UnlinkOnExit&) = delete;
    UnlinkOnExit& operator=(const UnlinkOnExit&) = delete;

private:
    std::string m_Path;
};

// Follows the shell's convention: an exit with 3 gives 3, and death by signal 9 gives 128 + 9 =
// 137.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

}  // namespace

std::string LyrActions::Error::message() const {
    // The texts are indexed by kind and must stay in the order of the Error kinds. A detail is
    // added in brackets, as in "Can't rename file(File was replaced)".
    static const char* const TEXTS[] = {"Can't remove file", "Can't rename file", "Can't exec file",
                                        "Can't backup file", "Syntax error"};
    std::string text = kind >= REMOVE && kind <= SYNTAX ? TEXTS[kind] : "Err = " + std::to_string(kind);
    if (!detail.empty()) text += "(" + detail + ")";
    return text;
}

LyrActions::LyrActions() = default;
LyrActions::~LyrActions() = default;

void LyrActions::notify(const ActionNotice&) {}

void LyrActions::remove(const std::string& path) {
    ActionFiles::CheckedFile file;
    if (!file.open(path)) throw Error(Error::REMOVE, systemText());
    checkExamined(file, Error::REMOVE);
    // Done before the unlink: a backup that fails throws, and the original stays in place.
    if (!backupFolder.empty() && path.rfind('/') != std::string::npos) backupChecked(file, path);
    if (!file.unlink()) throw Error(Error::REMOVE, failureText());
    ActionNotice notice;
    notice.kind = ActionNotice::REMOVED;
    notice.path = path;
    notify(notice);
}

void LyrActions::checkExamined(const ActionFiles::CheckedFile& file, int32_t kind) const {
    // With no examined identity set, any file passes.
    if (examined.set && !examined.matches(file.info())) throw Error(kind, REPLACED);
}

void LyrActions::backup(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (backupFolder.empty() || slash == std::string::npos) return;
    // The folder of the copy: the same "<backup>/<path>" form as the copy
    // itself, so a relative path lands below the backup folder too.
    makeDirs(backupFolder + "/" + path.substr(0, slash));
    ActionFiles::CheckedFile file;
    // A path that cannot be opened is left without a backup and without an error, unlike in
    // remove.
    if (!file.open(path)) return;
    backupChecked(file, path);
}

// path must contain a '/', which both callers make sure of. With backup folder "/b", the file
// "/home/f" is copied to "/b//home/f", where the doubled slash does no harm.
void LyrActions::backupChecked(const ActionFiles::CheckedFile& file, const std::string& path) {
    makeDirs(backupFolder + "/" + path.substr(0, path.rfind('/')));
    const std::string target = backupFolder + "/" + path;
    int from = file.openForRead();
    if (from < 0) throw Error(Error::BACKUP, FILE_OPENING_ERROR);
    FdCloser closeFrom(from);
    struct stat info;
    // Taken from the open descriptor, so the mode and size belong to the very file whose bytes are
    // read.
    if (::fstat(from, &info) != 0) throw Error(Error::BACKUP, FILE_OPENING_ERROR);
    ::unlink(target.c_str());
    // The target is created exclusively, which is why an older backup of the same name had to go
    // first.
    int to = ActionFiles::createCopyTarget(target.c_str(), info.st_mode, O_WRONLY);
    if (to < 0) throw Error(Error::BACKUP, FILE_OPENING_ERROR);
    bool copied;
    {
        // This scope closes the copy before a failed one is unlinked below.
        FdCloser closeTo(to);
        copied = ActionFiles::copyDurably(from, to, int64_t(info.st_size));
    }
    if (!copied) {
        ::unlink(target.c_str());
        throw Error(Error::BACKUP, SHORT_COPY);
    }
}

void LyrActions::makeDirs(const std::string& path) {
    struct stat info;
    if (path.empty() || ::lstat(path.c_str(), &info) == 0) return;
    // Every prefix that ends before a '/', then the path itself; for a
    // relative path the first piece is the part before its first '/'.
    std::vector<std::string> prefixes;
    // The search starts at 1 so that the leading '/' yields no empty prefix: "/a/b/c" gives "/a",
    // "/a/b" and then the whole path.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        prefixes.push_back(path.substr(0, slash));
    prefixes.push_back(path);
    for (const auto& prefix : prefixes) {
        if (::lstat(prefix.c_str(), &info) == 0) continue;
        // EEXIST is accepted because another process may create the folder between the lstat and
        // this call.
        if (::mkdir(prefix.c_str(), ActionFiles::newFolderMode()) != 0 && errno != EEXIST)
            throw Error(Error::RENAME, systemText());
    }
}

void LyrActions::move(const std::string& path, const std::string& folder, bool keepFullPath) {
    ActionFiles::CheckedFile file;
    if (!file.open(path)) throw Error(Error::RENAME, systemText());
    checkExamined(file, Error::RENAME);
    const std::string source = file.canonical();
    makeDirs(folder);
    const std::string destFolder = canonical(folder);
    // The last name was examined without following it, so a symbolic link is refused here, as
    // folders and devices are.
    if (!S_ISREG(file.info().st_mode)) throw Error(Error::RENAME, "Not a regular file");

    // The closing slash keeps "/trash" from matching "/trash2/f". A file already below the
    // destination is left alone, and no notice is sent.
    const std::string prefix = destFolder.back() == '/' ? destFolder : destFolder + "/";
    if (source.compare(0, prefix.size(), prefix) == 0) return;

    std::string dest;
    const size_t slash = source.rfind('/');
    if (keepFullPath) {
        // source is absolute and brings its own slash: "/trash" and "/home/u/f" give
        // "/trash/home/u/f".
        dest = destFolder + source;
        const size_t destSlash = dest.rfind('/');
        if (destSlash == std::string::npos) throw Error(Error::RENAME, "Bad file name");
        makeDirs(dest.substr(0, destSlash));
    } else if (slash != std::string::npos) {
        // The slash is part of the piece taken, so "/home/u/f" ends up as "/trash/f".
        dest = destFolder + source.substr(slash);
    } else {
        dest = destFolder + "/" + source;
    }

    const size_t destSlash = dest.rfind('/');
    const std::string destName = dest.substr(destSlash + 1);
    // From here on the destination is reached through this descriptor, so renaming or swapping its
    // folders cannot redirect the file.
    int to = ActionFiles::openCheckedFolder(destSlash == 0 ? "/" : dest.substr(0, destSlash));
    if (to < 0) throw Error(Error::RENAME, systemText());
    FdCloser closeDestFolder(to);
    ::unlinkat(to, destName.c_str(), 0);
    if (!file.renameTo(to, destName)) {
        // Only EXDEV, a destination on another file system, leads to the copy; other failures end
        // the move with the source still in place.
        if (errno != EXDEV) throw Error(Error::RENAME, failureText());
        int from = file.openForRead();
        if (from < 0) throw Error(Error::RENAME, failureText());
        FdCloser closeFrom(from);
        struct stat fromInfo;
        if (::fstat(from, &fromInfo) != 0) throw Error(Error::RENAME, systemText());
        // Exclusive creation again: if something took the name since the unlinkat above, the move
        // fails rather than writing into it.
        int copy = ActionFiles::createCopyTargetAt(to, destName.c_str(), fromInfo.st_mode, O_RDWR);
        if (copy < 0) throw Error(Error::RENAME, systemText());
        bool copied;
        {
            FdCloser closeCopy(copy);
            if (::fchown(copy, fromInfo.st_uid, fromInfo.st_gid) != 0) {
                // Not the owner's copy then; the move goes on as the caller's.
            }
            copied = ActionFiles::copyDurably(from, copy, int64_t(fromInfo.st_size));
        }
        // The partial copy is removed and the source has not been touched yet.
        if (!copied) {
            ::unlinkat(to, destName.c_str(), 0);
            throw Error(Error::RENAME, SHORT_COPY);
        }
        // Reached only after copyDurably has confirmed the full size and flushed it, so the data
        // exists on disk before the original goes.
        file.unlink();
    }
    ActionNotice notice;
    notice.kind = ActionNotice::MOVED;
    notice.path = source;
    notice.target = dest;
    notify(notice);
}

// path is not run: it serves the identity check and the notice. The command text goes into a
// temporary file that the shell reads as a script.
void LyrActions::exec(const std::string& command, const std::string& path) {
    if (examined.set) {
        ActionFiles::CheckedFile file;
        if (!file.open(path)) throw Error(Error::EXEC, systemText());
        checkExamined(file, Error::EXEC);
    }
    char name[4096];
    int fd = createTempFile(name, sizeof name);
    if (fd < 0) throw Error(Error::EXEC, systemText());
    UnlinkOnExit commandFile(name);
    {
        // Closed before the fork, so the child does not inherit the writing descriptor.
        FdCloser closeFd(fd);
        if (!ActionFiles::writeAll(fd, command.data(), command.size())) throw Error(Error::EXEC, systemText());
    }

    // Must stand before the fork. If SIGCHLD were ignored, the kernel would discard the child's
    // status, waitpid would fail and status would keep its initial 0.
    DefaultChildSignal childSignal;
    pid_t child = ::fork();
    if (child < 0) throw Error(Error::EXEC, systemText());
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        int null = ::open("/dev/null", O_RDWR);
        // Input and output go to /dev/null, while standard error stays as inherited.
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            // If descriptor 0 or 1 was closed beforehand, open may have returned that very number,
            // and closing it would undo the redirection.
            if (null > 1) ::close(null);
        }
        ::execl(SHELL, SHELL, name, static_cast<char*>(nullptr));
        ::_exit(1);
    }
    int status = 0;
    // A signal handler may interrupt the wait, so it is repeated until the child has been
    // collected.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ActionNotice notice;
    notice.kind = ActionNotice::EXECUTED;
    notice.path = path;
    notice.command = command;
    notice.exitCode = exitStatusOf(status);
    notify(notice);
}

// Unlinks the file, then removes the folders it leaves empty, up to but not including base. For
// base "/x" and "a/b/f" it tries "/x/a/b", then "/x/a", and stops at "/x".
void LyrActions::removeUnderBase(const std::string& base, const std::string& relPath) {
    std::string full = base + "/" + relPath;
    struct stat baseInfo;
    if (::lstat(base.c_str(), &baseInfo) != 0) return;
    if (::unlink(full.c_str()) != 0) return;
    for (;;) {
        const size_t slash = full.rfind('/');
        if (slash == std::string::npos) return;
        full.erase(slash);
        // Base is recognised by device and inode rather than by its text, so another spelling of
        // the same folder, such as one with a doubled slash, still stops the climb.
        struct stat info;
        if (::lstat(full.c_str(), &info) == 0 && info.st_dev == baseInfo.st_dev && info.st_ino == baseInfo.st_ino)
            return;
        // rmdir refuses a folder that still has entries, which ends the climb at the first one in
        // use.
        if (::rmdir(full.c_str()) != 0) return;
    }
}

// Each pass replaces the first occurrence of each macro, and passes repeat until one changes
// nothing. With "%f" set to "a", "%f %f" becomes "a %f", then "a a", and a third pass confirms the
// end.
void LyrActions::expandUserMacros(std::string& command) const {
    for (int pass = 0; pass < MAX_USER_MACRO_PASSES; ++pass) {
        bool changed = false;
        for (const auto& macro : userMacros) {
            // An empty name would be found at position 0 in every pass and insert its value each
            // time.
            if (macro.first.empty()) continue;
            const size_t at = command.find(macro.first);
            if (at == std::string::npos) continue;
            command.replace(at, macro.first.size(), macro.second);
            changed = true;
        }
        if (!changed) return;
    }
}

// On success buffer holds the name of the new file, and the caller owns both the descriptor and
// the file.
int createTempFile(char* buffer, size_t size) { return EngineHostTemp::createExclusive("ld", ".tmp", buffer, size); }
