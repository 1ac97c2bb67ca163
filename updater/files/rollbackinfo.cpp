/*
 * Records which files an update changed, so that a later rollback can find their copies, and reads
 * that record back. Saving filters the file list, takes the MD5 of each copy and rewrites the
 * caller's INI content in memory. It then saves that content to disk and only afterwards removes
 * the transaction record. Loading works the other way round: a committed transaction record takes
 * precedence, and the INI list is read only when there is none. The INI object is shared with the
 * caller and must outlive this one.
 */
#include "files/rollbackinfo.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "base/digests.h"
#include "base/hostinterfaces.h"
#include "base/localfile.h"
#include "base/pathguard.h"
#include "base/results.h"
#include "files/inifile.h"
#include "files/transaction.h"

namespace VXUPD {

namespace {
const char kListSection[] = "AvailableForRollback";

std::string base64Text(const Bytes& bytes) {
    // The string is built up to the first NUL, so the encoded buffer has to end with one.
    const Bytes text = base64EncodeBuffer(bytes.data(), bytes.size());
    return reinterpret_cast<const char*>(text.data());
}
}  // namespace

std::string rollbackEntryValue(size_t number, const STRING& fileName) {
    // Number 0 and "a.bin" give "0(a.bin)". The number keeps the section names apart when files in
    // different folders share a name.
    return std::to_string(number) + "(" + fileName.str() + ")";
}

RollbackInfo::RollbackInfo(IniFile& ini, Log* log, const STRING& transactionFolder)
    : m_Ini(ini), m_Log(log), m_TransactionFolder(transactionFolder) {}

// Empties the list in memory only; discard() is the call that also writes it.
void RollbackInfo::clear() { m_Ini.clear(); }

bool RollbackInfo::discard(const STRING& rollbackFolder) {
    m_Ini.clear();
    // A file that is not there (its folder went with the last copies) lists nothing either.
    const bool saved = m_Ini.fileName().empty() || m_Ini.save() || !isFileReadable(STRING(m_Ini.fileName()));
    if (!saved && m_Log) m_Log->print("Failed to save rollback file list");
    // The record is dropped first in this expression so that it goes even when saving failed; with
    // the operands swapped a failed save would leave it in place.
    return FileTransaction::dropCommittedRecord(rollbackFolder, m_Log) && saved;
}

bool RollbackInfo::componentsMatch(const std::vector<std::string>& filter, const std::vector<std::string>& components) {
    // The filter lists components to leave out: true means the file is kept. Without a filter, or
    // for a file without components, nothing can exclude it.
    if (filter.empty() || components.empty()) return true;
    for (const std::string& component : components)
        for (const std::string& name : filter)
            if (component.size() == name.size() && ::strcasecmp(component.c_str(), name.c_str()) == 0) return false;
    return true;
}

bool RollbackInfo::save(const std::vector<FileInfo>& files, const STRING& rollbackFolder,
                        const std::string& componentFilter) {
    if (m_Log) m_Log->print("Saving rollback to '%s', rollback folder '%s'", m_Ini.fileName().c_str(), rollbackFolder.c_str());
    if (m_Ini.fileName().empty()) {
        if (m_Log) m_Log->print("Failed to create rollback, because file name is not specified");
        return false;
    }
    const std::vector<std::string> filter = splitStdString(componentFilter, ",;");
    // Collected apart from the INI content, so a failing MD5 below returns with the previous list
    // untouched.
    std::vector<FileInfo> kept;
    std::string trace;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileInfo& entry = files[i];
        if (entry.change.status == STATUS_UNCHANGED || !componentsMatch(filter, entry.components)) continue;
        FileInfo copy("", "/", TYPE_BASE, false, TRANSFER_FILE);
        copy.fileName = entry.fileName;
        copy.relativeUrlPath = entry.relativeUrlPath;
        copy.localPath = entry.localPath;
        copy.change.status = entry.change.status;
        copy.components = entry.components;
        // The MD5 is that of the copy in the rollback folder, not of the installed file. Added
        // files are not looked up there; their MD5 stays empty and writeEntry leaves the key out.
        if (entry.change.status != STATUS_ADDED) {
            const STRING path = rollbackFolder + entry.relativeUrlPath + entry.fileName;
            if (!calculateFileMd5(path, copy.md5)) {
                if (m_Log) m_Log->print("Rollback is not created, failed to calculate md5 for '%s'", path.c_str());
                // One unreadable copy gives up the whole save, as the list would otherwise promise
                // a file that cannot be checked.
                return false;
            }
        }
        kept.push_back(copy);
        if (i != 0) trace += ", ";
        if (i % 15 == 0) trace += "\n\t";
        trace += entry.fileName.str() + " " + changeStatusName(entry.change.status);
    }
    if (m_Log) m_Log->print("Saving rollback files: %s", trace.c_str());
    if (!writeList(kept)) {
        if (m_Log) m_Log->print("Failed to save rollback file list");
        return false;
    }
    // Written through now: until "rollback.conf" holds the list, the transaction
    // record is what a rollback reads.
    if (!m_Ini.save()) {
        if (m_Log) m_Log->print("Failed to save rollback file list");
        return false;
    }
    const STRING record = FileTransaction::recordPath(rollbackFolder);
    // Only after the list is on disk, so that an interruption between the two steps still leaves
    // one of them to read. The folder is synced to make the removal last; a failed unlink, as when
    // there is no record, does not change the result.
    if (::unlink(record.c_str()) == 0) syncParentFolder(record);
    if (m_Log) m_Log->print("Rollback file list saved successfully");
    return true;
}

bool RollbackInfo::writeList(const std::vector<FileInfo>& list) {
    // Entries of an earlier, longer list would otherwise remain and be read as part of this one.
    m_Ini.clear();
    std::string trace;
    for (size_t n = 0; n < list.size(); ++n) {
        const FileInfo& entry = list[n];
        // Numbers run from 0 without gaps, because load() stops at the first number it does not
        // find.
        if (!writeEntry(kListSection, n, rollbackEntryValue(n, entry.fileName), entry)) {
            if (m_Log)
                m_Log->print("Unable to save rollback information for file entry '%s', relative URL path '%s'",
                             (entry.localPath + entry.fileName).c_str(), entry.relativeUrlPath.c_str());
            return false;
        }
        if (n != 0) trace += ", ";
        if ((n + 1) % 3 == 0 && n + 1 != list.size()) trace += "\n\t";
        trace += entry.localPath.str() + entry.fileName.str() + "(" + entry.relativeUrlPath.str() + ")";
    }
    if (m_Log)
        m_Log->print("Rollback information saved successfully to %s, entries: %s", m_Ini.fileName().c_str(), trace.c_str());
    return true;
}

bool RollbackInfo::writeEntry(const std::string& listSection, size_t number, const std::string& value,
                              const FileInfo& entry) {
    // After the clear in writeList the first call also creates the list section, so the INI object
    // needs both CreateSections and CreateKeys.
    m_Ini.setValue("entry" + std::to_string(number), value, listSection, "");
    const std::string sectionName = listSection + ":" + value;
    m_Ini.addSection(sectionName, "");
    // The result of addSection is not used; this lookup decides. It finds nothing when the name
    // was refused, for example for a line break in the file name.
    IniFile::Section* section = m_Ini.findSection(sectionName);
    if (!section) {
        if (m_Log)
            m_Log->print("Unable to write rollback information for file '%s', failed to create section '%s' in file '%s'",
                         entry.fileName.c_str(), sectionName.c_str(), m_Ini.fileName().c_str());
        return false;
    }
    // Appending here does not set the modified mark; adding the section has already done so. The
    // pointer stays valid because no section is added before the return.
    section->entries.push_back({"FileName", entry.fileName.str(), ""});
    section->entries.push_back({"RelativeSrvPath", entry.relativeUrlPath.str(), ""});
    section->entries.push_back({"LocalPath", entry.localPath.str(), ""});
    section->entries.push_back({"ChangeStatus", changeStatusName(entry.change.status), ""});
    section->entries.push_back({"Components", joinStrings(entry.components), ""});
    // Base64 of a 16-byte MD5 ends in "==". That survives reading, since a line is split at its
    // first separator only.
    if (!entry.md5.empty()) section->entries.push_back({"MD5", base64Text(entry.md5), ""});
    return true;
}

bool RollbackInfo::readEntry(const std::string& section, FileInfo& entry) {
    if (section.empty()) {
        if (m_Log) m_Log->print("Read rollback file information error: configuration section is not specified");
        return false;
    }
    // These four must be present and not empty; Components and MD5 may be missing. The values are
    // held back until all checks have passed, so a refused section leaves the entry unchanged.
    const char* keys[] = {"FileName", "RelativeSrvPath", "LocalPath", "ChangeStatus"};
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = m_Ini.getValue(keys[i], section);
        if (values[i].empty()) {
            if (m_Log) m_Log->print("Read rollback file information error: no '%s' value found", keys[i]);
            return false;
        }
    }
    // A name or URL path that could leave the rollback folder is never used.
    if (!isSafeFileName(values[0]) || !isSafeRelativeUrlPath(values[1])) {
        if (m_Log) m_Log->print("Read rollback file information error: unsafe '%s' value found", !isSafeFileName(values[0]) ? keys[0] : keys[1]);
        return false;
    }
    entry.fileName = values[0];
    entry.relativeUrlPath = values[1];
    entry.localPath = values[2];
    entry.change.status = changeStatusFromName(values[3]);
    entry.components = splitList(m_Ini.getValue("Components", section));
    const std::string md5 = m_Ini.getValue("MD5", section);
    // Without a stored MD5 the entry keeps the one it came with.
    if (!md5.empty()) entry.md5 = base64DecodeString(md5.c_str());
    if (m_Log) m_Log->print("Rollback information read: '%s'", entry.toString(false).c_str());
    return true;
}

bool RollbackInfo::loadFromRecord(std::vector<FileInfo>& output, bool& found) {
    using namespace TransactionRecord;
    // The answer is in this flag, while the return value is true on every path: false sends load()
    // on to the INI list, true makes the record final even if it yields no files.
    found = false;
    if (m_TransactionFolder.empty()) return true;
    const STRING path = FileTransaction::recordPath(m_TransactionFolder);
    if (!isFileReadable(path)) return true;
    IniFile record(path.str(), nullptr);
    // Reading the record has marked it as modified, as storeSection and storeValue do for any
    // content; without this call the destructor would write the file back.
    record.forgetChanges();
    // A record in any other state, or without one, is passed over.
    if (record.getString(kState, kMain) != "committed") return true;
    found = true;
    // Copies of damaged files restore nothing worth having.
    if (record.getString(kLocalConsistent, kMain) == "0") {
        if (m_Log)
            m_Log->print("Committed transaction record '%s' holds no rollback information: local files were not "
                         "consistent before update operation",
                         path.c_str());
        return true;
    }
    if (m_Log) m_Log->print("Rollback information read from the committed transaction record '%s'", path.c_str());
    for (const IniFile::Section& section : record.sections()) {
        // Other sections, such as the main one, are passed over. The prefix comparison respects
        // case, unlike the name lookups of IniFile.
        if (section.name.compare(0, std::strlen(kEntryPrefix), kEntryPrefix) != 0) continue;
        const std::string name = record.getString("FileName", section.name);
        const std::string url = record.getString("RelativeSrvPath", section.name);
        if (!isSafeFileName(name) || !isSafeRelativeUrlPath(url)) {
            if (m_Log) m_Log->print("Invalid content of '%s' section, skipping", section.name.c_str());
            // One bad section costs only its own file; the others are still returned.
            continue;
        }
        FileInfo entry("", "/", TYPE_BASE, false, TRANSFER_FILE);
        entry.fileName = name;
        entry.relativeUrlPath = url;
        entry.localPath = record.getString("LocalPath", section.name);
        entry.change.status = changeStatusFromName(record.getString("ChangeStatus", section.name));
        entry.components = splitList(record.getString("Components", section.name));
        const std::string md5 = record.getString("MD5", section.name);
        if (!md5.empty()) entry.md5 = base64DecodeString(md5.c_str());
        output.push_back(entry);
    }
    return true;
}

bool RollbackInfo::load(std::vector<FileInfo>& output) {
    if (m_Ini.fileName().empty()) {
        if (m_Log) m_Log->print("Failed to read rollback information, because file name is not specified");
        return false;
    }
    bool fromRecord = false;
    // Files are appended to the output, here and below; what the caller already had in it stays.
    loadFromRecord(output, fromRecord);
    if (fromRecord) return true;
    for (size_t i = 0;; ++i) {
        // Counts up from "entry0" until a number is missing: with entries 0, 1 and 3, only the
        // first two are read.
        const std::string value = m_Ini.getValue("entry" + std::to_string(i), kListSection);
        if (value.empty()) break;
        // The same name writeEntry built, for example "AvailableForRollback:0(a.bin)"; a change to
        // either has to be made in both.
        const std::string section = std::string(kListSection) + ":" + value;
        FileInfo entry("", "/", TYPE_BASE, false, TRANSFER_FILE);
        if (readEntry(section, entry)) {
            output.push_back(entry);
        } else if (m_Log) {
            m_Log->print("Invalid content of '%s' section, skipping", section.c_str());
        }
    }
    // Also true for an empty list or when sections were skipped; false is returned only for a
    // missing file name.
    return true;
}

}  // namespace VXUPD
