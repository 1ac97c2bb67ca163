/*
 * Parses INI text into an ordered list of sections and entries, edits it in memory and turns it
 * back into text. Construction loads the file through storeSection and storeValue, which take
 * names and values as they were read. setValue and addSection use the same two methods, but first
 * refuse text that would break the line structure. Both methods mark the content as modified, and
 * the destructor saves it if that mark is still set. Section lookups go through an index from
 * folded names to positions in the list, so code that removes or reorders sections must rebuild
 * it.
 */
#include "files/inifile.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "base/errors.h"
#include "base/hostinterfaces.h"
#include "base/localfile.h"

namespace VXUPD {

namespace {

const char kCommentChars[] = ";#";
const char kSeparatorChars[] = "=:";
const char kBlankChars[] = " \t\n\r";

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// A key that reads back as itself: on one line, without a separator, and
// not read as a section or comment line once the line is trimmed.
bool keyIsSafe(const std::string& key) {
    // load() splits at the first separator: key "a:b" with value "c", written as "a:b=c", would
    // come back as key "a" with value "b=c".
    if (hasLineBreak(key) || key.find_first_of(kSeparatorChars) != std::string::npos) return false;
    const size_t first = key.find_first_not_of(kBlankChars);
    return first == std::string::npos || (key[first] != '[' && std::string(kCommentChars).find(key[first]) == std::string::npos);
}

// The key for a log line: control characters as \xNN.
std::string printableKey(const std::string& key) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : key) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
        // as control characters and give a negative index into digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            // High half first: a line feed, 10, gives 0 and 'a', so the log shows \x0a.
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// A comment is written line by line; every line after the first must stay a comment.
bool commentIsSafe(const std::string& comment) {
    // Checked in the form text() writes, where the first line already has its comment character.
    // "a\nb" becomes "; a\nb" and is refused for its second line; "a\n;b" passes.
    std::string formatted = formatIniComment(comment);
    size_t start = formatted.find('\n');
    while (start != std::string::npos) {
        const size_t end = formatted.find('\n', start + 1);
        std::string line = formatted.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line inside the comment is refused as well.
        if (line.empty() || std::string(kCommentChars).find(line[0]) == std::string::npos) return false;
        start = end;
    }
    return true;
}

// One written line: a line feed is added unless the text already ends a line.
void writeLine(std::string& out, const std::string& text) {
    out += text;
    if (text.empty() || (text.back() != '\n' && text.back() != '\r')) out += '\n';
}

}  // namespace

// The comparison ends at the first NUL; foldedIniName has to follow the same rule, or the section
// index would miss names that are equal here.
bool iniNamesEqual(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

void trimIniText(std::string& text) {
    const size_t first = text.find_first_not_of(kBlankChars);
    if (first != std::string::npos && first > 0) text.erase(0, first);
    const size_t last = text.find_last_not_of(kBlankChars);
    // Text made only of blanks is left as it is, so it is still not empty for the caller.
    if (last == std::string::npos) return;
    const size_t lastBlank = text.find_last_of(kBlankChars);
    if (lastBlank != std::string::npos && lastBlank > last) text.erase(last + 1);
}

std::string formatIniComment(const std::string& comment) {
    std::string text = comment;
    trimIniText(text);
    // Only the start of the text is looked at; later lines get no comment character, which is why
    // commentIsSafe checks them.
    if (!text.empty() && std::string(kCommentChars).find(text[0]) == std::string::npos) text = "; " + text;
    return text;
}

IniFile::IniFile(const std::string& fileName, Log* log, int flags) : m_Flags(flags), m_FileName(fileName), m_Log(log) {
    // The unnamed section comes first, so that keys standing before any section header have a
    // place and are written back ahead of the headers.
    m_Sections.push_back(Section());
    load();
}

IniFile::~IniFile() {
    // The result is lost here; a caller that must know whether the file was written calls save()
    // itself.
    if (m_Modified) save();
}

size_t IniFile::keyCount() const {
    size_t count = 0;
    for (const Section& section : m_Sections) count += section.entries.size();
    return count;
}

void IniFile::clear() {
    // The unnamed section goes too, and storeValue creates it again only with CreateSections. The
    // file on disk keeps its content until the next save.
    m_Sections.clear();
    indexSections();
    m_Modified = true;
}

namespace {
// The form under which iniNamesEqual finds a name equal: up to the first NUL, lower case.
std::string foldedIniName(const std::string& name) {
    std::string folded(name.c_str());
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}
}  // namespace

void IniFile::indexSections() {
    m_SectionIndex.clear();
    // emplace keeps the position already stored, so of several sections with equal names the first
    // is the one found.
    for (size_t i = 0; i < m_Sections.size(); ++i) m_SectionIndex.emplace(foldedIniName(m_Sections[i].name), i);
    m_IndexedSections = m_Sections.size();
}

IniFile::Section* IniFile::findSection(const std::string& name) {
    // Compares counts only: a section removed and another added would go unnoticed, so
    // removeSection rebuilds the index itself. The first lookup after construction finds 0 against
    // 1 and builds it.
    if (m_IndexedSections != m_Sections.size()) indexSections();
    const auto found = m_SectionIndex.find(foldedIniName(name));
    if (found == m_SectionIndex.end() || found->second >= m_Sections.size()) return nullptr;
    // The pointer handed out refers into the vector and is valid only until a section is added or
    // removed.
    Section& section = m_Sections[found->second];
    return iniNamesEqual(section.name, name) ? &section : nullptr;
}

IniFile::Entry* IniFile::findKey(const std::string& key, const std::string& sectionName) {
    Section* section = findSection(sectionName);
    if (!section) return nullptr;
    // The first match wins; a linear search, as only sections are indexed.
    for (Entry& entry : section->entries)
        if (iniNamesEqual(entry.key, key)) return &entry;
    return nullptr;
}

bool IniFile::storeSection(const std::string& name, const std::string& comment) {
    if (findSection(name)) return false;
    m_Sections.push_back(Section{name, comment, {}});
    // Keeps the index and its count in step with the list, so that adding many sections does not
    // rebuild the index each time.
    m_SectionIndex.emplace(foldedIniName(name), m_Sections.size() - 1);
    m_IndexedSections = m_Sections.size();
    m_Modified = true;
    return true;
}

bool IniFile::addSection(const std::string& name, const std::string& comment) {
    if (hasLineBreak(name) || !commentIsSafe(comment)) return false;
    return storeSection(name, comment);
}

bool IniFile::addSectionWithEntries(const std::string& name, const std::string& comment,
                                    const std::vector<Entry>& entries) {
    // Every entry is checked before the section is added, so a refusal leaves the content
    // untouched.
    for (const Entry& entry : entries) {
        if (!keyIsSafe(entry.key)) return refuseKey(entry.key);
        if (hasLineBreak(entry.value) || !commentIsSafe(entry.comment)) return false;
    }
    if (!addSection(name, comment)) return false;
    Section* section = findSection(name);
    section->entries.insert(section->entries.end(), entries.begin(), entries.end());
    return true;
}

bool IniFile::removeSection(const std::string& name) {
    for (auto it = m_Sections.begin(); it != m_Sections.end(); ++it)
        if (iniNamesEqual(it->name, name)) {
            m_Sections.erase(it);
            // The sections behind the removed one have moved down by one, so their stored
            // positions are stale.
            indexSections();
            m_Modified = true;
            return true;
        }
    return false;
}

bool IniFile::storeValue(const std::string& key, const std::string& value, const std::string& sectionName,
                         const std::string& comment) {
    Section* section = findSection(sectionName);
    if (!section) {
        // Without CreateSections a value for an unknown section is refused, and without CreateKeys
        // so is an unknown key; replacing an existing value needs neither flag.
        if (!(m_Flags & CreateSections)) return false;
        storeSection(sectionName, "");
        // Looked up again because adding the section may have moved the list in memory.
        section = findSection(sectionName);
        if (!section) return false;
    }
    for (Entry& entry : section->entries)
        if (iniNamesEqual(entry.key, key)) {
            entry.value = value;
            // The comment is replaced along with the value: an empty one drops the comment the key
            // had.
            entry.comment = comment;
            m_Modified = true;
            return true;
        }
    if (!(m_Flags & CreateKeys)) return false;
    m_Modified = true;
    section->entries.push_back(Entry{key, value, comment});
    return true;
}

bool IniFile::setValue(const std::string& key, const std::string& value, const std::string& section,
                       const std::string& comment) {
    if (!keyIsSafe(key)) return refuseKey(key);
    if (hasLineBreak(value) || hasLineBreak(section) || !commentIsSafe(comment)) return false;
    return storeValue(key, value, section, comment);
}

bool IniFile::refuseKey(const std::string& key) {
    if (m_Log)
        m_Log->print("Refused key '%s' for '%s': a key may not begin with '[', ';' or '#' nor hold '=', ':' or a line break",
                     printableKey(key).c_str(), m_FileName.c_str());
    return false;
}

bool IniFile::addValue(const std::string& key, const std::string& value, const std::string& section,
                       const std::string& comment) {
    const bool hadKeys = (m_Flags & CreateKeys) != 0;
    // CreateKeys is lent for this one call and withdrawn below if it was not set before. A missing
    // section still needs CreateSections.
    m_Flags |= CreateKeys;
    const bool result = setValue(key, value, section, comment);
    if (!hadKeys) m_Flags &= ~CreateKeys;
    return result;
}

bool IniFile::setInt(const std::string& key, int value, const std::string& section, const std::string& comment) {
    return setValue(key, std::to_string(value), section, comment);
}

// Comment comes before section here, the reverse of setValue and setInt. Both are strings, so
// swapped arguments compile without a warning.
bool IniFile::setBool(const std::string& key, bool value, const std::string& comment, const std::string& section) {
    return setValue(key, value ? "True" : "False", section, comment);
}

std::string IniFile::getString(const std::string& key, const std::string& section) {
    const Entry* entry = findKey(key, section);
    return entry ? entry->value : std::string();
}

int IniFile::getInt(const std::string& key, const std::string& section) {
    const std::string value = getString(key, section);
    // INT_MIN stands for a missing key as well as an empty value. Text that does not begin with a
    // number gives 0, and "12ab" gives 12.
    if (value.empty()) return INT_MIN;
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

bool IniFile::getBool(bool defaultValue, const std::string& key, const std::string& section) {
    const std::string value = getString(key, section);
    if (value.empty()) return defaultValue;
    // A leading '1' is enough, so "10" is true. Other text, such as "on", is false; the default
    // serves only a missing or empty value.
    return value[0] == '1' || ::strcasecmp(value.c_str(), "true") == 0 || ::strcasecmp(value.c_str(), "yes") == 0;
}

bool IniFile::setKeyComment(const std::string& key, const std::string& comment, const std::string& section) {
    Entry* entry = findKey(key, section);
    if (!entry || !commentIsSafe(comment)) return false;
    entry->comment = comment;
    m_Modified = true;
    return true;
}

bool IniFile::setSectionComment(const std::string& name, const std::string& comment) {
    Section* section = findSection(name);
    if (!section || !commentIsSafe(comment)) return false;
    section->comment = comment;
    m_Modified = true;
    return true;
}

bool IniFile::removeKey(const std::string& key, const std::string& sectionName) {
    Section* section = findSection(sectionName);
    if (!section) return false;
    for (auto it = section->entries.begin(); it != section->entries.end(); ++it)
        if (iniNamesEqual(it->key, key)) {
            section->entries.erase(it);
            m_Modified = true;
            return true;
        }
    return false;
}

bool IniFile::load() {
    if (!isFileReadable(m_FileName)) {
        if (m_Log) m_Log->print("File does not exist '%s'", m_FileName.c_str());
        return false;
    }
    std::ifstream in(m_FileName, std::ios::binary);
    if (!in.is_open()) {
        // Taken before the log calls, which could change errno.
        const int error = errno;
        if (m_Log) m_Log->print("Unable to open file '%s', last error '%s'", m_FileName.c_str(), errnoText(error).c_str());
        return false;
    }
    const int savedFlags = m_Flags;
    // The file's own sections and keys are accepted whatever flags the caller chose; only these
    // two bits are put back at the end.
    m_Flags |= CreateSections | CreateKeys;
    std::string pending;
    std::string current;  // the unnamed section
    std::string line;
    // Lines of any length are read whole.
    while (std::getline(in, line)) {
        trimIniText(line);
        if (!line.empty() && std::string(kCommentChars).find(line[0]) != std::string::npos) {
            // Comment lines gather here until the next section or key takes them. The line feed in
            // front is trimmed off again by formatIniComment when written.
            pending += "\n" + line;
        } else if (!line.empty() && line[0] == '[') {
            std::string name = line.substr(1);
            const size_t close = name.rfind(']');
            // The last ']' is dropped, so "[a]b]" names "a]b".
            if (close != std::string::npos) name.erase(close, 1);  // a line without ']' names the rest
            // For a name already present this adds nothing: its keys join the first section of
            // that name, and the comment gathered for the repeated header is dropped.
            storeSection(name, pending);
            current = findSection(name) ? findSection(name)->name : name;
            pending.clear();
        } else if (!line.empty()) {
            // A line without a separator becomes a key with an empty value.
            const size_t separator = line.find_first_of(kSeparatorChars);
            std::string key = line.substr(0, separator);
            // Blanks after the separator stay in the value: "a = b" gives key "a" and value " b".
            const std::string value = separator == std::string::npos ? std::string() : line.substr(separator + 1);
            trimIniText(key);
            if (key.empty()) continue;
            // A repeated key keeps its first place but takes the last value and comment.
            storeValue(key, value, current, pending);
            pending.clear();
        }
    }
    m_Flags = (m_Flags & ~(CreateSections | CreateKeys)) | (savedFlags & (CreateSections | CreateKeys));
    return true;
}

std::string IniFile::text() const {
    std::string out;
    for (const Section& section : m_Sections) {
        bool wroteComment = false;
        if (!section.comment.empty()) {
            writeLine(out, "\n" + formatIniComment(section.comment));
            wroteComment = true;
        }
        // A header after a comment gets a blank line between them: "\n; c\n" is followed by
        // "\n[s]\n". The unnamed section has no header.
        if (!section.name.empty()) writeLine(out, std::string(wroteComment ? "\n" : "") + "[" + section.name + "]");
        for (const Entry& entry : section.entries) {
            if (entry.key.empty()) continue;
            const std::string lineFeed = entry.comment.empty() ? "" : "\n";
            const std::string comment = entry.comment.empty() ? "" : formatIniComment(entry.comment);
            // With a comment the entry becomes "\n; c\nkey=value", otherwise just "key=value". The
            // separator written is '=', even if the line was read with ':'.
            writeLine(out, lineFeed + comment + lineFeed + entry.key + "=" + entry.value);
        }
    }
    return out;
}

bool IniFile::save() {
    if (m_FileName.empty()) {
        if (m_Log) m_Log->print("Failed to save ini file, because no file name is specified");
        return false;
    }
    const std::string content = text();
    // Written beside the file, synced and renamed over it: a failure leaves the old file.
    const int result = LocalFile(m_FileName, m_Log).writeAtomic(Bytes(content.begin(), content.end()));
    if (result != 0) {
        if (m_Log) m_Log->print("Unable to save file '%s'", m_FileName.c_str());
        return false;
    }
    // Cleared only after a successful write, so after a failure the destructor tries once more.
    m_Modified = false;
    return true;
}

}  // namespace VXUPD
