// The files the last update changed, kept in an INI file ("rollback.conf") for a
// later rollback: one list section and one section per file with the MD5 of its
// rollback copy.
#pragma once

#include <string>
#include <vector>

#include "base/fileinfo.h"
#include "base/vxstring.h"

namespace VXUPD {

class IniFile;
class Log;

class RollbackInfo {
public:
    // With a transaction folder (the rollback folder of the update), a committed
    // transaction record that save() has not yet replaced is what load() reads.
    RollbackInfo(IniFile& ini, Log* log, const STRING& transactionFolder = STRING());

    void clear();
    // No rollback information for the last update (its local files were
    // damaged before it): the list is emptied and written at once, and the
    // committed transaction record of the rollback folder goes with its copies.
    bool discard(const STRING& rollbackFolder);
    bool load(std::vector<FileInfo>& output);
    // Writes the changed entries and saves the INI file at once; then the
    // transaction record of the rollback folder is no longer needed.
    bool save(const std::vector<FileInfo>& files, const STRING& rollbackFolder,
              const std::string& componentFilter = std::string());

    bool readEntry(const std::string& section, FileInfo& entry);
    bool writeList(const std::vector<FileInfo>& list);
    bool writeEntry(const std::string& listSection, size_t number, const std::string& value, const FileInfo& entry);
    static bool componentsMatch(const std::vector<std::string>& filter, const std::vector<std::string>& components);

private:
    bool loadFromRecord(std::vector<FileInfo>& output, bool& found);

    IniFile& m_Ini;
    Log* m_Log;
    STRING m_TransactionFolder;
};

std::string rollbackEntryValue(size_t number, const STRING& fileName);

}  // namespace VXUPD
