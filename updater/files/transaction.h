// Installs a prepared update set with rollback copies. Every changed entry's
// installed file is copied (synced) into the rollback folder before the new
// version is written beside it and renamed over it, so an installed path always
// holds the whole old or the whole new file. A durable record of the entries,
// written before the first change beside the rollback folder, lets recover()
// put every rollback copy back after a crash.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/vxstring.h"

namespace VXUPD {

class CallbackInterface;
class JournalInterface;
class Log;

class FileTransaction {
public:
    FileTransaction(const STRING& rollbackFolder, CallbackInterface& callbacks, JournalInterface& journal,
                    bool retranslation);

    // Whether the installed files were whole before this transaction; the
    // record says so, and a record of damaged files is no rollback source.
    void setLocalFilesConsistent(bool consistent) { m_LocalConsistent = consistent; }

    int run(std::vector<FileInfo>& list);
    int execute(std::vector<FileInfo>& list);

    // Puts back the rollback copies of an unfinished record and drops it; a
    // committed record is kept. True when nothing is left to repair.
    static bool recover(const STRING& rollbackFolder, Log* log);
    // The record of the transaction that uses this rollback folder.
    static STRING recordPath(const STRING& rollbackFolder);
    // Removes, below the folder, what installations cut short or failed leave
    // beside the files they replaced: new versions written beside
    // (kTempSuffix) and installed files set aside (kSetAsideSuffix). Follows
    // no link below the folder and stays on its file system. Returns the
    // number of files removed.
    static int removeLeftovers(const STRING& folder, Log* log);
    // Removes a committed record with the rollback copies it lists (an
    // unfinished one is recovery's). True when no committed record is left.
    static bool dropCommittedRecord(const STRING& rollbackFolder, Log* log);
    // Not empty, absolute, not the root, no parent reference, and neither equal to
    // nor above any folder variable's value (cleaning it must not reach them).
    static bool isRollbackFolderSafe(const STRING& folder, const VariableTable& folderVariables);

    // Test seam: called before each file operation of transactions and recovery
    // with the operation ("copy", "rename", "remove", "record") and its target;
    // a non-zero answer fails the operation with that errno value.
    using FaultHook = std::function<int(const char* operation, const std::string& path)>;
    static void setFaultHook(FaultHook hook);

    static const char kSetAsideSuffix[];
    static const char kTempSuffix[];

private:
    int replace(FileInfo& entry);
    int add(FileInfo& entry);
    bool revert(const FileInfo& entry);
    bool revertAll(std::vector<FileInfo>& list, size_t count);
    bool replaceLockedFile(FileInfo& entry);
    bool entrySafe(const FileInfo& entry);
    bool writeRecord(const std::vector<FileInfo>& list, size_t count, const char* state);
    void dropRecord();

    STRING installedPath(const FileInfo& entry) const;
    STRING newPath(const FileInfo& entry) const;
    STRING entryRollbackFolder(const FileInfo& entry) const;
    STRING rollbackCopyPath(const FileInfo& entry) const;

    STRING m_RollbackFolder;
    JournalInterface* m_Journal;
    CallbackInterface* m_Callbacks;
    bool m_Retranslation;
    bool m_LocalConsistent = true;
    Log* m_Log;
    std::vector<Bytes> m_OldDigests;
};

// Record sections and keys shared with the rollback information.
namespace TransactionRecord {
extern const char kMain[];       // section
extern const char kState[];      // "running" or "committed"
extern const char kCount[];
extern const char kLocalConsistent[];  // "0" when the installed files were damaged before
extern const char kEntryPrefix[];  // section per changed entry: prefix + index
}  // namespace TransactionRecord

}  // namespace VXUPD
