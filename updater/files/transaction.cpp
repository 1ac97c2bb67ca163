/*
 * Installs a list of updated files as one unit: changed entries are replaced or added on disk, and
 * when one fails the entries before it are put back. Control runs from run to execute, which
 * checks the paths, repairs an interrupted earlier transaction, empties the rollback folder,
 * writes a "running" record and then handles the entries in order. File contents go through
 * copyDurably, which writes a temporary file and renames it, so a path holds either old or new
 * bytes. The record on disk carries state between processes: recover undoes a transaction whose
 * record is not "committed", and dropCommittedRecord discards a committed one with its rollback
 * copies.
 */
#include "files/transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/digests.h"
#include "base/errors.h"
#include "base/hostinterfaces.h"
#include "base/localfile.h"
#include "base/pathguard.h"
#include "base/results.h"
#include "base/url.h"
#include "files/inifile.h"

namespace VXUPD {

// replaceLockedFile appends this suffix and removeLeftovers searches for it. Changing it would
// leave files set aside under the old suffix on disk, because the cleanup matches by name alone.
const char FileTransaction::kSetAsideSuffix[] = ".5F058EB7.2553.4126.8CCD.CC0A7C4823B8.removeOnNextReboot";
const char FileTransaction::kTempSuffix[] = ".lyrupd-new";

namespace TransactionRecord {
// These strings are the on-disk format shared by writeRecord, recover and dropCommittedRecord. A
// record written before a restart is read after it, so a renamed key would make recover miss the
// entries it has to undo.
const char kMain[] = "Transaction";
const char kState[] = "State";
const char kCount[] = "Count";
const char kLocalConsistent[] = "LocalFilesConsistent";
const char kEntryPrefix[] = "Entry:";
}  // namespace TransactionRecord

namespace {

const char* const kTempSuffix = FileTransaction::kTempSuffix;

// Deeper folders than any product keeps are left unvisited.
constexpr int kLeftoverDepth = 32;

// The hook sits in a function-local static, so it is built on first use and shared by the whole
// process rather than owned by one transaction.
FileTransaction::FaultHook& faultHook() {
    static FileTransaction::FaultHook hook;
    return hook;
}

// Returns an errno value to simulate, or 0 to let the real operation go on. The path passed in is
// the final destination, not the temporary name, so a hook can match on the installed file or the
// record.
int injectedFault(const char* operation, const std::string& path) {
    return faultHook() ? faultHook()(operation, path) : 0;
}

// Installed files are bases and the lists beside them, which every user's
// scans load: readable by all whatever the umask, and whatever the mode of
// the file they replace.
constexpr mode_t kInstalledFileMode = 0644;

// Writes the bytes beside the destination, syncs them and renames them over it.
int writeBeside(const std::string& destination, const Bytes& bytes, int& error) {
    // The temporary stays in the destination's folder because rename is atomic only within one
    // file system. A stale one from an interrupted run is unlinked first; otherwise O_EXCL would
    // make the open below fail with EEXIST.
    const std::string temp = destination + kTempSuffix;
    ::unlink(temp.c_str());
    if ((error = injectedFault("copy", destination)) != 0) return errnoToResult(error);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return errnoToResult(error);
    }
    // The mode given to open is masked by the umask, while fchmod is not. Setting it before the
    // rename means the file already has its final mode when it appears under its final name.
    bool ok = ::fchmod(fd, kInstalledFileMode) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // A write may take less than it was offered: with 10000 bytes and a first write of 4096,
        // done becomes 4096 and the next call offers the remaining 5904. An interrupted call is
        // repeated from the same offset. An empty buffer skips the loop and yields an empty file.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            // A zero-byte write does not set errno, so a value is supplied here; without it the
            // error saved below could be stale or 0.
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename. In the other order a power loss could leave
    // the final name pointing at an empty or partial file.
    if (ok) ok = ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it. A close error is taken over only when
    // nothing failed earlier, so the caller sees the first cause.
    error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && (error = injectedFault("rename", destination)) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), destination.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // A failure up to and including the rename leaves the destination untouched, so removing the
    // temporary is all the cleanup needed.
    if (!ok) {
        ::unlink(temp.c_str());
        return errnoToResult(error);
    }
    // The rename is a change to the folder, so the folder has to be synced for the new name to
    // survive a power loss.
    syncParentFolder(destination);
    return 0;
}

// A copy that leaves the target whole at every moment, with the trace lines of
// LocalFile::copyTo. The digest of the bytes goes to md5 when asked.
int copyDurably(const STRING& from, const STRING& to, Log* log, Bytes* md5 = nullptr) {
    // An unreadable source gives result 3 before anything is written. Past this check the whole
    // file is read into memory, so a read error also surfaces before the destination's folder is
    // touched.
    if (!isFileReadable(from)) {
        if (log)
            log->print("Failed to copy file, because source file does not exist '%s' (destination '%s')", from.c_str(),
                       to.c_str());
        return 3;
    }
    Bytes bytes;
    int result = LocalFile(from, log).read(bytes);
    int error = 0;
    if (isSuccessResult(result)) {
        result = writeBeside(to.str(), bytes, error);
        if (!isSuccessResult(result) && log) {
            log->print("Failed to write file content '%s', last error '%s'", to.c_str(), errnoText(error).c_str());
            log->print("Failed to copy file, because can not write to destination file '%s', result '%s'", to.c_str(),
                       resultText(result).c_str());
        }
    }
    if (!isSuccessResult(result)) {
        if (log)
            log->print("Failed to copy file '%s' to '%s', result '%s'", from.c_str(), to.c_str(),
                       resultText(result).c_str());
        return result;
    }
    if (md5) {
        md5->resize(16);
        calculateBufferMd5(bytes.empty() ? nullptr : bytes.data(), bytes.size(), md5->data());
    }
    if (log) log->print("File copied: '%s' => '%s'", from.c_str(), to.c_str());
    return 0;
}

// Moves a file after asking the fault hook, so a failed move can be simulated with nothing changed
// on disk. The result is in the same form as that of LocalFile::moveTo, and callers test both with
// isSuccessResult.
int renameWithFault(const STRING& from, const STRING& to, Log* log) {
    const int error = injectedFault("rename", to.str());
    if (error != 0) {
        if (log)
            log->print("Failed to move file: '%s' to '%s', last error '%s'", from.c_str(), to.c_str(),
                       errnoText(error).c_str());
        return errnoToResult(error);
    }
    return LocalFile(from, log).moveTo(LocalFile(to, nullptr));
}

std::string base64Text(const Bytes& bytes) {
    if (bytes.empty()) return std::string();
    const Bytes text = base64EncodeBuffer(bytes.data(), bytes.size());
    // The encoded buffer is read as a C string, so it has to end with a zero byte. Empty input
    // returns early, which is how an added file gets an empty MD5 value in the record.
    return reinterpret_cast<const char*>(text.data());
}

// An empty expected digest or a file that cannot be read counts as different. Callers therefore
// treat true as proof of the content, and false as no proof either way.
bool sameDigest(const STRING& path, const std::string& expected) {
    Bytes md5;
    return !expected.empty() && calculateFileMd5(path, md5) && base64Text(md5) == expected;
}

bool sameContent(const STRING& a, const STRING& b) {
    Bytes first, second;
    return calculateFileMd5(a, first) && calculateFileMd5(b, second) && first == second;
}

// A file the transaction added goes again when the transaction is undone, so
// the folder is as it was before; one that no longer holds the new version is
// someone else's and stays.
bool removeAddedFile(const STRING& installed, const STRING& fresh, Log* log) {
    // If either file cannot be read, the two count as different and the installed file stays. That
    // still returns true, because there is nothing for this transaction to undo; false is kept for
    // a removal that was tried and failed.
    if (!sameContent(installed, fresh)) return true;
    // A file already gone is the wanted end state, so ENOENT counts as success and repeating an
    // undo does no harm.
    if (::unlink(installed.c_str()) != 0 && errno != ENOENT) {
        if (log) log->print("\tFailed to remove added file to revert to initial state '%s'", installed.c_str());
        return false;
    }
    syncParentFolder(installed);
    if (log) log->print("\tAdded file is removed to revert to initial state: '%s'", installed.c_str());
    return true;
}

void removeTemporaries(const std::string& path) {
    ::unlink((path + kTempSuffix).c_str());
}

// Temporary files of an interrupted save of the record.
void removeRecordTemporaries(const std::string& record) {
    const size_t slash = record.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : record.substr(0, slash + 1);
    // For a record "/var/rb.transaction" the folder is "/var/" and the prefix
    // "rb.transaction.lyrtmp.", so temporaries of other records in the same folder are not
    // matched. Without a slash the search runs in the current folder.
    const std::string prefix = record.substr(slash == std::string::npos ? 0 : slash + 1) + ".lyrtmp.";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0) ::unlinkat(dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    // The comparison is strict, so a name made of the suffix alone does not match; there has to be
    // a file name in front of it.
    return text.size() > length && text.compare(text.size() - length, length, suffix) == 0;
}

// The folder open on fd (taken over and closed), walked through descriptors only.
int removeLeftoversAt(int fd, const std::string& shown, dev_t device, int depth, Log* log) {
    // On success the DIR owns fd and closedir closes it; on failure fd is still ours and must be
    // closed here. In both cases the caller must not use or close it again.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    // Names are collected before any is removed, because unlinking while readdir is still walking
    // the folder can affect which entries it returns.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    int removed = 0;
    const int at = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat info;
        // Links are not followed, so a link to a folder is not seen as a folder and is never
        // entered. A link whose own name has one of the suffixes is removed itself, and its target
        // stays.
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // Mounted file systems are not the product's.
            if (depth >= kLeftoverDepth || info.st_dev != device) continue;
            // Opening relative to the parent's descriptor with O_NOFOLLOW keeps the walk in the
            // tree even if the name is swapped for a link after the fstatat above. The starting
            // folder has depth 0, so folders up to 32 levels below it are visited.
            const int child = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) removed += removeLeftoversAt(child, shown + name + "/", device, depth + 1, log);
            continue;
        }
        if (!endsWith(name, kTempSuffix) && !endsWith(name, FileTransaction::kSetAsideSuffix)) continue;
        if (::unlinkat(at, name.c_str(), 0) != 0) {
            if (log) log->print("Failed to remove leftover of an installation '%s'", (shown + name).c_str());
            continue;
        }
        ++removed;
        if (log) log->print("Leftover of an installation removed '%s'", (shown + name).c_str());
    }
    // Syncs the folder so that the removals survive a power loss. The count also includes removals
    // in subfolders, so a folder may be synced with no change of its own.
    if (removed > 0) ::fsync(at);
    ::closedir(dir);
    return removed;
}

// A lone "/" is kept, so the root stays recognisable to removeLeftovers, which refuses it.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

void FileTransaction::setFaultHook(FaultHook hook) { faultHook() = std::move(hook); }

FileTransaction::FileTransaction(const STRING& rollbackFolder, CallbackInterface& callbacks, JournalInterface& journal,
                                 bool retranslation)
    : m_RollbackFolder(rollbackFolder),
      m_Journal(&journal),
      m_Callbacks(&callbacks),
      m_Retranslation(retranslation),
      m_Log(callbacks.log) {}

// Paths are made by plain concatenation with no separator added, so the folder parts need their
// trailing slash. The rollback copy mirrors the entry's relative URL path, which keeps equal file
// names from different folders apart.
STRING FileTransaction::installedPath(const FileInfo& entry) const { return entry.change.currentLocation + entry.fileName; }
STRING FileTransaction::newPath(const FileInfo& entry) const { return entry.change.newLocation + entry.fileName; }
STRING FileTransaction::entryRollbackFolder(const FileInfo& entry) const { return m_RollbackFolder + entry.relativeUrlPath; }
STRING FileTransaction::rollbackCopyPath(const FileInfo& entry) const { return entryRollbackFolder(entry) + entry.fileName; }

STRING FileTransaction::recordPath(const STRING& rollbackFolder) {
    // The record lies beside the rollback folder, not in it: "/var/rb/" gives
    // "/var/rb.transaction". execute empties the folder before it writes the new record, and a
    // record inside would be lost with the contents.
    return STRING(withoutTrailingSlashes(rollbackFolder.str()) + ".transaction");
}

// execute deletes everything in this folder, so the test is about what that deletion could reach.
// Line breaks are refused because paths under this folder are stored as values in the line-based
// record.
bool FileTransaction::isRollbackFolderSafe(const STRING& folder, const VariableTable& folderVariables) {
    const std::string& raw = folder.value();
    if (raw.empty() || raw[0] != '/' || raw.find_first_of("\r\n") != std::string::npos) return false;
    // Any component that starts with ".." is refused, so "..old" fails as well as "..".
    // Backslashes also count as separators here.
    for (const std::string& component : splitStdString(raw, "/\\"))
        if (component.compare(0, 2, "..") == 0) return false;
    STRING normal = folder;
    normal.normalizePath();
    if (normal == "/") return false;
    for (const auto& variable : folderVariables) {
        STRING value = variable.second;
        if (value.empty()) continue;
        // The prefix test works in one direction. A rollback folder "/opt/app/" is refused when a
        // variable holds "/opt/app/bases/", since emptying it would delete the bases;
        // "/opt/app/rollback/" is accepted when the variable holds "/opt/app/".
        value.normalizePath();
        // The variable's folder equal to or inside the rollback folder.
        if (value.value().compare(0, normal.length(), normal.value()) == 0) return false;
    }
    return true;
}

// The destination must lie inside one of the configured folders. The source folder is held to
// less: no line breaks, which would split its value in the record, and no ".." component.
bool FileTransaction::entrySafe(const FileInfo& entry) {
    const VariableTable& variables = m_Callbacks->updaterSettings().folderVariables;
    if (!isSafeFileName(entry.fileName) || !isSafeRelativeUrlPath(entry.relativeUrlPath)) return false;
    // A retranslation installs into the retranslation folder as well.
    VariableTable roots = variables;
    if (m_Retranslation) roots.emplace_back(STRING("%RetranslationFolder%"), m_Callbacks->productFolder(true));
    if (!isFolderInside(entry.change.currentLocation, roots)) return false;
    const std::string& fresh = entry.change.newLocation.value();
    if (fresh.find_first_of("\r\n") != std::string::npos) return false;
    for (const std::string& component : splitStdString(fresh, "/\\"))
        if (component == "..") return false;
    return true;
}

// Writes the first count entries with the given state and replaces the record atomically, so a
// reader finds either the previous record or the complete new one. Returns false when it could not
// be saved.
bool FileTransaction::writeRecord(const std::vector<FileInfo>& list, size_t count, const char* state) {
    using namespace TransactionRecord;
    const STRING path = recordPath(m_RollbackFolder);
    IniFile record("", nullptr);
    record.setValue(kState, state, kMain, "");
    record.setValue(kLocalConsistent, m_LocalConsistent ? "1" : "0", kMain, "");
    // The digests of the installed versions, taken before the first change: they
    // are the digests of the rollback copies.
    if (m_OldDigests.size() < list.size()) m_OldDigests.resize(list.size());
    // Sections are numbered by list position and unchanged entries are skipped, so numbers may
    // have gaps: modified, unchanged, added gives "Entry:0" and "Entry:2" with a Count of 3.
    // Readers must go through the sections and not count upwards.
    for (size_t i = 0; i < count && i < list.size(); ++i) {
        const FileInfo& entry = list[i];
        if (entry.change.status != STATUS_MODIFIED && entry.change.status != STATUS_ADDED) continue;
        const std::string section = kEntryPrefix + std::to_string(i);
        Bytes& md5 = m_OldDigests[i];
        // By the time of the "committed" write the installed files already hold new bytes. Digests
        // found during the "running" write are therefore kept in m_OldDigests and reused, as
        // hashing again would record the new version as the old one.
        if (entry.change.status == STATUS_MODIFIED && md5.empty()) calculateFileMd5(installedPath(entry), md5);
        record.setValue("FileName", entry.fileName.str(), section, "");
        record.setValue("RelativeSrvPath", entry.relativeUrlPath.str(), section, "");
        record.setValue("LocalPath", entry.localPath.empty() ? entry.change.currentLocation.str() : entry.localPath.str(),
                        section, "");
        record.setValue("ChangeStatus", changeStatusName(entry.change.status), section, "");
        record.setValue("Components", joinStrings(entry.components), section, "");
        record.setValue("Installed", installedPath(entry).str(), section, "");
        record.setValue("RollbackCopy", rollbackCopyPath(entry).str(), section, "");
        record.setValue("New", newPath(entry).str(), section, "");
        record.setValue("MD5", base64Text(md5), section, "");
    }
    record.setInt(kCount, static_cast<int>(count), kMain, "");
    const std::string text = record.text();
    record.forgetChanges();
    const std::string& full = path.value();
    const size_t slash = full.rfind('/');
    if (slash != std::string::npos && slash > 0) createFolderRecursively(full.substr(0, slash), m_Log);
    int error = injectedFault("record", path.str());
    int result = error ? errnoToResult(error) : LocalFile(path, m_Log).writeAtomic(Bytes(text.begin(), text.end()));
    if (!isSuccessResult(result)) {
        if (m_Log)
            m_Log->print("** Error: failed to write transaction record '%s', result '%s' **", path.c_str(),
                         resultText(result).c_str());
        return false;
    }
    return true;
}

void FileTransaction::dropRecord() {
    const STRING path = recordPath(m_RollbackFolder);
    ::unlink(path.c_str());
    syncParentFolder(path);
}

int FileTransaction::removeLeftovers(const STRING& folder, Log* log) {
    const std::string path = withoutTrailingSlashes(folder.str());
    // A relative path, an empty one or the root is refused, since the walk deletes by suffix
    // through the whole tree below its start.
    if (path.empty() || path[0] != '/' || path == "/") return 0;
    // The configured folder itself may be reached through a link; nothing in it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    // The device number read here is the reference for the walk: subfolders on another device are
    // skipped. From here on removeLeftoversAt owns the descriptor.
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    return removeLeftoversAt(fd, path + "/", info.st_dev, 0, log);
}

// Returns true also when there is no readable record or it is not committed; such a record stays
// for recover. Only a record that could not be removed gives false.
bool FileTransaction::dropCommittedRecord(const STRING& rollbackFolder, Log* log) {
    using namespace TransactionRecord;
    const STRING path = recordPath(rollbackFolder);
    if (!isFileReadable(path)) return true;
    IniFile record(path.str(), nullptr);
    record.forgetChanges();
    if (record.getString(kState, kMain) != "committed") return true;
    for (const IniFile::Section& section : record.sections()) {
        if (section.name.compare(0, std::strlen(kEntryPrefix), kEntryPrefix) != 0) continue;
        const std::string name = record.getString("FileName", section.name);
        const std::string url = record.getString("RelativeSrvPath", section.name);
        // Only a copy inside the rollback folder, found by the names as a rollback would.
        if (!isSafeFileName(name) || !isSafeRelativeUrlPath(url)) continue;
        // The path is built again from the checked names and the given folder, and the stored
        // "RollbackCopy" value is not used. A copy that cannot be removed is passed over without
        // failing the call.
        const STRING copy = rollbackFolder + pathOrEmptyIfRoot(STRING(url)) + name;
        if (::unlink(copy.c_str()) == 0 && log) log->print("Rollback copy removed '%s'", copy.c_str());
    }
    // The record goes after its copies. If the process stops in between, the record still lists
    // them and the next call can finish the work.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        if (log)
            log->print("Failed to remove transaction record '%s', last error '%s'", path.c_str(),
                       errnoText(errno).c_str());
        return false;
    }
    syncParentFolder(path);
    if (log) log->print("Committed transaction record '%s' removed with its rollback copies", path.c_str());
    return true;
}

// Undoes an interrupted transaction from its record. It can be repeated: files already put back
// match their old digest and are skipped, so a second interruption during recovery does no harm.
bool FileTransaction::recover(const STRING& rollbackFolder, Log* log) {
    using namespace TransactionRecord;
    const STRING path = recordPath(rollbackFolder);
    removeRecordTemporaries(path.str());
    if (!isFileReadable(path)) return true;
    IniFile record(path.str(), nullptr);
    record.forgetChanges();
    // Any other state, including a missing one, counts as unfinished. For a committed record only
    // temporaries are cleared, and the record itself stays for a later rollback.
    const bool committed = record.getString(kState, kMain) == "committed";
    bool repaired = true;
    for (const IniFile::Section& section : record.sections()) {
        if (section.name.compare(0, std::strlen(kEntryPrefix), kEntryPrefix) != 0) continue;
        const STRING installed = record.getString("Installed", section.name);
        const STRING copy = record.getString("RollbackCopy", section.name);
        const std::string md5 = record.getString("MD5", section.name);
        removeTemporaries(installed.str());
        removeTemporaries(copy.str());
        if (!committed && changeStatusFromName(record.getString("ChangeStatus", section.name)) == STATUS_ADDED) {
            if (!removeAddedFile(installed, STRING(record.getString("New", section.name)), log)) repaired = false;
            continue;
        }
        // Suppose the old digest is A. If the process stopped before the rename, the installed
        // file still gives A and is left alone. If it stopped after, the installed file gives B
        // while the rollback copy gives A, and the copy is put back.
        if (committed || changeStatusFromName(record.getString("ChangeStatus", section.name)) != STATUS_MODIFIED ||
            md5.empty() || sameDigest(installed, md5))
            continue;
        if (!sameDigest(copy, md5)) continue;  // never copied, so the installed file was never touched
        const int result = copyDurably(copy, installed, log);
        if (isSuccessResult(result)) {
            if (log) log->print("\tReplaced file is reverted to initial state: '%s'", installed.c_str());
        } else {
            repaired = false;
        }
    }
    if (committed) return true;
    // The record is removed only when all entries are in order. Otherwise it stays, so that a
    // later call can try again and execute keeps refusing to empty the rollback folder.
    if (repaired) {
        ::unlink(path.c_str());
        syncParentFolder(path);
        if (log) log->print("** Unfinished file transaction recovered, record '%s' removed **", path.c_str());
    } else if (log) {
        log->print("** Failed to recover unfinished file transaction, record '%s' kept **", path.c_str());
    }
    return repaired;
}

// execute returns from many places, so the context switch is wrapped around it here and each of
// those returns comes back to the user context. A retranslation runs without switching.
int FileTransaction::run(std::vector<FileInfo>& list) {
    if (m_Retranslation) return execute(list);
    m_Callbacks->switchToSystemContext();
    const int result = execute(list);
    m_Callbacks->switchToUserContext();
    return result;
}

int FileTransaction::execute(std::vector<FileInfo>& list) {
    if (m_Log)
        m_Log->print("** Running file transaction, size %d, %s mode **", static_cast<int>(list.size()),
                     m_Retranslation ? "retranslation" : "update");
    if (!isRollbackFolderSafe(m_RollbackFolder, m_Callbacks->updaterSettings().folderVariables)) {
        if (m_Log) m_Log->print("** Error: unsafe rollback folder '%s', transaction refused **", m_RollbackFolder.c_str());
        return 27;
    }
    // All entries are checked before the first change, so one bad path at the end of the list
    // refuses the transaction while the disk is still untouched.
    for (const FileInfo& entry : list)
        if (entry.change.status != STATUS_UNCHANGED && !entrySafe(entry)) {
            if (m_Log)
                m_Log->print("** Error: unsafe path in file transaction entry '%s', transaction refused **",
                             entry.toString(true).c_str());
            return 27;
        }
    // The folder holds the only copies of files an unfinished transaction
    // left changed: while they cannot be put back, nothing may empty it.
    if (!recover(m_RollbackFolder, m_Log)) {
        if (m_Log) m_Log->print("** Error: unfinished transaction not recovered, transaction refused **");
        return 18;
    }

    // A folder that could not be emptied is logged but does not stop the transaction, as
    // copyDurably renames over any old copy of the same name.
    if (cleanFolder(m_RollbackFolder, nullptr)) {
        if (m_Log) m_Log->print("Updater rollback folder removed with all its content '%s'", m_RollbackFolder.c_str());
    } else if (m_Log) {
        m_Log->print("Failed to remove updater rollback folder with all its content '%s'", m_RollbackFolder.c_str());
    }
    bool changes = false;
    for (const FileInfo& entry : list) changes = changes || entry.change.status != STATUS_UNCHANGED;
    // The record has to be on disk before the first file changes, since it is what recover works
    // from. If it cannot be written, nothing is installed; a list without changes gets no record.
    if (changes && !writeRecord(list, list.size(), "running")) return 18;

    for (size_t i = 0; i < list.size(); ++i) {
        FileInfo& entry = list[i];
        const int status = entry.change.status;
        if (status != STATUS_UNCHANGED) {
            ::usleep(1000);
            ::usleep(1000);
            m_Callbacks->stepProgress();
        }
        int result = 0;
        if (status == STATUS_UNCHANGED) {
            if (m_Log) m_Log->print("\tIgnoring unchanged file '%s'", installedPath(entry).c_str());
        } else if (status == STATUS_MODIFIED) {
            result = replace(entry);
        } else if (status == STATUS_ADDED) {
            result = add(entry);
        } else {
            if (m_Log)
                m_Log->print("** Error: unknown atomic file operation change status '%s' **",
                             entry.toString(false).c_str());
            // The entries before stay as they are: the record keeps them for a rollback.
            writeRecord(list, i, "committed");
            return 27;
        }
        if (!isSuccessResult(result)) {
            if (m_Log) m_Log->print("** Transaction error, trying to rollback copied files to revert to initial state **");
            // Entry i itself is not included. A failed add never reached its rename, and a failed
            // replace has already tried to restore its own file.
            if (revertAll(list, i)) {
                if (m_Log) m_Log->print("** Transaction reverted, all files are reverted to initial state **");
                // Dropped only after a full revert. After a partial one the "running" record and
                // the rollback copies remain, and the next execute starts by trying recover on
                // them.
                dropRecord();
            } else if (m_Log) {
                m_Log->print("** Transaction revert failed, current update set is damaged **");
            }
            return result;
        }
    }
    // Changing the state to "committed" is what makes the new files final; with "running" the next
    // recover would put the old ones back.
    if (changes) writeRecord(list, list.size(), "committed");
    if (m_Log) m_Log->print("** File transaction finished with no error **");
    return 0;
}

// Goes on after a failure so that as many files as possible return to their old version, and
// reports false if any did not.
bool FileTransaction::revertAll(std::vector<FileInfo>& list, size_t count) {
    bool all = true;
    for (size_t i = 0; i < count && i < list.size(); ++i) {
        if (list[i].change.status == STATUS_MODIFIED && !revert(list[i])) all = false;
        if (list[i].change.status == STATUS_ADDED && !removeAddedFile(installedPath(list[i]), newPath(list[i]), m_Log))
            all = false;
    }
    return all;
}

int FileTransaction::replace(FileInfo& entry) {
    const STRING installed = installedPath(entry);
    if (m_Log) m_Log->print("\tReplacing %s", entry.toString(true).c_str());
    const STRING folder = entryRollbackFolder(entry);
    if (!createFolderRecursively(folder, m_Log)) {
        m_Journal->event(1, folder, STRING());
        if (m_Log) m_Log->print("Failed to create rollback folder '%s' for file '%s'", folder.c_str(), entry.fileName.c_str());
        return 1;
    }
    // The installed file is copied, never moved, so its path is never empty.
    int result = copyDurably(installed, rollbackCopyPath(entry), m_Log);
    if (isSuccessResult(result)) {
        result = copyDurably(newPath(entry), installed, m_Log);
        if (isSuccessResult(result)) {
            m_Journal->fileReplaced(entry, 0, m_Retranslation);
            m_Journal->event(107, installed, STRING());
            return 0;
        }
    }
    if (m_Log)
        m_Log->print("\tFailed to copy a new version of file '%s'. Trying 'replace-locked-file' mechanism",
                     installed.c_str());
    // The fallback is tried whether the rollback copy or the installation failed. If it fails too,
    // the result returned is that of the first attempt, not of the fallback.
    if (replaceLockedFile(entry)) return 0;
    if (m_Log) m_Log->print("\tFailed to replace file '%s'. File may be locked", installed.c_str());
    m_Journal->event(result, installed, STRING());
    // Set aside but not replaced: the old version goes back from the rollback copy.
    if (!isFileReadable(installed) && isFileReadable(rollbackCopyPath(entry))) {
        const int restored = copyDurably(rollbackCopyPath(entry), installed, m_Log);
        if (!isSuccessResult(restored)) {
            if (m_Log)
                m_Log->print("\tUpdate set consistency is broken. Failed to copy file from rollback folder back to "
                             "product folder '%s'",
                             rollbackCopyPath(entry).c_str());
            m_Journal->event(restored, installed, STRING());
        } else {
            if (m_Log)
                m_Log->print("\tFile is copied back from rollback folder to keep consistency of update set '%s'",
                             rollbackCopyPath(entry).c_str());
            m_Journal->event(107, installed, STRING());
        }
    }
    return result;
}

// A file that cannot be overwritten may still be renamed, and processes that have it open keep
// using it under the new name. The freed path can then take the new version. Returning false may
// leave that path empty, which replace has to deal with.
bool FileTransaction::replaceLockedFile(FileInfo& entry) {
    const STRING installed = installedPath(entry);
    const STRING copy = rollbackCopyPath(entry);
    const STRING aside = installed + kSetAsideSuffix;
    // Copied again because the failure that led here may have been that of the first rollback
    // copy. Without a good copy the installed file must not be moved.
    const int copied = copyDurably(installed, copy, m_Log);
    if (!isSuccessResult(copied)) {
        if (m_Log)
            m_Log->print("Failed to copy locked file '%s' to rollback folder '%s', result '%s'", installed.c_str(),
                         copy.c_str(), resultText(copied).c_str());
        return false;
    }
    const int moved = renameWithFault(installed, aside, m_Log);
    // The new file is written only if the move worked and the path is really free; otherwise
    // control falls through to the replacement on reboot.
    const bool mayCopy = isSuccessResult(moved) && !isFileReadable(installed);
    m_Callbacks->removeFileOnReboot(aside);
    if (mayCopy) {
        const int result = copyDurably(newPath(entry), installed, nullptr);
        if (isSuccessResult(result)) {
            if (m_Log) m_Log->print("\tFile replaced with 'replace-locked-file' mechanism '%s'", installed.c_str());
            m_Journal->fileReplaced(entry, 1, m_Retranslation);
            m_Journal->event(107, installed, STRING());
            return true;
        }
        if (m_Log)
            m_Log->print("Failed to copy new file to the location where locked file was '%s', result '%s'",
                         installed.c_str(), resultText(result).c_str());
        return false;
    }
    // On success the method returns true although the installed file still has its old content
    // until the reboot. The journal tells the cases apart: 0 for a direct copy, 1 for a file set
    // aside, 2 for this one.
    if (m_Callbacks->replaceFileOnReboot(newPath(entry), installed)) {
        if (m_Log) m_Log->print("\tFile will be replaced on reboot by product '%s'", installed.c_str());
        m_Journal->fileReplaced(entry, 2, m_Retranslation);
        m_Journal->event(107, installed, STRING());
        return true;
    }
    if (m_Log) m_Log->print("Product failed to shcedule replace locked file on reboot '%s'", installed.c_str());
    return false;
}

// Restores one replaced file from its rollback copy. If the copy fails, the new version stays in
// place and the copy is kept, so recover can try again later.
bool FileTransaction::revert(const FileInfo& entry) {
    const STRING installed = installedPath(entry);
    // Written beside and renamed over, so the path is never empty.
    const int result = copyDurably(rollbackCopyPath(entry), installed, m_Log);
    if (isSuccessResult(result)) {
        if (m_Log) m_Log->print("\tReplaced file is reverted to initial state: %s", entry.toString(true).c_str());
        m_Journal->event(107, installed, STRING());
        return true;
    }
    if (m_Log) m_Log->print("\tFailed to revert replaced file to initial state '%s'", installed.c_str());
    m_Journal->event(result, installed, STRING());
    return false;
}

int FileTransaction::add(FileInfo& entry) {
    const STRING installed = installedPath(entry);
    if (m_Log) m_Log->print("Adding %s", entry.toString(true).c_str());
    if (!createFolderRecursively(entry.change.currentLocation, m_Log)) {
        if (m_Log)
            m_Log->print("Failed to create folder for add transaction file operation '%s'",
                         entry.change.currentLocation.c_str());
        m_Journal->event(1, entry.change.currentLocation, STRING());
        return 1;
    }
    // Since the file appears by rename, a failed copy leaves nothing new at the destination and
    // needs no undo. Folders created above stay in place.
    const int result = copyDurably(newPath(entry), installed, m_Log);
    if (isSuccessResult(result)) {
        m_Journal->fileAdded(entry, m_Retranslation);
        m_Journal->event(105, installed, STRING());
        return 0;
    }
    if (m_Log)
        m_Log->print("Failed to copy a new version of transaction file '%s', result '%s'", installed.c_str(),
                     resultText(result).c_str());
    m_Journal->event(result, installed, STRING());
    return result;
}

}  // namespace VXUPD
