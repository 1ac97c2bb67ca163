// A valid monitor configuration file that a test changes line by line.
#ifndef LYRMONITOR_CONFIG_TESTS_MONITORCONFIGFIXTURE_H
#define LYRMONITOR_CONFIG_TESTS_MONITORCONFIGFIXTURE_H

#include <string>
#include <utility>
#include <vector>

namespace monitortest {

// Keeps the file as an ordered list of sections, each an ordered list of raw lines, and joins them
// only in text(). The editing methods return the object itself, so a test can chain them onto a
// fresh default file. Nothing is parsed or checked, so a test can also produce malformed lines,
// repeated keys or lines outside a section.
class IniFile {
public:
    // Every mandatory key with a value of its form.
    IniFile() {
        m_Sections = {
            {"locale", {"dateformat=%d-%m-%Y", "timeformat=%H:%M:%S"}},
            {"monitor.report", {"append=yes", "showok=no", "reportlevel=3", "reportfilename=/dev/null"}},
            {"monitor.path", {"pidfile=/var/run/lyrmonitor.pid"}},
            {"path", {"basespath=/var/db/lyr/bases"}},
            {"monitor.options",
             {"selfextarchives=yes", "hashtype=md5", "filecachesize=2000", "packed=yes", "archives=yes",
              "mailbases=yes", "mailplain=yes", "cure=no", "heuristic=yes", "kernelcachesize=0",
              "checkfileslimit=10", "vetter=no"}},
        };
    }

    // Replaces the key's line in the section, or adds it (and the section).
    IniFile& set(const std::string& section, const std::string& key, const std::string& value) {
        auto& lines = sectionLines(section);
        // The "=" is part of the compared prefix, so a key that merely begins another one does not
        // match: "mail" leaves "mailbases=yes" alone.
        for (auto& line : lines)
            if (line.compare(0, key.size() + 1, key + "=") == 0) {
                line = key + "=" + value;
                return *this;
            }
        lines.push_back(key + "=" + value);
        return *this;
    }
    IniFile& add(const std::string& section, const std::string& line) {
        // Does not look for an existing key, so this is the way to get a duplicate or a line with
        // no "=".
        sectionLines(section).push_back(line);
        return *this;
    }
    IniFile& dropKey(const std::string& section, const std::string& key) {
        auto& lines = sectionLines(section);
        for (auto it = lines.begin(); it != lines.end(); ++it)
            if (it->compare(0, key.size() + 1, key + "=") == 0) {
                // Removes the first match only. The loop has to stop here because erase
                // invalidates the iterator.
                lines.erase(it);
                break;
            }
        return *this;
    }
    IniFile& dropSection(const std::string& section) {
        // Searches directly instead of through sectionLines(), which would create a missing
        // section.
        for (auto it = m_Sections.begin(); it != m_Sections.end(); ++it)
            if (it->first == section) {
                m_Sections.erase(it);
                break;
            }
        return *this;
    }
    // Lines written before the first section header.
    IniFile& lead(const std::string& line) {
        m_Lead.push_back(line);
        return *this;
    }

    std::string text() const {
        std::string out;
        for (const auto& line : m_Lead) out += line + "\n";
        for (const auto& section : m_Sections) {
            out += "[" + section.first + "]\n";
            for (const auto& line : section.second) out += line + "\n";
        }
        return out;
    }

private:
    std::vector<std::string>& sectionLines(const std::string& section) {
        for (auto& s : m_Sections)
            if (s.first == section) return s.second;
        // A new section goes to the end of the file. The returned reference holds only until
        // another section is added or dropped, since the vector may move its elements.
        m_Sections.push_back({section, {}});
        return m_Sections.back().second;
    }

    std::vector<std::string> m_Lead;
    std::vector<std::pair<std::string, std::vector<std::string>>> m_Sections;
};

}  // namespace monitortest

#endif
