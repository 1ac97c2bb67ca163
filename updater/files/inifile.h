// The update library's INI files: sections of key=value lines, each section and
// key with its comment, held in memory in file order, loaded at construction and
// written back (beside the file, synced, renamed over it) at destruction when the
// content changed.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace VXUPD {

class Log;

class IniFile {
public:
    enum Flags { CreateSections = 2, CreateKeys = 4 };

    struct Entry {
        std::string key;
        std::string value;
        std::string comment;
    };
    struct Section {
        std::string name;
        std::string comment;
        std::vector<Entry> entries;
    };

    IniFile(const std::string& fileName, Log* log, int flags = CreateSections | CreateKeys);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    bool load();
    bool save();
    void clear();
    std::string fileName() const { return m_FileName; }
    bool isModified() const { return m_Modified; }
    size_t sectionCount() const { return m_Sections.size(); }
    size_t keyCount() const;
    const std::vector<Section>& sections() const { return m_Sections; }

    Section* findSection(const std::string& name);
    Entry* findKey(const std::string& key, const std::string& section);
    bool addSection(const std::string& name, const std::string& comment);
    bool addSectionWithEntries(const std::string& name, const std::string& comment, const std::vector<Entry>& entries);
    bool removeSection(const std::string& name);
    // Refused (false): CR or LF in a key, value or section name, '=' or ':' in a
    // key, a key beginning with '[', ';' or '#' (after blanks), a comment line
    // after the first without a comment character. A refused key is logged.
    bool setValue(const std::string& key, const std::string& value, const std::string& section,
                  const std::string& comment);
    bool addValue(const std::string& key, const std::string& value, const std::string& section,
                  const std::string& comment);
    bool setInt(const std::string& key, int value, const std::string& section, const std::string& comment);
    bool setBool(const std::string& key, bool value, const std::string& comment, const std::string& section);
    std::string getString(const std::string& key, const std::string& section);
    std::string getValue(const std::string& key, const std::string& section) { return getString(key, section); }
    int getInt(const std::string& key, const std::string& section);
    bool getBool(bool defaultValue, const std::string& key, const std::string& section);
    bool setKeyComment(const std::string& key, const std::string& comment, const std::string& section);
    bool setSectionComment(const std::string& section, const std::string& comment);
    bool removeKey(const std::string& key, const std::string& section);

    // The text save() writes.
    std::string text() const;
    // Keeps the content but writes nothing at destruction (a file only read).
    void forgetChanges() { m_Modified = false; }

private:
    // Logs the refusal of a key that would not read back; false.
    bool refuseKey(const std::string& key);
    bool storeValue(const std::string& key, const std::string& value, const std::string& section,
                    const std::string& comment);
    bool storeSection(const std::string& name, const std::string& comment);
    void indexSections();

    int m_Flags;
    std::vector<Section> m_Sections;
    // Section positions by folded name, so that files of thousands of sections
    // (rollback information, transaction records) are read and written in
    // linear time. Section names are not changed through findSection's pointer.
    std::unordered_map<std::string, size_t> m_SectionIndex;
    size_t m_IndexedSections = 0;
    std::string m_FileName;
    bool m_Modified = false;
    Log* m_Log;
};

bool iniNamesEqual(const std::string& a, const std::string& b);
void trimIniText(std::string& text);
std::string formatIniComment(const std::string& comment);

}  // namespace VXUPD
